// kosound-replay: plays a scripted flight through KoSound, live or rendered.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include <filesystem>

#include "include/kosound/kosound.h"
#include "tools/common/command_line.h"
#include "tools/replay/host.h"
#include "tools/replay/replay.h"

namespace {

// The module --live loads by default: the one of the build tree, or once
// installed, the installed one beside the tool's own folder. On Windows the
// DLL beside the tool, the zip's x64\KoSound.dll beside its tools\ folder, or
// the build tree's one folder up.
std::string defaultModule() {
  std::error_code error;
  const std::filesystem::path self = kosound::replay::executablePath();
#if defined(_WIN32)
  if (!self.empty()) {
    const std::filesystem::path here = self.parent_path();
    // The first candidate that exists wins, so a DLL beside the tool hides the others. Normalizing
    // is on the text alone: tools\..\x64\KoSound.dll becomes x64\KoSound.dll.
    for (const std::filesystem::path& candidate :
         {here / "KoSound.dll", here / ".." / "x64" / "KoSound.dll", here / ".." / "KoSound.dll"})
      if (std::filesystem::exists(candidate, error)) return candidate.lexically_normal().string();
  }
#elif defined(KOSOUND_INSTALLED_MODULE)
  if (!self.empty()) {
    const std::filesystem::path installed = self.parent_path() / KOSOUND_INSTALLED_MODULE;
    if (std::filesystem::exists(installed, error)) return installed.lexically_normal().string();
  }
#endif
  (void)error;
  // Returned without looking whether it exists; a missing module shows up only when --live tries
  // to load it.
  return KOSOUND_DEFAULT_MODULE;
}

// Goes to standard error even for --help, and works out the default module afresh so that the text
// shows the path this machine would use.
void usage() {
  std::fprintf(stderr,
               "usage: kosound-replay SCENARIO [--bank DIR] (--render OUT.wav | --live) [--module PATH] [--quiet]\n"
               "                      [--record FILE]\n"
               "  --render OUT.wav  render offline through OpenAL Soft's loopback renderer\n"
               "  --live            load the module and play in real time on the default output\n"
               "  --bank DIR        the directory holding sound/ and plugin/sndTarnwick.cfg (default .)\n"
               "  --module PATH     the module to load with --live (default %s)\n"
               "  --quiet           hide the plug-in's trace lines\n"
               "  --record FILE     write the calls made, with their ticks, as a recording (with --live the\n"
               "                    module records itself, as under KOSOUND_RECORD in a host; without\n"
               "                    --record, --live clears KOSOUND_RECORD)\n"
               "  --version         print the version\n",
               defaultModule().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kosound::replay;
  ReplayOptions options;
  options.module = defaultModule();
  std::string scenarioPath;
  bool live = false;
  bool render = false;
  kosound::tools::CommandLine line("kosound-replay", usage, "option");
  auto text = [](std::string& into) {
    return [&into](const std::string& v) {
      into = v;
      return true;
    };
  };
  auto set = [](bool& into) { return [&into] { return into = true; }; };
  line.value("--bank", text(options.bank));
  line.value("--render", [&](const std::string& v) {
    options.output = v;
    return render = true;
  });
  line.value("--module", text(options.module));
  line.value("--record", text(options.record));
  line.flag("--live", set(live));
  line.flag("--quiet", set(options.quiet));
  line.words([&](const std::string& word) {
    if (!scenarioPath.empty()) {
      line.say("one scenario at a time (" + word + ")");
      return kosound::tools::CommandLine::Word::Refused;
    }
    scenarioPath = word;
    return kosound::tools::CommandLine::Word::Taken;
  });
  if (const auto status = line.read(argc, argv, KOSOUND_VERSION)) return *status;
  if (scenarioPath.empty() || live == render) {
    usage();
    return 2;
  }
  std::error_code same;
  if (!options.record.empty() && std::filesystem::equivalent(options.record, scenarioPath, same)) {
    std::fprintf(stderr, "kosound-replay: --record %s would write over the flight it plays\n", options.record.c_str());
    return 2;
  }
  Scenario scenario;
  std::string message;
  if (!loadScenario(scenarioPath, scenario, message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 2;
  }
  options.progress = isatty(fileno(stderr)) != 0;
  Summary summary;
  const int status = render ? renderScenario(scenario, options, summary) : playLive(scenario, options, summary);
  if (status != 0 && !summary.failure.empty()) std::fprintf(stderr, "kosound-replay: %s\n", summary.failure.c_str());
  if (status != 0) return status;
  std::fflush(stdout);
  std::fprintf(stderr, "%s", formatSummary(summary, options).c_str());
  return 0;
}
