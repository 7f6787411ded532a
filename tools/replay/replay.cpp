// The frame loop shared by rendering and live play: each frame makes the
// scenario's calls due in it, then one KeepPlaying.
#include "tools/replay/replay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/sound_bank.h"
#include "tools/common/bank_directory.h"
#include "tools/common/levels.h"
#include "tools/common/silenced_stdout.h"
#include "tools/common/slot.h"
#include "tools/common/wav_writer.h"
#include "recording/flight_recorder.h"
#include "tools/replay/host.h"

#ifdef KOSOUND_HAVE_OPENAL
#include "audio/openal/openal_device.h"
#endif

#ifdef _WIN32
#include <process.h>
#define KOSOUND_PROCESS_ID _getpid()
#else
#include <unistd.h>
#define KOSOUND_PROCESS_ID getpid()
#endif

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

// Runs the flight. A scenario: each frame the calls due, KeepPlaying, then
// afterFrame(k), with Initialize before and Terminate after. A recording: its
// calls in their order, beforeCall(call) first, afterFrame after each
// KeepPlaying. afterFrame returns false to stop.
template <typename BeforeCall, typename AfterFrame>
bool runFlight(Host& host, const Scenario& scenario, Summary& summary, BeforeCall beforeCall, AfterFrame afterFrame) {
  auto make = [&](const Call& call) {
    const std::int32_t result = perform(host, call);
    if (call.kind == CallKind::Initialize) summary.initializeResult = result;
    ++summary.calls[static_cast<int>(call.kind)];
  };
  if (scenario.recorded) {
    std::size_t frame = 0;
    for (const Call& call : scenario.calls) {
      beforeCall(call);
      make(call);
      if (call.kind == CallKind::KeepPlaying && !afterFrame(frame++)) return false;
    }
    summary.frames = frame;
    summary.seconds = scenario.end;
    return true;
  }
  std::size_t next = 0;
  const std::size_t frames = scenario.frames();
  Call initialize;
  initialize.kind = CallKind::Initialize;
  make(initialize);
  Call keepPlaying;
  keepPlaying.kind = CallKind::KeepPlaying;
  for (std::size_t k = 0; k < frames; ++k) {
    // The calls due before the next frame starts; the last frame also takes
    // those at the very end of the flight.
    const bool last = k + 1 == frames;
    while (next < scenario.calls.size() &&
           (last || scenario.calls[next].time * scenario.fps < static_cast<double>(k + 1) - 1e-9))
      make(scenario.calls[next++]);
    make(keepPlaying);
    if (!afterFrame(k)) return false;
  }
  Call terminate;
  terminate.kind = CallKind::Terminate;
  make(terminate);
  summary.frames = frames;
  summary.seconds = static_cast<double>(frames) / scenario.fps;
  return true;
}

// What a run stands in for its length: the bank as the working directory,
// and standard output silenced when asked. Says so when the bank is missing.
class RunSurroundings {
 public:
  explicit RunSurroundings(const ReplayOptions& options) : bank_(options.bank) {
    if (!bank_.ok()) {
      failure_ = options.bank + ": no such bank directory";
      return;
    }
    if (options.quiet) quiet_.emplace();
  }
  bool ok() const { return bank_.ok(); }
  const std::string& failure() const { return failure_; }

 private:
  tools::BankDirectory bank_;
  std::optional<tools::SilencedStdout> quiet_;
  std::string failure_;
};

}  // namespace

#ifdef KOSOUND_HAVE_OPENAL
namespace {

// Which sounds are sounding now, one bit a slot or pool (engines, guns,
// alarms, then the one-time sounds), and how many voices, in one look at
// every slot and pool.
constexpr int kGunBit = kEngineSlotCount, kAlarmBit = kGunBit + kGunSlotCount,
              kOneTimeBit = kAlarmBit + kAlarmSlotCount;
static_assert(kOneTimeBit + kOneTimePoolCount <= 64, "a bit for each slot and pool");

struct SoundingNow {
  std::uint64_t bits = 0;
  std::size_t voices = 0;
};

SoundingNow soundingNow(const PluginState& state) {
  SoundingNow now;
  auto look = [&now](const SoundSlot& slot, int bit) {
    std::uint32_t status = 0;
    if (!slot || slot->getStatus(&status) != kOk || !(status & kStatusPlaying)) return;
    now.bits |= 1ull << bit;
    ++now.voices;
  };
  for (int i = 0; i < kEngineSlotCount; ++i) look(state.engineSlots[i], i);
  for (int i = 0; i < kGunSlotCount; ++i) look(state.gunSlots[i], kGunBit + i);
  for (int i = 0; i < kAlarmSlotCount; ++i) look(state.alarmSlots[i], kAlarmBit + i);
  for (int i = 0; i < kOneTimePoolCount; ++i)
    for (const auto& v : state.oneTimePools[i]) look(v, kOneTimeBit + i);
  return now;
}

tools::Slot slotOfBit(int bit) {
  if (bit < kGunBit) return {BankTable::Engine, bit, 0};
  if (bit < kAlarmBit) return {BankTable::Gun, bit - kGunBit, 0};
  if (bit < kOneTimeBit) return {BankTable::Alarm, bit - kAlarmBit, 0};
  return {BankTable::OneTime, bit - kOneTimeBit, 0};
}

std::string soundName(int bit) { return tools::soundingName(slotOfBit(bit)); }

SoundedSlot soundOf(int bit) { return {slotOfBit(bit), soundName(bit)}; }

// The render as it is made, block by block: the mix as DirectSound would send
// it to its device (its peak, the samples past full scale, and for every
// sound the samples that did so while it sounded), then through the output
// stage of a Linux player's device (OpenAL Soft's limiter: how often it
// lowered the mix, by how much at most, and what sounded then) into the WAV
// file. Memory is the same for a flight of any length.
class RenderedAudio {
 public:
  // A frame the limiter lowered by less is not counted: its gain comes back
  // to 1 slowly after a peak, by amounts no ear tells.
  static constexpr double kLoweredDb = 0.1;
  static const float kLoweredRatio;

  // No path: the figures alone, no file.
  bool open(const std::string& path, int rate, std::string& reason) {
    stage_ = OpenAlOutputStage::open(rate);
    writing_ = !path.empty();
    return !writing_ || wav_.open(path, tools::WavFormat{2, static_cast<std::uint32_t>(rate), 16}, reason);
  }

  // What sounds from here on.
  void sounding(std::uint64_t bits) { bits_ = bits; }

  void add(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const float s = samples[i];
      if (!std::isfinite(s)) {
        ++notNumbers_;
      } else {
        if (std::fabs(s) > peak_) {
          peak_ = std::fabs(s);
          peakBits_ = bits_;
        }
        if (std::fabs(s) <= 1.0f) continue;
      }
      ++clipped_;
      countSounding(bits_, counts_);
    }
    if (!stage_) {
      write(samples, count);
      return;
    }
    mix_.insert(mix_.end(), samples, samples + count);
    if (!bitsOf_.empty() && bitsOf_.back().second == bits_)
      bitsOf_.back().first += count / 2;
    else
      bitsOf_.emplace_back(count / 2, bits_);
    limited_.clear();
    stage_->process(samples, count / 2, limited_);
    take();
  }

  bool finish(Summary& summary, std::string& reason) {
    if (stage_) {
      // The limiter's look-ahead past the flight's end: silence.
      const std::vector<float> after(stage_->lag() * 2, 0.0f);
      limited_.clear();
      stage_->process(after.data(), stage_->lag(), limited_);
      take();
    }
    summary.peak = peak_;
    summary.notNumbers = notNumbers_;
    summary.clipped = clipped_;
    summary.clippedWhile = named(counts_);
    summary.limiter = stage_ != nullptr;
    summary.limitedFrames = limitedFrames_;
    summary.limitedMostDb = 20.0 * std::log10(limitedMost_);
    summary.limitedWhile = named(limitedCounts_);
    summary.outputPeak = outputPeak_;
    summary.outputClipped = outputClipped_;
    summary.outputAtFullScale = outputAtFull_;
    summary.outputFullScaleRuns = outputFullRuns_;
    summary.outputLongestRun = outputLongestRun_;
    summary.outputFrames = static_cast<long>(outputSamples_ / 2);
    for (int b = 0; b < kOneTimeBit + kOneTimePoolCount; ++b)
      if (peakBits_ >> b & 1) summary.peakWhile.push_back(soundOf(b));
    return !writing_ || wav_.finish(reason);
  }

 private:
  static std::vector<std::pair<std::string, long>> named(const std::array<long, 64>& counts) {
    std::vector<std::pair<std::string, long>> out;
    for (int b = 0; b < kOneTimeBit + kOneTimePoolCount; ++b)
      if (counts[static_cast<std::size_t>(b)] > 0) out.emplace_back(soundName(b), counts[static_cast<std::size_t>(b)]);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
  }

  // One more for each sound that sounded (a bit each), however few do.
  static void countSounding(std::uint64_t bits, std::array<long, 64>& counts) {
    for (; bits != 0; bits &= bits - 1) ++counts[static_cast<std::size_t>(__builtin_ctzll(bits))];
  }

  void write(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const float v = samples[i];
      outputClipped_ += !(std::fabs(v) <= 1.0f);
      // What the 16-bit file holds: a sample at full scale (32767 either
      // way, as the writer rounds), and runs of them in a channel: flat tops.
      const float c = v != v ? 0.0f : std::min(1.0f, std::max(-1.0f, v));
      const bool atFull = static_cast<int>(c * 32767.0f + (c >= 0 ? 0.5f : -0.5f)) >= 32767 ||
                          static_cast<int>(c * 32767.0f + (c >= 0 ? 0.5f : -0.5f)) <= -32767;
      const std::size_t channel = (outputSamples_ + i) % 2;
      if (atFull) {
        ++outputAtFull_;
        if (++fullRun_[channel] == 2) ++outputFullRuns_;
        outputLongestRun_ = std::max(outputLongestRun_, fullRun_[channel]);
      } else {
        fullRun_[channel] = 0;
      }
    }
    outputSamples_ += count;
    if (writing_) wav_.append(samples, count);
  }

  // The stage's output is the earliest mix frames held: each frame against
  // its mix frame, what sounded then, and into the file.
  void take() {
    const std::size_t frames = limited_.size() / 2;
    for (std::size_t f = 0; f < frames; ++f) {
      float most = 1.0f;  // the frame's largest reduction, as a ratio of magnitudes
      for (int c = 0; c < 2; ++c) {
        const float in = std::fabs(mix_[2 * f + c]), out = std::fabs(limited_[2 * f + c]);
        outputPeak_ = std::max(outputPeak_, static_cast<double>(out));
        if (in > out * most && std::isfinite(in)) most = out > 0.0f ? in / out : std::numeric_limits<float>::max();
      }
      const std::uint64_t bits = bitsOf_.front().second;
      if (--bitsOf_.front().first == 0) bitsOf_.pop_front();
      if (most < kLoweredRatio) continue;
      ++limitedFrames_;
      limitedMost_ = std::max(limitedMost_, static_cast<double>(most));
      countSounding(bits, limitedCounts_);
    }
    write(limited_.data(), limited_.size());
    mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(limited_.size()));
  }

  tools::WavStream wav_;
  bool writing_ = false;
  long outputClipped_ = 0;
  long outputAtFull_ = 0, outputFullRuns_ = 0, outputLongestRun_ = 0;
  std::array<long, 2> fullRun_{};
  std::uint64_t outputSamples_ = 0;
  std::unique_ptr<OpenAlOutputStage> stage_;
  std::uint64_t peakBits_ = 0;  // what sounded at the mix's peak
  std::uint64_t bits_ = 0;
  std::array<long, 64> counts_{};
  double peak_ = 0.0;
  long notNumbers_ = 0;
  long clipped_ = 0;
  // Held for the stage: the mix not yet through it, and what sounded during
  // it (runs of frames with the same sounds).
  std::vector<float> mix_;
  std::deque<std::pair<std::size_t, std::uint64_t>> bitsOf_;
  std::vector<float> limited_;
  long limitedFrames_ = 0;
  double limitedMost_ = 1.0;  // the largest reduction, as a ratio
  std::array<long, 64> limitedCounts_{};
  double outputPeak_ = 0.0;
};

const float RenderedAudio::kLoweredRatio = static_cast<float>(std::pow(10.0, RenderedAudio::kLoweredDb / 20.0));

// The audio position of a tick: the rendered audio runs with the tick
// counter, so that a recording's ticks place its calls where a scenario's
// frames placed them.
std::size_t samplesAt(std::uint64_t elapsedMs, int rate) {
  return static_cast<std::size_t>((elapsedMs * static_cast<std::uint64_t>(rate) + 500) / 1000);
}

}  // namespace

int renderScenario(const Scenario& scenario, const ReplayOptions& options, Summary& summary) {
  const auto started = std::chrono::steady_clock::now();
  summary = Summary{};
  summary.rendered = true;
  std::error_code noCwd;
  const fs::path output = options.output.empty() ? fs::path() : fs::absolute(options.output, noCwd);
  Result error = kOk;
  auto fail = [&](int status, const std::string& why) {
    summary.failure = why;
    return status;
  };
  auto loopback = OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, &error, SampleStorage::Mapped, options.resampler);
  if (!loopback) {
    char why[80];
    std::snprintf(why, sizeof why, "OpenAL Soft offers no loopback renderer (error 0x%08X)", static_cast<unsigned>(error));
    return fail(1, why);
  }
  // A host's tick counter has been running for a while: a scenario starts an
  // hour in, a recording at its own first tick.
  constexpr std::uint32_t kStart = 3600000;
  std::uint32_t now = scenario.recorded && !scenario.calls.empty() ? scenario.calls.front().tick : kStart;
  const std::uint32_t first = now;
  auto host = std::make_unique<StateHost>(loopback->factory(), [&now] { return now; });
  if (!options.record.empty() && !host->plugin.calls.recorder.start(options.record.c_str()))
    return fail(1, options.record + ": the recording cannot be written");
  summary.voicesPerFrame.reserve(scenario.frames());

  const int rate = loopback->rate();
  // A WAV file's sizes are 32-bit: a flight longer than it holds is refused
  // before anything is rendered.
  const tools::WavFormat wavFormat{2, static_cast<std::uint32_t>(rate), 16};
  const std::uint64_t flightSamples = samplesAt(static_cast<std::uint64_t>(scenario.end * 1000.0), rate) * 2ull;
  if (flightSamples > tools::mostWavSamples(wavFormat)) {
    const double most = static_cast<double>(tools::mostWavSamples(wavFormat)) / 2.0 / rate;
    // As many decimals as it takes for the two figures to differ.
    int decimals = 0;
    while (decimals < 3 && std::round(scenario.end * std::pow(10, decimals)) <= std::round(most * std::pow(10, decimals)))
      ++decimals;
    char why[320];
    std::snprintf(why, sizeof why,
                  "the flight lasts %.*f s, longer than a WAV file holds at %d Hz stereo 16-bit "
                  "(%.*f s, %d h %02d min): render a part of it (its end line)",
                  decimals, scenario.end, rate, decimals, most, static_cast<int>(most / 3600),
                  static_cast<int>(most / 60) % 60);
    return fail(2, why);
  }
  RenderedAudio audio;
  std::string reason;
  if (!audio.open(output.string(), rate, reason)) return fail(1, reason + ": cannot be written");
  std::vector<float> block;
  std::size_t renderedFrames = 0;
  std::uint64_t elapsedMs = 0;
  auto renderTo = [&](std::uint64_t ms) {
    constexpr std::size_t kBlockFrames = 4096;
    const std::size_t to = samplesAt(ms, rate);
    while (renderedFrames < to) {
      const std::size_t n = std::min(kBlockFrames, to - renderedFrames);
      block.resize(n * 2);
      loopback->render(block.data(), n);
      audio.add(block.data(), block.size());
      renderedFrames += n;
    }
  };
  Progress progress(options.progress && scenario.end > 1.0,
                    scenario.recorded ? scenario.calls.size() : scenario.frames());
  std::size_t made = 0;
  {
    RunSurroundings surroundings(options);
    if (!surroundings.ok()) return fail(2, surroundings.failure());
    const auto beforeCall = [&](const Call& call) {
      elapsedMs += static_cast<std::uint32_t>(call.tick - now);
      now = call.tick;
      renderTo(elapsedMs);
      progress.update(++made);
    };
    runFlight(*host, scenario, summary, beforeCall, [&](std::size_t k) {
      if (options.countVoices) {
        const SoundingNow now = soundingNow(host->plugin.state);
        summary.mostVoices = std::max(summary.mostVoices, now.voices);
        summary.voicesPerFrame.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(now.voices, 65535)));
        // What sounds from here on (the audio rendered so far came before).
        audio.sounding(now.bits);
      }
      if (!scenario.recorded) {
        elapsedMs = static_cast<std::uint64_t>(std::floor(static_cast<double>(k + 1) * 1000.0 / scenario.fps));
        renderTo(elapsedMs);
        now = first + static_cast<std::uint32_t>(elapsedMs);
        progress.update(k + 1);
      }
      return true;
    });
  }
  host.reset();
  const bool written = audio.finish(summary, reason);
  summary.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!written) return fail(1, reason + ": cannot be written");
  return 0;
}
#else
int renderScenario(const Scenario&, const ReplayOptions&, Summary& summary) {
  summary.failure = "this build has no OpenAL Soft, so it cannot render; use --live";
  return 2;
}
#endif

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

// A recording of the run's own in the temporary folder, when none was asked
// for: the module's comments in it say whether its device went away.
struct ScratchRecording {
  std::string path;
  explicit ScratchRecording(const std::string& asked) {
    if (!asked.empty()) return;
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) return;
    path = (folder / ("kosound-replay-" + std::to_string(KOSOUND_PROCESS_ID) + ".rec")).string();
  }
  ~ScratchRecording() {
    std::error_code error;
    if (!path.empty()) fs::remove(path, error);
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

std::string formatSummary(const Summary& s, const ReplayOptions& options) {
  std::ostringstream out;
  char line[256];
  std::snprintf(line, sizeof line, "duration   %.2f s, %zu frames\n", s.seconds, s.frames);
  out << line << "calls     ";
  for (int i = 0; i < kCallKinds; ++i)
    if (s.calls[i]) out << " " << callName(static_cast<CallKind>(i)) << " " << s.calls[i];
  out << "\n";
  if (s.rendered) {
    std::snprintf(line, sizeof line, "voices     at most %zu sounding at once\n", s.mostVoices);
    out << line;
    const char* before = s.limiter ? " before the output stage" : "";
    if (s.peak > 0)
      std::snprintf(line, sizeof line, "level      peak %.1f dBFS, %ld clipped samples%s", 20.0 * std::log10(s.peak),
                    s.clipped, before);
    else
      std::snprintf(line, sizeof line, "level      silent, %ld clipped samples%s", s.clipped, before);
    out << line;
    if (s.notNumbers > 0) {
      std::snprintf(line, sizeof line, " (%ld of them no numbers: NaN or infinite, from a sound's own samples)",
                    s.notNumbers);
      out << line;
    }
    if (s.clipped > 0) out << ": DirectSound sends these to the device as they are, and there they clip";
    out << "\n";
    auto listed = [&out](const std::vector<std::pair<std::string, long>>& sounds) {
      for (std::size_t i = 0; i < sounds.size(); ++i)
        out << (i ? ", " : " ") << sounds[i].first << " " << sounds[i].second;
    };
    if (!s.clippedWhile.empty()) {
      out << "clipping   while sounding:";
      listed(s.clippedWhile);
      out << "\n";
    }
    if (!s.limiter) {
      out << "limiter    none: this OpenAL Soft has no output stage for a render, so the output clips where the mix "
             "does\n";
    } else if (s.limitedFrames == 0) {
      out << "limiter    untouched: OpenAL Soft's output limiter, as on a Linux player's output, had nothing to "
             "lower\n";
    } else {
      std::snprintf(line, sizeof line,
                    "limiter    lowered %ld frames (%.2f %% of them), by %.1f dB at most: OpenAL Soft's output "
                    "limiter, as on a Linux player's output; while sounding:",
                    s.limitedFrames, s.outputFrames > 0 ? 100.0 * s.limitedFrames / s.outputFrames : 0.0,
                    s.limitedMostDb);
      out << line;
      listed(s.limitedWhile);
      out << "\n";
    }
    // What the file holds: samples past full scale (clipped as written),
    // samples at it, and its flat tops (runs of two or more at it).
    char runs[96] = "";
    if (s.outputFullScaleRuns > 0)
      std::snprintf(runs, sizeof runs, ", %ld flat tops 2 to %ld samples long", s.outputFullScaleRuns, s.outputLongestRun);
    std::snprintf(line, sizeof line,
                  "output     %s (44100 Hz stereo 16-bit, peak %.1f dBFS, %ld clipped samples, %ld at full scale%s), "
                  "rendered in %.2f s (%.0fx real time)\n",
                  options.output.c_str(), tools::dbfs(s.outputPeak),
                  s.outputClipped, s.outputAtFullScale, runs, s.wallSeconds,
                  s.wallSeconds > 0 ? s.seconds / s.wallSeconds : 0.0);
    out << line;
  } else {
    std::snprintf(line, sizeof line, "played     live in %.2f s through %s\n", s.wallSeconds, options.module.c_str());
    out << line;
    std::snprintf(line, sizeof line, "device     went away %zu times, came back %zu times\n", s.deviceLosses,
                  s.deviceReturns);
    out << line;
    for (const std::string& note : s.deviceNotes) out << "device     " << note << "\n";
    // The module's device mixes in the platform (DirectSound, or OpenAL
    // Soft's real-time device), out of the tool's sight.
    out << "level      not measured live: the platform mixes; a render (--render) gives the mix as DirectSound "
           "sends it to its device, and what a Linux player's limiter does with it\n";
  }
  return out.str();
}

}  // namespace kosound::replay
