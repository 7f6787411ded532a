// kosound-replay --live: the built module loaded as a host loads it, the
// flight played in real time on the default output, the module recording
// itself so that the summary can say whether its device went away.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "recording/flight_recorder.h"
#include "tools/common/private_folder.h"
#include "tools/replay/flight.h"
#include "tools/replay/replay.h"

namespace kosound::replay {

namespace {

namespace fs = std::filesystem;

void setRecordVariable(const std::string& path) {
#ifdef _WIN32
  _putenv_s(kRecordVariable, path.c_str());  // an empty value removes it
#else
  if (path.empty())
    unsetenv(kRecordVariable);
  else
    setenv(kRecordVariable, path.c_str(), 1);
#endif
}

}  // namespace

// Counts the device's comments in a recording the module wrote.
void countDeviceEvents(const std::string& recording, Summary& summary) {
  std::ifstream in(recording);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '#') continue;
    if (line.find(kDeviceLostNote) != std::string::npos) {
      ++summary.deviceLosses;
    } else if (line.find(kDeviceBackNote) != std::string::npos) {
      ++summary.deviceReturns;
    } else if (line.rfind("# @", 0) == 0 && line.find(' ', 3) != std::string::npos) {
      // "# @TICK what the device said"
      summary.deviceNotes.push_back(line.substr(line.find(' ', 3) + 1));
    }
  }
}

// A recording of the run's own in a private folder, when none was asked
// for: the module's comments in it say whether its device went away.
struct ScratchRecording {
  std::string path;
  std::unique_ptr<tools::PrivateFolder> folder;
  explicit ScratchRecording(const std::string& asked) {
    if (!asked.empty()) return;
    std::string reason;
    folder = std::make_unique<tools::PrivateFolder>("kosound-replay-", reason);
    if (folder->held()) path = folder->file("flight.rec").string();
  }
};

int playLive(const Scenario& scenario, const ReplayOptions& options, Summary& summary) {
  const auto started = std::chrono::steady_clock::now();
  summary = Summary{};
  // The module records itself, as in a host: into the file asked for, or a
  // scratch file of this run's own, so that a KOSOUND_RECORD left set never
  // writes over a file while it is replayed.
  ScratchRecording scratch(options.record);
  const std::string recording = options.record.empty() ? scratch.path : options.record;
  setRecordVariable(recording);
  std::string message;
  auto host = loadModule(options.module, message);
  if (!host) {
    std::fprintf(stderr, "kosound-replay: %s\n", message.c_str());
    return 1;
  }
  RunSurroundings surroundings(options);
  if (!surroundings.ok()) {
    std::fprintf(stderr, "kosound-replay: %s\n", surroundings.failure().c_str());
    return 2;
  }
  Progress progress(options.progress && scenario.end > 1.0, scenario.frames());
  const auto start = std::chrono::steady_clock::now();
  const auto at = [&](double seconds) { return start + std::chrono::duration<double>(seconds); };
  runFlight(
      *host, scenario, summary, [&](const Call& call) { std::this_thread::sleep_until(at(call.time)); },
      [&](std::size_t k) {
        progress.update(k + 1);
        if (!scenario.recorded) std::this_thread::sleep_until(at(static_cast<double>(k + 1) / scenario.fps));
        return true;
      });
  summary.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  host.reset();  // the module unloaded: its recording is complete
  if (!recording.empty()) countDeviceEvents(recording, summary);
  if (summary.initializeResult != 0) {
    std::fprintf(stderr, "kosound-replay: the module could not open an audio device (0x%08X); nothing was heard\n",
                 static_cast<unsigned>(summary.initializeResult));
    return 1;
  }
  return 0;
}

}  // namespace kosound::replay
