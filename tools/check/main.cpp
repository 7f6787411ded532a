// kosound-check: why a sound or a configuration line does not take.
#include <cstdio>
#include <string>

#include "include/kosound/kosound.h"
#include "tools/check/check.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: kosound-check [--bank DIR] [--config FILE] [--vehicle NAME] [--json]\n"
               "  --bank DIR       the directory holding sound/ (default: the working directory)\n"
               "  --config FILE    the configuration file (default: DIR/plugin/sndTarnwick.cfg)\n"
               "  --vehicle NAME   the profile the plug-in gives NAME\n"
               "  --json           the report as JSON\n"
               "  --warnings-fail  findings about the sounds (clipping, loop seams, loudness, late starts)\n"
               "                   fail too, for a sound-pack maker's own CI\n"
               "  --version        print the version\n"
               "exit status: 0 when everything loads and every line takes, 1 when something is\n"
               "refused, missing without fallback or ignored (or, with --warnings-fail, when a sound\n"
               "has a finding), 2 on a usage error\n");
}

}  // namespace

int main(int argc, char** argv) {
  kosound::check::CheckOptions options;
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
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--warnings-fail") {
      options.warningsFail = true;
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
  const kosound::check::CheckReport report = kosound::check::runCheck(options);
  const std::string text = options.json ? formatJson(report) : formatText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kosound::check::exitStatus(report, options);
}
