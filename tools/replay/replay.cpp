// The frame loop shared by rendering and live play: each frame makes the
// scenario's calls due in it, then one KeepPlaying.
#include "tools/replay/replay.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/common/silenced_stdout.h"
#include "tools/common/wav_writer.h"
#include "tools/replay/host.h"

#ifdef KOSOUND_HAVE_OPENAL
#include "audio/openal/openal_device.h"
#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "profile/vehicle_profile.h"
#endif

namespace kosound::replay {

namespace {

namespace fs = std::filesystem;

class Progress {
 public:
  Progress(bool enabled, std::size_t total) : enabled_(enabled), total_(total) {}
  void update(std::size_t done) {
    if (!enabled_ || total_ == 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "", percent);
    std::fflush(stderr);
  }
  ~Progress() {
    if (enabled_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 40, "");
  }

 private:
  bool enabled_;
  std::size_t total_;
  int last_ = -1;
};

// Runs frames [0, frames): calls due, KeepPlaying, then afterFrame(k).
template <typename AfterFrame>
bool runFrames(Host& host, const Scenario& scenario, Summary& summary, AfterFrame afterFrame) {
  std::size_t next = 0;
  const std::size_t frames = scenario.frames();
  Call initialize;
  initialize.kind = CallKind::Initialize;
  summary.initializeResult = perform(host, initialize);
  ++summary.calls[static_cast<int>(CallKind::Initialize)];
  for (std::size_t k = 0; k < frames; ++k) {
    // The calls due before the next frame starts; the last frame also takes
    // those at the very end of the flight.
    const bool last = k + 1 == frames;
    while (next < scenario.calls.size() &&
           (last || scenario.calls[next].time * scenario.fps < static_cast<double>(k + 1) - 1e-9)) {
      perform(host, scenario.calls[next]);
      ++summary.calls[static_cast<int>(scenario.calls[next].kind)];
      ++next;
    }
    host.keepPlaying();
    ++summary.calls[static_cast<int>(CallKind::KeepPlaying)];
    if (!afterFrame(k)) return false;
  }
  host.terminate();
  ++summary.calls[static_cast<int>(CallKind::Terminate)];
  summary.frames = frames;
  summary.seconds = static_cast<double>(frames) / scenario.fps;
  return true;
}

// Changes into the bank directory for the length of a run, as a host's
// working directory.
class BankDirectory {
 public:
  explicit BankDirectory(const std::string& bank) : previous_(fs::current_path()) {
    std::error_code error;
    fs::current_path(bank, error);
    ok_ = !error;
  }
  ~BankDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }
  bool ok() const { return ok_; }

 private:
  fs::path previous_;
  bool ok_ = false;
};

// What a run stands in for its length: the bank as the working directory,
// and standard output silenced when asked. Says so when the bank is missing.
class RunSurroundings {
 public:
  explicit RunSurroundings(const ReplayOptions& options) : bank_(options.bank) {
    if (!bank_.ok()) {
      std::fprintf(stderr, "kosound-replay: %s: no such bank directory\n", options.bank.c_str());
      return;
    }
    if (options.quiet) quiet_.emplace();
  }
  bool ok() const { return bank_.ok(); }

 private:
  BankDirectory bank_;
  std::optional<tools::SilencedStdout> quiet_;
};

}  // namespace

#ifdef KOSOUND_HAVE_OPENAL
namespace {

// The plug-in's own state on the loopback renderer, with a manual tick clock.
class StateHost final : public Host {
 public:
  StateHost(DeviceFactory factory, TickClock clock) : state(std::move(factory), std::move(clock)) {}
  std::int32_t initialize() override { return kosound::initialize(state, nullptr); }
  void terminate() override { kosound::terminate(state); }
  void stopAll() override { kosound::stopAll(state); }
  void keepPlaying() override { kosound::keepPlaying(state); }
  void setVehicleName(const char* name) override { kosound::setVehicleName(state, name); }
  void setEngine(std::int32_t t, std::int32_t u, double p) override { kosound::setEngine(state, t, u, p); }
  void setOneTime(std::int32_t id) override { kosound::setOneTime(state, id); }
  void setMachineGun(std::int32_t f) override { kosound::setMachineGun(state, f); }
  void setAlarm(std::int32_t id) override { kosound::setAlarm(state, id); }
  void setMasterSwitch(std::int32_t v) override { kosound::setMasterSwitch(state, v); }
  void setEnvironmentalSwitch(std::int32_t v) override { kosound::setEnvironmentalSwitch(state, v); }
  void setOneTimeSwitch(std::int32_t v) override { kosound::setOneTimeSwitch(state, v); }

  std::size_t voicesSounding() {
    std::size_t n = 0;
    auto count = [&n](const SoundSlot& slot) {
      std::uint32_t status = 0;
      if (slot && slot->getStatus(&status) == kOk && (status & kStatusPlaying)) ++n;
    };
    for (const auto& s : state.engineSlots) count(s);
    for (const auto& s : state.gunSlots) count(s);
    for (const auto& s : state.alarmSlots) count(s);
    for (const auto& pool : state.oneTimePools)
      for (const auto& v : pool) count(v);
    return n;
  }

  PluginState state;
};

}  // namespace

int renderScenario(const Scenario& scenario, const ReplayOptions& options, Summary& summary) {
  const auto started = std::chrono::steady_clock::now();
  summary = Summary{};
  summary.rendered = true;
  const fs::path output = fs::absolute(options.output);
  Result error = kOk;
  auto loopback = OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, &error);
  if (!loopback) {
    std::fprintf(stderr, "kosound-replay: OpenAL Soft offers no loopback renderer (error 0x%08X)\n",
                 static_cast<unsigned>(error));
    return 1;
  }
  // A host's tick counter has been running for a while: start an hour in.
  std::uint32_t now = 3600000;
  auto host = std::make_unique<StateHost>(loopback->factory(), [&now] { return now; });
  summary.voicesPerFrame.reserve(scenario.frames());

  const int rate = loopback->rate();
  const std::size_t frames = scenario.frames();
  std::vector<float> audio;
  audio.reserve(static_cast<std::size_t>(scenario.end * rate * 2) + 4096);
  Progress progress(options.progress && scenario.end > 1.0, frames);
  {
    RunSurroundings surroundings(options);
    if (!surroundings.ok()) return 2;
    runFrames(*host, scenario, summary, [&](std::size_t k) {
      if (options.countVoices) {
        const std::size_t voices = host->voicesSounding();
        summary.mostVoices = std::max(summary.mostVoices, voices);
        summary.voicesPerFrame.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(voices, 65535)));
      }
      const auto from = static_cast<std::size_t>(std::llround(static_cast<double>(k) * rate / scenario.fps));
      const auto to = static_cast<std::size_t>(std::llround(static_cast<double>(k + 1) * rate / scenario.fps));
      const std::size_t at = audio.size();
      audio.resize(at + (to - from) * 2);
      loopback->render(audio.data() + at, to - from);
      now = 3600000u + static_cast<std::uint32_t>(std::floor(static_cast<double>(k + 1) * 1000.0 / scenario.fps));
      progress.update(k + 1);
      return true;
    });
  }
  host.reset();
  for (float s : audio) summary.peak = std::max(summary.peak, static_cast<double>(std::fabs(s)));
  summary.clipped = tools::writeWav(output.string(), tools::WavFormat{2, static_cast<std::uint32_t>(rate), 16}, audio);
  summary.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (summary.clipped < 0) {
    std::fprintf(stderr, "kosound-replay: %s: cannot be written\n", output.string().c_str());
    return 1;
  }
  return 0;
}
#else
int renderScenario(const Scenario&, const ReplayOptions&, Summary&) {
  std::fprintf(stderr, "kosound-replay: this build has no OpenAL Soft, so it cannot render; use --live\n");
  return 2;
}
#endif

int playLive(const Scenario& scenario, const ReplayOptions& options, Summary& summary) {
  const auto started = std::chrono::steady_clock::now();
  summary = Summary{};
  std::string message;
  auto host = loadModule(options.module, message);
  if (!host) {
    std::fprintf(stderr, "kosound-replay: %s\n", message.c_str());
    return 1;
  }
  RunSurroundings surroundings(options);
  if (!surroundings.ok()) return 2;
  Progress progress(options.progress && scenario.end > 1.0, scenario.frames());
  const auto start = std::chrono::steady_clock::now();
  runFrames(*host, scenario, summary, [&](std::size_t k) {
    progress.update(k + 1);
    std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(k + 1) / scenario.fps));
    return true;
  });
  summary.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (summary.initializeResult != 0) {
    std::fprintf(stderr, "kosound-replay: the module could not open an audio device (0x%08X); nothing was heard\n",
                 static_cast<unsigned>(summary.initializeResult));
    return 1;
  }
  return 0;
}

std::string formatSummary(const Summary& s, const ReplayOptions& options) {
  std::ostringstream out;
  char line[256];
  std::snprintf(line, sizeof line, "duration   %.2f s, %zu frames\n", s.seconds, s.frames);
  out << line << "calls     ";
  for (int i = 0; i < kCallKinds; ++i)
    if (s.calls[i]) out << " " << callName(static_cast<CallKind>(i)) << " " << s.calls[i];
  out << "\n";
  if (s.rendered) {
    const double dbfs = s.peak > 0 ? 20.0 * std::log10(s.peak) : -INFINITY;
    std::snprintf(line, sizeof line, "voices     at most %zu sounding at once\n", s.mostVoices);
    out << line;
    std::snprintf(line, sizeof line, "level      peak %.1f dBFS, %ld clipped samples\n", dbfs, s.clipped);
    out << line;
    std::snprintf(line, sizeof line, "output     %s (44100 Hz stereo 16-bit), rendered in %.2f s (%.0fx real time)\n",
                  options.output.c_str(), s.wallSeconds, s.wallSeconds > 0 ? s.seconds / s.wallSeconds : 0.0);
    out << line;
  } else {
    std::snprintf(line, sizeof line, "played     live in %.2f s through %s\n", s.wallSeconds, options.module.c_str());
    out << line;
  }
  return out.str();
}

}  // namespace kosound::replay
