// kosound-replay --render: the flight through the plug-in in this process,
// on OpenAL Soft's loopback renderer (the system's library on Linux,
// OpenAL32.dll beside the Windows tools), into a WAV file, with what the mix
// did past full scale (as DirectSound would send it) and what the output
// stage did (as a Linux player's device plays it).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "audio/sound_bank.h"
#include "tools/common/levels.h"
#include "tools/common/slot.h"
#include "tools/common/wav_writer.h"
#include "tools/replay/flight.h"
#include "tools/replay/replay.h"

#ifdef KOSOUND_HAVE_OPENAL
#include "audio/openal/openal_device.h"
#endif

namespace kosound::replay {

namespace fs = std::filesystem;

namespace {

// What renders the flight: devices for the plug-in and the mix they make.
struct Renderer {
  std::shared_ptr<void> owner;  // the loopback device
  DeviceFactory factory;
  std::function<void(float*, std::size_t)> render;
  int rate = 0;
  std::string version;  // the library's
};

// OpenAL Soft's loopback device; false with why when it does not open, or
// the build has no OpenAL Soft.
bool openRenderer(const ReplayOptions& options, Renderer& renderer, std::string& why) {
#ifdef KOSOUND_HAVE_OPENAL
  Result error = kOk;
  std::shared_ptr<OpenAlLoopback> loopback =
      OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, &error, SampleStorage::Mapped, options.resampler);
  if (!loopback) {
    char text[80];
    std::snprintf(text, sizeof text, "OpenAL Soft offers no loopback renderer (error 0x%08X)",
                  static_cast<unsigned>(error));
    why = text;
    return false;
  }
  renderer.owner = loopback;
  renderer.factory = loopback->factory();
  renderer.render = [raw = loopback.get()](float* out, std::size_t frames) { raw->render(out, frames); };
  renderer.rate = loopback->rate();
  renderer.version = loopback->libraryVersion();
  return true;
#else
  (void)options;
  (void)renderer;
  why = "this build has no OpenAL Soft to render on";
  return false;
#endif
}

// Which sounds are heard now, one bit a slot or pool (engines, guns,
// alarms, then the one-time sounds), and how many voices play, in one look
// at every slot and pool. A voice at DirectSound's silence (-100 dB, as the
// afterburner waits at Initialize) plays but is not heard: it is counted as
// a voice and never blamed for what the mix does.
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
    ++now.voices;
    std::int32_t volume = kVolumeMax;
    if (slot->getVolume(&volume) == kOk && volume <= kVolumeMin) return;
    now.bits |= 1ull << bit;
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

  // No path: the figures alone, no file. Through OpenAL Soft's own output
  // stage, its limiter.
  bool open(const std::string& path, int rate, std::string& reason) {
#ifdef KOSOUND_HAVE_OPENAL
    std::shared_ptr<OpenAlOutputStage> stage = OpenAlOutputStage::open(rate);
    if (stage) use(std::move(stage));
#endif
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
    if (!hasStage()) {
      write(samples, count);
      return;
    }
    mix_.insert(mix_.end(), samples, samples + count);
    if (!bitsOf_.empty() && bitsOf_.back().second == bits_)
      bitsOf_.back().first += count / 2;
    else
      bitsOf_.emplace_back(count / 2, bits_);
    limited_.clear();
    stageProcess_(samples, count / 2, limited_);
    take();
  }

  bool finish(Summary& summary, std::string& reason) {
    if (hasStage()) {
      // The limiter's look-ahead past the flight's end: silence.
      const std::vector<float> after(stageLag_() * 2, 0.0f);
      limited_.clear();
      stageProcess_(after.data(), stageLag_(), limited_);
      take();
    }
    summary.peak = peak_;
    summary.notNumbers = notNumbers_;
    summary.clipped = clipped_;
    summary.clippedWhile = named(counts_);
    summary.limiter = hasStage();
    summary.limitedFrames = limitedFrames_;
    summary.limitedMostDb = tools::dbfs(limitedMost_);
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
      outputPeak_ = std::max(outputPeak_, static_cast<double>(std::fabs(v)));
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

  // The output stage, where there is one.
  template <typename Stage>
  void use(std::shared_ptr<Stage> stage) {
    stageLag_ = [stage] { return stage->lag(); };
    stageProcess_ = [stage](const float* mix, std::size_t frames, std::vector<float>& out) {
      stage->process(mix, frames, out);
    };
  }
  bool hasStage() const { return static_cast<bool>(stageProcess_); }
  std::function<std::size_t()> stageLag_;
  std::function<void(const float*, std::size_t, std::vector<float>&)> stageProcess_;
  tools::WavStream wav_;
  bool writing_ = false;
  long outputClipped_ = 0;
  long outputAtFull_ = 0, outputFullRuns_ = 0, outputLongestRun_ = 0;
  std::array<long, 2> fullRun_{};
  std::uint64_t outputSamples_ = 0;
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
  auto fail = [&](int status, const std::string& why) {
    summary.failure = why;
    return status;
  };
  Renderer renderer;
  std::string unopened;
  if (!openRenderer(options, renderer, unopened)) return fail(1, unopened);
  summary.renderer = renderer.version;
  // A host's tick counter has been running for a while: a scenario starts an
  // hour in, a recording at its own first tick.
  constexpr std::uint32_t kStart = 3600000;
  std::uint32_t now = scenario.recorded && !scenario.calls.empty() ? scenario.calls.front().tick : kStart;
  const std::uint32_t first = now;
  auto host = std::make_unique<StateHost>(renderer.factory, [&now] { return now; });
  if (!options.record.empty() && !host->plugin.calls.recorder.start(options.record.c_str()))
    return fail(1, options.record + ": the recording cannot be written");
  summary.voicesPerFrame.reserve(scenario.frames());

  const int rate = renderer.rate;
  // A WAV file's sizes are 32-bit: a flight longer than it holds is refused
  // before anything is rendered.
  const tools::WavFormat wavFormat{2, static_cast<std::uint32_t>(rate), 16};
  const std::uint64_t flightSamples = samplesAt(static_cast<std::uint64_t>(scenario.end * 1000.0), rate) * 2ull;
  if (flightSamples > tools::mostWavSamples(wavFormat)) {
    const double most = static_cast<double>(tools::mostWavSamples(wavFormat)) / 2.0 / rate;
    // As many decimals as it takes for the two figures to differ.
    int decimals = 0;
    while (decimals < 3 &&
           std::round(scenario.end * std::pow(10, decimals)) <= std::round(most * std::pow(10, decimals)))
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
      renderer.render(block.data(), n);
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

}  // namespace kosound::replay
