// kosound-check: why a sound or a configuration line does not take.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "include/kosound/kosound.h"
#include "tools/analysis/mend.h"
#include "tools/check/check.h"
#include "tools/check/module_identity.h"
#include "tools/common/command_line.h"

namespace {

// Writes to stderr, so stdout carries only reports even when --json output is piped. It does not
// exit: callers pair it with their own result through the comma operator, as in "return usage(),
// 2". The text is written by hand, so an option registered in main has to be added here as well.
void usage() {
  std::fprintf(
      stderr,
      "usage: kosound-check [--bank DIR] [--config FILE] [--vehicle NAME] [--flight FILE | --no-flight] [--json]\n"
      "       kosound-check [--bank DIR] --mend [--kind KIND] [FILE...] | --restore [--list] [FILE...]\n"
      "  --bank DIR       the directory holding sound/ (default: the working directory)\n"
      "  --config FILE    the configuration file (default: DIR/plugin/sndTarnwick.cfg)\n"
      "  --vehicle NAME   the profile the plug-in gives NAME\n"
      "  --flight FILE    the scenario or recording whose render gives the bank's headroom\n"
      "                   (default: the demo flight, built in)\n"
      "  --no-flight      no render, no headroom\n"
      "  --json           the report as JSON\n"
      "  --warnings-fail  findings about the sounds (clipping, loop seams, loudness, late starts)\n"
      "                   fail too, for a sound-pack maker's own CI\n"
      "  --fail-on KIND[,KIND...]  only findings of these kinds fail (exit status 1)\n"
      "  --ignore KIND[,KIND...]   findings of every other kind fail, these never do\n"
      "                   kinds: not-numbers, clipping, flat-tops, held-samples, dc, loudness,\n"
      "                   seam-jump, seam-dip, hard-start, hard-end, late-head, headroom\n"
      "  --mend [FILE...] mend what can be mended (DC, loudness, loop seams and dips, late heads,\n"
      "                   hard starts and ends) in every file of the bank's sound/ folder, or\n"
      "                   those named;\n"
      "                   the maker's file is kept in sound/originals/ before it is first\n"
      "                   overwritten, and again whenever it is not what the last mend wrote\n"
      "  --kind KIND      with --mend, only findings of this kind (dc, loudness, seam-jump,\n"
      "                   seam-dip, late-head, hard-start, hard-end); headroom lowers every\n"
      "                   file of the bank by the one gain the headroom finding gives\n"
      "  --restore [FILE...]  put the newest kept originals back (all, or those named)\n"
      "  --list           with --restore, list the kept versions and change nothing\n"
      "  --wait SECONDS   with --mend or --restore, how long to wait for another mend of the\n"
      "                   bank to end (default 10)\n"
      "  --module FILE    say which KoSound module FILE is (a Windows DLL's architecture and\n"
      "                   calling convention, from its version resource), and nothing else\n"
      "  --version        print the version\n"
      "exit status: 0 when everything loads and every line takes, 1 when something is\n"
      "refused, missing without fallback or ignored (or, with --warnings-fail, --fail-on or\n"
      "--ignore, when a sound has a finding that fails), 2 on a usage error; with --mend or --restore, 1 when a file "
      "was to be\n"
      "written and is not\n");
}

}  // namespace

// Registers a callback for each option, lets line.read run them, and then settles what depends on
// several options at once. Control leaves by one of three ways: --module answers about one DLL,
// --mend or --restore prints a MendReport, and otherwise runCheck's report is printed and
// exitStatus turns it into the status. The callbacks write into main's locals by reference, so
// those locals have to outlive the read.
int main(int argc, char** argv) {
  using kosound::tools::CommandLine;
  kosound::check::CheckOptions options;
  enum class Action { Check, Mend, Restore } action = Action::Check;
  std::vector<std::string> files;
  std::optional<kosound::analysis::FindingKind> kind;
  bool list = false;
  CommandLine line("kosound-check", usage);
  // The inner lambda holds a reference to the caller's string, so the value lands in options or
  // module when the option is read, not here.
  auto store = [](std::string& into) {
    return [&into](const std::string& v) {
      into = v;
      return true;
    };
  };
  std::string module;
  line.value("--module", store(module));
  line.value("--bank", store(options.bank));
  // configGiven records that the path came from the command line, which the path alone could not
  // tell from the default.
  line.value("--config", [&](const std::string& v) {
    options.config = v;
    options.configGiven = true;
    return true;
  });
  line.value("--vehicle", [&](const std::string& v) {
    options.vehicle = v;
    options.vehicleGiven = true;
    return true;
  });
  line.value("--flight", store(options.flight));
  // The target is captured by reference but the value by copy: the parameter "to" is gone by the
  // time the flag is read.
  auto set = [](bool& into, bool to) {
    return [&into, to] {
      into = to;
      return true;
    };
  };
  line.flag("--no-flight", set(options.headroom, false));
  line.flag("--json", set(options.json, true));
  // The name is captured by value because the loop variable has ended when the callback runs;
  // under the plain [&] it would dangle.
  for (const char* a : {"--mend", "--restore"})
    line.flag(a, [&, a] {
      // Only one action fits a run. The test is against Check, so a second --mend is refused just
      // like --mend with --restore.
      if (action != Action::Check) return usage(), false;
      action = std::string(a) == "--mend" ? Action::Mend : Action::Restore;
      return true;
    });
  line.value("--kind", [&](const std::string& name) {
    kind = kosound::analysis::kindNamed(name);
    // A name that is a known kind but cannot be mended is refused here too, before any file is
    // touched.
    if (kind && kosound::analysis::mendable(*kind)) return true;
    line.say("--kind " + name + ": no finding --mend mends");
    return usage(), false;
  });
  line.flag("--list", set(list, true));
  line.value("--wait", [&](const std::string& seconds) {
    char* end = nullptr;
    const double s = std::strtod(seconds.c_str(), &end);
    // Three things are refused: text with no number at its start, text after the number ("5s"
    // stops at the s), and a value out of range. Writing !(s >= 0) rather than s < 0 also catches
    // NaN, for which each comparison is false. The upper bound turns infinity away and keeps the
    // product below at 3,600,000 or less, well inside an int.
    if (end == seconds.c_str() || *end != '\0' || !(s >= 0) || s > 3600) {
      line.say("--wait " + seconds + ": a number of seconds from 0 to 3600");
      return usage(), false;
    }
    // Fractions count down to the millisecond and the rest is cut off: 0.5 gives 500, 0.0005 gives
    // 0.
    options.waitMs = static_cast<int>(s * 1000);
    return true;
  });
  line.flag("--warnings-fail", set(options.warningsFail, true));
  for (const char* a : {"--fail-on", "--ignore"})
    line.value(a, [&, a](const std::string& words) {
      std::vector<kosound::analysis::FindingKind>& into =
          std::string(a) == "--fail-on" ? options.failOn : options.ignore;
      // The bound is <= so that an empty last item is still looked up rather than dropped. For
      // "dc," the first pass takes "dc" and moves to 3, which equals the size, and the second pass
      // looks up an empty name. For "dc" alone the position becomes 3, past the size of 2, and the
      // loop ends.
      for (std::size_t at = 0; at <= words.size();) {
        // Without a comma find gives npos, and min brings that down to the end of the text.
        const std::size_t comma = std::min(words.find(',', at), words.size());
        const std::string k = words.substr(at, comma - at);
        const auto named = kosound::analysis::kindNamed(k);
        if (!named) {
          line.say(std::string(a) + " " + words + ": '" + k + "' is no kind of finding");
          return usage(), false;
        }
        into.push_back(*named);
        at = comma + 1;
      }
      return true;
    });
  // The files a mend or a restore is of.
  line.words([&](const std::string& file) {
    // Whether a word is a file depends on the action set when this callback runs: while it is
    // still Check the word is Unknown.
    if (action == Action::Check || file.empty()) return CommandLine::Word::Unknown;
    files.push_back(file);
    return CommandLine::Word::Taken;
  });
  // A status here means the run is already decided, and main ends with it before doing any work.
  if (const auto status = line.read(argc, argv, KOSOUND_VERSION)) return *status;
  // Answered before the checks on combined options below, so those do not apply to --module. An
  // unknown module still prints its reason to stdout, with status 1.
  if (!module.empty()) {
    const kosound::check::ModuleIdentity id = kosound::check::identifyModule(module);
    if (!id.known) {
      std::printf("%s: %s\n", module.c_str(), id.why.c_str());
      return 1;
    }
    std::printf("%s: %s, version %s\n", module.c_str(), id.description.c_str(), id.version.c_str());
    return 0;
  }
  // Compared only after the whole line is read, because the two options can come in either order.
  // "--fail-on dc,clipping --ignore dc" ends here with status 2.
  for (const kosound::analysis::FindingKind k : options.failOn)
    if (std::find(options.ignore.begin(), options.ignore.end(), k) != options.ignore.end()) {
      line.say(std::string("--fail-on and --ignore both name ") + kosound::analysis::kindName(k) +
               ": a kind cannot both fail and never fail");
      return usage(), 2;
    }
  // Only mendBank is given the kind, so without this refusal a check or a restore would drop it
  // silently. It waits until after the read so that --kind may stand before --mend.
  if (kind && action != Action::Mend) {
    line.say("--kind goes with --mend");
    return usage(), 2;
  }
  if (list && action != Action::Restore) {
    line.say("--list goes with --restore");
    return usage(), 2;
  }
  if (action != Action::Check) {
    const kosound::analysis::MendOptions mending = kosound::check::mendOptions(options);
    const kosound::analysis::MendReport mended = action == Action::Mend
                                                     ? kosound::analysis::mendBank(mending, files, kind)
                                                 : list ? kosound::analysis::listKept(mending, files)
                                                        : kosound::analysis::restoreBank(mending, files);
    // The replace handler puts U+FFFD where a string is not valid UTF-8, which a file name can be
    // on Linux; with the default handler dump would throw. Only the JSON needs a newline added.
    const std::string text =
        options.json ? mendJson(mended).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"
                     : formatMend(mended);
    // Written by length, so a percent sign in a file name is not taken for a format.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return mended.failures ? 1 : 0;
  }
  const kosound::check::CheckReport report = kosound::check::runCheck(options);
  const std::string text = options.json ? formatJson(report) : formatText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The status is worked out from the options as well as the report, so --warnings-fail, --fail-on
  // and --ignore change it without changing what was printed.
  return kosound::check::exitStatus(report, options);
}
