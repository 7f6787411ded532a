// kosound-check: why a sound or a configuration line does not take.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "include/kosound/kosound.h"
#include "tools/check/check.h"
#include "tools/analysis/mend.h"

namespace {

void usage() {
  std::fprintf(stderr,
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
               "  --version        print the version\n"
               "exit status: 0 when everything loads and every line takes, 1 when something is\n"
               "refused, missing without fallback or ignored (or, with --warnings-fail, --fail-on or\n"
               "--ignore, when a sound has a finding that fails), 2 on a usage error; with --mend or --restore, 1 when a file was to be\n"
               "written and is not\n");
}

}  // namespace

int main(int argc, char** argv) {
  kosound::check::CheckOptions options;
  enum class Action { Check, Mend, Restore } action = Action::Check;
  std::vector<std::string> files;
  std::optional<kosound::analysis::FindingKind> kind;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--bank") {
      if (!value(options.bank)) return usage(), 2;
    } else if (arg == "--config") {
      if (!value(options.config)) return usage(), 2;
      options.configGiven = true;
    } else if (arg == "--vehicle") {
      if (!value(options.vehicle)) return usage(), 2;
      options.vehicleGiven = true;
    } else if (arg == "--flight") {
      if (!value(options.flight)) return usage(), 2;
    } else if (arg == "--no-flight") {
      options.headroom = false;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--mend" || arg == "--restore") {
      if (action != Action::Check) return usage(), 2;
      action = arg == "--mend" ? Action::Mend : Action::Restore;
    } else if (arg == "--kind") {
      std::string name;
      if (!value(name)) return usage(), 2;
      kind = kosound::analysis::kindNamed(name);
      if (!kind || !kosound::analysis::mendable(*kind)) {
        std::fprintf(stderr, "kosound-check: --kind %s: no finding --mend mends\n", name.c_str());
        return usage(), 2;
      }
    } else if (action != Action::Check && !arg.empty() && arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--wait") {
      std::string seconds;
      if (!value(seconds)) return usage(), 2;
      char* end = nullptr;
      const double s = std::strtod(seconds.c_str(), &end);
      if (end == seconds.c_str() || *end != '\0' || !(s >= 0) || s > 3600) {
        std::fprintf(stderr, "kosound-check: --wait %s: a number of seconds from 0 to 3600\n", seconds.c_str());
        return usage(), 2;
      }
      options.waitMs = static_cast<int>(s * 1000);
    } else if (arg == "--warnings-fail") {
      options.warningsFail = true;
    } else if (arg == "--fail-on" || arg == "--ignore") {
      std::string words;
      if (!value(words)) return usage(), 2;
      std::vector<kosound::analysis::FindingKind>& into = arg == "--fail-on" ? options.failOn : options.ignore;
      for (std::size_t at = 0; at <= words.size();) {
        const std::size_t comma = std::min(words.find(',', at), words.size());
        const std::string k = words.substr(at, comma - at);
        const auto named = kosound::analysis::kindNamed(k);
        if (!named) {
          std::fprintf(stderr, "kosound-check: %s %s: '%s' is no kind of finding\n", arg.c_str(), words.c_str(),
                       k.c_str());
          return usage(), 2;
        }
        into.push_back(*named);
        at = comma + 1;
      }
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (arg == "--version") {
      std::printf("kosound-check %s\n", KOSOUND_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "kosound-check: unknown argument %s\n", arg.c_str());
      usage();
      return 2;
    }
  }
  if (kind && action != Action::Mend) {
    std::fprintf(stderr, "kosound-check: --kind goes with --mend\n");
    return usage(), 2;
  }
  if (list && action != Action::Restore) {
    std::fprintf(stderr, "kosound-check: --list goes with --restore\n");
    return usage(), 2;
  }
  if (action != Action::Check) {
    const kosound::analysis::MendOptions mending = kosound::check::mendOptions(options);
    const kosound::analysis::MendReport mended = action == Action::Mend ? kosound::analysis::mendBank(mending, files, kind)
                                                 : list ? kosound::analysis::listKept(mending, files)
                                                        : kosound::analysis::restoreBank(mending, files);
    const std::string text =
        options.json ? mendJson(mended).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"
                     : formatMend(mended);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return mended.failures ? 1 : 0;
  }
  const kosound::check::CheckReport report = kosound::check::runCheck(options);
  const std::string text = options.json ? formatJson(report) : formatText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kosound::check::exitStatus(report, options);
}
