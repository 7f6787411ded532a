// The measures of a sound (see the header).
#include "tools/analysis/sound_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(KOSOUND_HAVE_EBUR128)
#include <ebur128.h>
#endif

namespace kosound::analysis {

SampleView::SampleView(const WaveFormat& f, const std::uint8_t* bytes, std::uint32_t length) : bytes_(bytes) {
  channels_ = std::max<unsigned>(1, f.channels);
  width_ = std::max<unsigned>(1, f.bitsPerSample / 8);
  float_ = f.formatTag == kFormatIeeeFloat && width_ == 4;
  frames_ = bytes == nullptr ? 0 : length / width_ / channels_;
}

float SampleView::at(std::size_t i) const {
  const std::uint8_t* p = bytes_ + i * width_;
  if (float_) {
    float v;
    std::memcpy(&v, p, 4);
    return playableFloat(v) ? v : 0.0f;
  }
  if (width_ == 1) return static_cast<float>((p[0] - 128) / 128.0);
  const auto x = static_cast<std::int16_t>(p[0] | p[1] << 8);
  return static_cast<float>(x / 32768.0);
}

bool SampleView::extreme(std::size_t i) const {
  const std::uint8_t* p = bytes_ + i * width_;
  if (float_) {
    float v;
    std::memcpy(&v, p, 4);
    return playableFloat(v) && std::fabs(v) >= 1.0f;
  }
  if (width_ == 1) return p[0] == 0 || p[0] == 255;
  const auto x = static_cast<std::int16_t>(p[0] | p[1] << 8);
  return x == -32768 || x == 32767;
}

bool SampleView::notNumber(std::size_t i) const {
  if (!float_) return false;
  float v;
  std::memcpy(&v, bytes_ + i * width_, 4);
  return !playableFloat(v);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

using tools::dbfs;
using tools::kSilentDbfs;

// The difference of two samples: in float, as the measures always were, and
// in double where float overflows (samples near the float's own limit).
double step(float a, float b) {
  const float d = std::fabs(a - b);
  return std::isfinite(d) ? d : std::fabs(static_cast<double>(a) - b);
}

#if defined(KOSOUND_HAVE_EBUR128)
// Frames fed to a loudness meter 100 ms at a time (the momentary measure's
// step), each from frame(i, values) with the channels interleaved; the
// loudest momentary figure once a whole window was fed, and the integrated
// one.
struct MeterFigures {
  double loudest = -HUGE_VAL, integrated = -HUGE_VAL;
  bool haveIntegrated = false;
};
// The meter's own 100 ms, in frames, as libebur128 counts it (rounded, not
// cut: 1103 at 11025 Hz), and its momentary window, four of them. Fed in
// blocks of another length (1102), the first whole window was never read.
std::size_t meterBlock(std::uint32_t rate) { return std::max<std::size_t>(1, (rate + 5) / 10); }
std::size_t meterWindow(std::uint32_t rate) { return 4 * meterBlock(rate); }
template <typename Frame>
bool meter(unsigned channels, std::uint32_t rate, std::size_t frames, Frame frame, MeterFigures& out) {
  ebur128_state* state = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_M);
  if (state == nullptr) return false;
  const std::size_t block = meterBlock(rate);
  const std::size_t window = meterWindow(rate);
  std::vector<float> values(block * channels);
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    for (std::size_t i = 0; i < n; ++i) frame(at + i, &values[i * channels]);
    ebur128_add_frames_float(state, values.data(), n);
    double momentary = -HUGE_VAL;
    if (at + n >= window && ebur128_loudness_momentary(state, &momentary) == EBUR128_SUCCESS)
      out.loudest = std::max(out.loudest, momentary);
  }
  out.haveIntegrated = ebur128_loudness_global(state, &out.integrated) == EBUR128_SUCCESS &&
                       std::isfinite(out.integrated);
  ebur128_destroy(&state);
  return true;
}
#endif

// Loudness by EBU R128, from the samples where they stand: integrated for a
// sound of a second or more, as loudness meters report; the momentary
// maximum, the loudest 400 ms, for one of 400 ms to a second; a shorter one
// as it plays (see Thresholds).
void measureLoudness(const WaveFormat& f, const SampleView& s, SoundAnalysis& a, SlotUse use,
                     std::uint32_t intervalMs) {
#if defined(KOSOUND_HAVE_EBUR128)
  if (f.samplesPerSec < Thresholds::kLoudnessLowestRate) return;
  // As it plays: the plug-in plays a mono sound on both channels, so the
  // meter hears it on both (a mono file read as one channel is 3 dB quieter
  // than the same sound in stereo, though the two play alike).
  const unsigned own = s.channels();
  const unsigned channels = own == 1 ? 2 : own;
  const std::size_t length = s.frames();
  const std::size_t window = meterWindow(f.samplesPerSec);  // 400 ms, as the meter counts it
  auto plain = [&](std::size_t i, float* out) {
    for (unsigned c = 0; c < channels; ++c) out[c] = i < length ? s.at(i * own + (own == 1 ? 0 : c)) : 0.0f;
  };
  MeterFigures m;
  if (length >= window) {
    if (!meter(channels, f.samplesPerSec, length, plain, m)) return;
    if (a.seconds >= 1.0 && m.haveIntegrated) {
      a.loudnessMethod = LoudnessMethod::Integrated;
      a.loudnessLufs = m.integrated;
    } else {
      a.loudnessMethod = LoudnessMethod::MomentaryMax;
      a.loudnessLufs = std::isfinite(m.loudest) ? m.loudest : kSilentDbfs;
    }
  } else {
    const auto played = static_cast<std::size_t>(f.samplesPerSec * Thresholds::kLoudnessPlayedSeconds);
    if (use == SlotUse::Once) {
      // Its energy in one window, padded with silence, over its own length.
      if (!meter(channels, f.samplesPerSec, window, plain, m)) return;
      a.loudnessMethod = LoudnessMethod::OwnLength;
      a.loudnessLufs = std::isfinite(m.loudest)
                           ? m.loudest + 10.0 * std::log10(static_cast<double>(window) / static_cast<double>(length))
                           : kSilentDbfs;
    } else if (intervalMs > 0) {
      // Restarted at every interval, cut off by the next shot.
      const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(
                                                             static_cast<double>(f.samplesPerSec) * intervalMs / 1000.0));
      // Three shots at least, and no more than 30 s of them.
      const std::size_t most = static_cast<std::size_t>(f.samplesPerSec) * 30;
      if (!meter(channels, f.samplesPerSec, std::min(most, std::max(played, 3 * every)),
                 [&](std::size_t i, float* out) { plain(i % every, out); }, m))
        return;
      a.loudnessMethod = LoudnessMethod::AtInterval;
      a.intervalMs = intervalMs;
      a.loudnessLufs = m.haveIntegrated ? m.integrated : kSilentDbfs;
    } else {
      if (!meter(channels, f.samplesPerSec, played, [&](std::size_t i, float* out) { plain(i % length, out); }, m))
        return;
      a.loudnessMethod = LoudnessMethod::Looped;
      a.loudnessLufs = m.haveIntegrated ? m.integrated : kSilentDbfs;
    }
  }
  a.integrated = a.loudnessMethod != LoudnessMethod::MomentaryMax;
  a.loudnessMeasured = true;
#else
  (void)f;
  (void)s;
  (void)a;
  (void)use;
  (void)intervalMs;
#endif
}

// The 95th percentile of the steps between the frames of each stretch
// [from, to) (every channel), of full scale: a sound's usual motion there.
double usualStepOf(const SampleView& s, std::initializer_list<std::pair<std::size_t, std::size_t>> stretches) {
  std::vector<double> steps;
  const unsigned channels = s.channels();
  for (const auto& [from, to] : stretches)
    for (std::size_t i = from + 1; i < to; ++i)
      for (unsigned c = 0; c < channels; ++c) steps.push_back(step(s.at(i * channels + c), s.at((i - 1) * channels + c)));
  if (steps.empty()) return 0.0;
  const std::size_t k = std::min(steps.size() - 1, steps.size() * 95 / 100);
  std::nth_element(steps.begin(), steps.begin() + static_cast<long>(k), steps.end());
  return steps[k];
}

// The level of frames from..to, every channel: RMS in dBFS.
double windowDbfs(const SampleView& s, std::size_t from, std::size_t to) {
  double squares = 0.0;
  const std::size_t a = from * s.channels(), b = to * s.channels();
  for (std::size_t i = a; i < b; ++i) squares += static_cast<double>(s.at(i)) * s.at(i);
  return b > a ? dbfs(std::sqrt(squares / static_cast<double>(b - a))) : kSilentDbfs;
}

// Crests flattened below full scale (see Thresholds): runs of samples in a
// channel within a few steps of each other near the peak, entered and left
// steeply. A sound held in runs of N is looked at every N frames, as it was
// made.
constexpr std::size_t kFlatTopNeighbourhood = 8;  // frames either side of a run

std::uint64_t countFlatTops(const WaveFormat& f, const SampleView& view, double peak, std::size_t stride,
                            const std::vector<std::size_t>& phases) {
  const bool eightBit = f.bitsPerSample == 8;
  const double least = std::max(Thresholds::kFlatTopStep, eightBit ? 2.0 / 128 : 0.0);
  const double most = Thresholds::kFlatTopSteepest * peak;
  const std::size_t shortest = eightBit ? 3 : 2;  // 8 bits round a slow crest to equal samples
  const double level = Thresholds::kFlatTopLevel * peak;
  const double tolerance = eightBit ? Thresholds::kFlatTopSteps8 / 128.0 : Thresholds::kFlatTopSteps16 / 32768.0;
  auto steep = [&](double d) { return d >= least && d <= most; };
  std::uint64_t runs = 0;
  const unsigned channels = view.channels();
  for (unsigned c = 0; c < channels; ++c) {
    // Each channel looked at every stride frames from its own phase (the
    // channels of a file may be held at different phases).
    const std::size_t phase = c < phases.size() ? phases[c] : 0;
    const std::size_t frames = view.frames() > phase ? (view.frames() - phase + stride - 1) / stride : 0;
    auto sampleAt = [&](std::size_t k, unsigned ch) { return (phase + k * stride) * channels + ch; };
    auto at = [&](std::size_t k) { return static_cast<double>(view.at(sampleAt(k, c))); };
    // The steepest step of the channel within a few frames of a run, outside it.
    auto steepestNear = [&](std::size_t from, std::size_t to) {
      double steepest = 0.0;
      const std::size_t a = from > kFlatTopNeighbourhood ? from - kFlatTopNeighbourhood : 1;
      const std::size_t b = std::min(frames - 1, to + kFlatTopNeighbourhood);
      for (std::size_t k = a; k <= b; ++k)
        if (k <= from || k > to) steepest = std::max(steepest, std::fabs(at(k) - at(k - 1)));
      return steepest;
    };
    std::size_t i = 1;
    while (i + 1 < frames) {
      double low = at(i), high = low;
      std::size_t j = i;
      while (j + 1 < frames && std::max(high, at(j + 1)) - std::min(low, at(j + 1)) <= tolerance) {
        ++j;
        low = std::min(low, at(j));
        high = std::max(high, at(j));
      }
      bool extreme = false;
      for (std::size_t k = i; k <= j; ++k) extreme |= view.extreme(sampleAt(k, c));
      const double v = std::fabs(low) > std::fabs(high) ? low : high;
      if (j + 1 - i >= shortest && j + 1 < frames && std::fabs(v) >= level && !extreme) {
        const double enter = std::fabs(at(i) - at(i - 1)), leave = std::fabs(at(j) - at(j + 1));
        // Approached and left as steeply as the wave moves near it (the step
        // into the run or the one before it, and the same after): a crest
        // cut off, not one that rounds over, whose steps shrink into it.
        const double before = i >= 2 ? std::fabs(at(i - 1) - at(i - 2)) : enter;
        const double after = j + 2 < frames ? std::fabs(at(j + 2) - at(j + 1)) : leave;
        const double nearby = Thresholds::kFlatTopAbrupt * steepestNear(i, j);
        if (steep(enter) && steep(leave) && std::max(enter, before) >= nearby && std::max(leave, after) >= nearby)
          ++runs;
      }
      i = j + 1;
    }
  }
  return runs;
}

// Whether every channel holds one value from frame k - 1 to frame k.
bool sameFrame(const SampleView& s, std::size_t k) {
  for (unsigned c = 0; c < s.channels(); ++c)
    if (s.at(k * s.channels() + c) != s.at((k - 1) * s.channels() + c)) return false;
  return true;
}

// Samples held in runs of N (see Thresholds): the largest N, and its phase,
// at which the value changes almost only from one run to the next, and does
// so at most of the runs' starts where the sound is heard (a square wave's
// value is held too, but for many runs of N at a time). Looked at in whole
// frames, then channel by channel, whose runs may start at other phases (a
// game's file holds its left channel in pairs from even samples, its right
// from odd ones): one N for every channel, each with its phase.
std::pair<std::size_t, std::size_t> holdIn(const std::vector<bool>& changed, const std::vector<bool>& heard) {
  const std::size_t frames = changed.size();
  for (std::size_t n = Thresholds::kHeldMost; n >= 2; --n) {
    std::vector<std::uint64_t> byPhase(n, 0), heardStarts(n, 0);
    std::uint64_t all = 0;
    for (std::size_t k = 1; k < frames; ++k) {
      if (heard[k]) ++heardStarts[k % n];
      if (changed[k]) {
        ++byPhase[k % n];
        ++all;
      }
    }
    for (std::size_t p = 0; p < n; ++p)
      if (byPhase[p] >= Thresholds::kHeldChanges && 2 * byPhase[p] >= heardStarts[p] &&
          static_cast<double>(all - byPhase[p]) <= Thresholds::kHeldInside * static_cast<double>(all))
        return {n, p};
  }
  return {1, 0};
}

std::pair<std::size_t, std::vector<std::size_t>> holdOf(const SampleView& s) {
  const std::size_t frames = s.frames();
  const unsigned channels = s.channels();
  std::vector<bool> changed(frames, false), heard(frames, false);
  for (std::size_t k = 1; k < frames; ++k) changed[k] = !sameFrame(s, k);
  for (std::size_t k = 0; k < frames; ++k)
    for (unsigned c = 0; c < channels; ++c) heard[k] = heard[k] || std::fabs(s.at(k * channels + c)) > Thresholds::kHeadLevel;
  const auto [n, p] = holdIn(changed, heard);
  if (n > 1 || channels < 2) return {n, std::vector<std::size_t>(channels, p)};
  std::size_t common = 0;
  std::vector<std::size_t> phases(channels, 0);
  for (unsigned c = 0; c < channels; ++c) {
    std::vector<bool> own(frames, false), ownHeard(frames, false);
    for (std::size_t k = 0; k < frames; ++k) {
      own[k] = k > 0 && s.at(k * channels + c) != s.at((k - 1) * channels + c);
      ownHeard[k] = std::fabs(s.at(k * channels + c)) > Thresholds::kHeadLevel;
    }
    const auto [nc, pc] = holdIn(own, ownHeard);
    if (nc < 2 || (common != 0 && nc != common)) return {1, std::vector<std::size_t>(channels, 0)};
    common = nc;
    phases[c] = pc;
  }
  return {common, phases};
}

// The share of a sound's energy below kLowHz: its channels' sum through a
// second-order Butterworth low-pass there, against the sum itself.
double lowShareOf(const SampleView& s, std::uint32_t rate) {
  if (rate == 0 || s.frames() == 0) return 0.0;
  const double w = std::tan(kPi * Thresholds::kLowHz / rate), q = std::sqrt(2.0);
  const double norm = 1.0 / (1.0 + q * w + w * w);
  const double b0 = w * w * norm, b1 = 2.0 * b0, b2 = b0;
  const double a1 = 2.0 * (w * w - 1.0) * norm, a2 = (1.0 - q * w + w * w) * norm;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, low = 0, all = 0;
  for (std::size_t k = 0; k < s.frames(); ++k) {
    double x = 0;
    for (unsigned c = 0; c < s.channels(); ++c) x += s.at(k * s.channels() + c);
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    low += y * y;
    all += x * x;
  }
  return all > 0 ? std::min(1.0, low / all) : 0.0;
}

// The peak a DC filter's gain keeps, in dBFS to a tenth: the sound's own,
// below full scale.
double keptPeakDb(double peakDbfs) { return std::min(-0.1, std::floor(peakDbfs * 10.0) / 10.0); }

// A step against the sound's usual one ("4.5x its usual step"), or the
// words for a sound that does not move there.
std::string againstUsual(double step, double usual, const char* still) {
  if (!(usual > 0)) return still;
  char text[64];
  std::snprintf(text, sizeof text, "%.1fx its usual step", step / usual);
  return text;
}

}  // namespace

// Windows laid from the seam outwards, the turn's against the 10th
// percentile of the rest.
TurnLevels turnLevels(const WaveFormat& f, const SampleView& s) {
  TurnLevels t;
  const std::size_t frames = s.frames();
  const auto window =
      std::max<std::size_t>(1, static_cast<std::size_t>(f.samplesPerSec * Thresholds::kLevelWindowMs / 1000.0));
  const auto turnWindows = static_cast<std::size_t>(Thresholds::kTurnMs / Thresholds::kLevelWindowMs);
  const std::size_t whole = frames / window;  // windows that fit
  if (whole < 2 * turnWindows + Thresholds::kSeamDipInteriorWindows) return t;
  std::vector<double> rest;
  // From the start: the first windows are the turn's, the rest (up to those
  // laid from the end) the loop's own; from the end, the last windows.
  for (std::size_t k = 0; k < whole - turnWindows; ++k)
    (k < turnWindows ? t.start : rest).push_back(windowDbfs(s, k * window, (k + 1) * window));
  for (std::size_t k = turnWindows; k-- > 0;) t.end.push_back(windowDbfs(s, frames - (k + 1) * window, frames - k * window));
  std::sort(rest.begin(), rest.end());
  t.measured = true;
  t.quietDbfs = rest[rest.size() / 10];
  return t;
}

std::string loudnessMethodWords(const SoundAnalysis& a) {
  char text[64];
  switch (a.loudnessMethod) {
    case LoudnessMethod::Integrated: return "integrated";
    case LoudnessMethod::MomentaryMax: return "momentary max";
    case LoudnessMethod::Looped: return "looped";
    case LoudnessMethod::OwnLength:
      std::snprintf(text, sizeof text, "over its %.0f ms", 1000.0 * a.seconds);
      return text;
    case LoudnessMethod::AtInterval:
      std::snprintf(text, sizeof text, "at its %u ms interval", a.intervalMs);
      return text;
    case LoudnessMethod::None: break;
  }
  return "";
}

const char* loudnessKindName(const SoundAnalysis& a) {
  switch (a.loudnessMethod) {
    case LoudnessMethod::Integrated: return "integrated";
    case LoudnessMethod::MomentaryMax: return "momentary maximum";
    case LoudnessMethod::Looped: return "looped";
    case LoudnessMethod::OwnLength: return "over its length";
    case LoudnessMethod::AtInterval: return "at its interval";
    case LoudnessMethod::None: break;
  }
  return "none";
}

bool loudnessByR128() {
#if defined(KOSOUND_HAVE_EBUR128)
  return true;
#else
  return false;
#endif
}

SoundAnalysis analyseSound(const WaveFormat& f, const std::uint8_t* bytes, std::uint32_t length, SlotUse use,
                           std::uint32_t intervalMs) {
  SoundAnalysis a;
  const SampleView s(f, bytes, length);
  const std::size_t frames = s.frames();
  const unsigned channels = s.channels();
  if (frames == 0 || f.samplesPerSec == 0) return a;
  a.seconds = static_cast<double>(frames) / f.samplesPerSec;
  a.rate = f.samplesPerSec;
  double peak = 0.0, sum = 0.0, squares = 0.0;
  std::size_t firstHeard = s.samples();
  for (std::size_t i = 0; i < s.samples(); ++i) {
    const float v = s.at(i);
    if (s.extreme(i)) ++a.extremeSamples;
    if (s.notNumber(i)) ++a.notNumbers;
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
    sum += v;
    squares += static_cast<double>(v) * v;
  }
  for (std::size_t i = 0; i < s.samples() && firstHeard == s.samples(); ++i)
    if (std::fabs(s.at(i)) > Thresholds::kHeadLevel * peak) firstHeard = i;
  a.peakDbfs = dbfs(peak);
  const auto [hold, phases] = holdOf(s);
  a.holdFactor = hold;
  a.heldRate = static_cast<std::uint32_t>(f.samplesPerSec / hold);
  a.flatTops = countFlatTops(f, s, peak, hold, phases);
  a.dcOffset = sum / static_cast<double>(s.samples());
  a.rmsDbfs = dbfs(std::sqrt(squares / static_cast<double>(s.samples())));
  a.lowShare = lowShareOf(s, f.samplesPerSec);
  measureLoudness(f, s, a, use, intervalMs);

  // A gun fired in single shots at an interval plays once a shot: no seam.
  if ((use == SlotUse::Loops && intervalMs == 0) || use == SlotUse::LoopsAsEngine) {
    // The seam against the sound's own motion on either side of it: the
    // steps of its last and first 10 ms (their 95th percentile), where it
    // has frames enough.
    a.loops = true;
    const std::size_t side =
        std::min(frames, std::max<std::size_t>(2, std::min<std::size_t>(frames / 2, f.samplesPerSec / 100)));
    a.usualStep = usualStepOf(s, {{frames - side, frames}, {0, side}});
    for (unsigned c = 0; c < channels; ++c)
      a.seamJump = std::max(a.seamJump, step(s.at(c), s.at((frames - 1) * channels + c)));
    const TurnLevels t = turnLevels(f, s);
    if (t.measured) {
      std::vector<double> turn = t.end;
      turn.insert(turn.end(), t.start.begin(), t.start.end());
      a.turnMeasured = true;
      a.quietDbfs = t.quietDbfs;
      a.turnDbfs = *std::min_element(turn.begin(), turn.end());
      const auto below = std::count_if(turn.begin(), turn.end(),
                                       [&](double level) { return t.quietDbfs - level > Thresholds::kSeamDipDb; });
      a.turnDipMs = static_cast<double>(below) * Thresholds::kLevelWindowMs;
    }
  }
  if (use == SlotUse::Once) {
    a.once = true;
    a.headFrames = firstHeard / channels;
    a.headSilenceMs = 1000.0 * static_cast<double>(a.headFrames) / f.samplesPerSec;
    // The step from the silence before an event to its first sample.
    for (unsigned c = 0; c < channels; ++c) a.firstStep = std::max(a.firstStep, std::fabs(static_cast<double>(s.at(c))));
    a.headStep = usualStepOf(s, {{0, std::min(frames, std::max<std::size_t>(2, f.samplesPerSec / 100))}});
    // The step into the silence after it, and its last millisecond.
    for (unsigned c = 0; c < channels; ++c)
      a.lastStep = std::max(a.lastStep, std::fabs(static_cast<double>(s.at((frames - 1) * channels + c))));
    const std::size_t tail = std::min(frames, std::max<std::size_t>(2, f.samplesPerSec / 100));
    a.endStep = usualStepOf(s, {{frames - tail, frames}});
    const auto last = std::min(frames, std::max<std::size_t>(1, static_cast<std::size_t>(
                                                                  f.samplesPerSec * Thresholds::kHardEndMs / 1000.0)));
    for (std::size_t i = (frames - last) * channels; i < s.samples(); ++i)
      a.endPeak = std::max(a.endPeak, std::fabs(static_cast<double>(s.at(i))));
  }
  if (use == SlotUse::LoopsAsEngine) {
    // Frequency = (power + 1) x rate x 0.5: half the file's rate at power 0,
    // its own at power 1 (the afterburner's fixed power).
    a.engine = true;
    a.ownRate = f.samplesPerSec;
    a.lowestRate = static_cast<std::uint32_t>(f.samplesPerSec * 0.5);
    a.highestRate = f.samplesPerSec;
  }
  return a;
}

std::vector<SoundIssue> soundIssues(const SoundAnalysis& a, double bankMedianLevel) {
  std::vector<SoundIssue> out;
  char text[1024];
  auto add = [&](FindingKind kind, bool mendable, std::vector<std::pair<const char*, double>> figures) {
    out.push_back({kind, text, std::move(figures), mendable});
  };
  if (a.notNumbers > 0) {
    std::snprintf(text, sizeof text,
                  "%llu samples are no numbers (NaN, infinite or past +96 dBFS): mixed, they would turn everything "
                  "sounding with them into full-scale bursts, so no back end plays the file; it is damaged: export "
                  "it again from the editor",
                  static_cast<unsigned long long>(a.notNumbers));
    add(FindingKind::NotNumbers, false, {{"notNumbers", static_cast<double>(a.notNumbers)}});
  }
  if (a.extremeSamples >= Thresholds::kExtremeSamples) {
    std::snprintf(text, sizeof text,
                  "%llu samples at full scale (peak %.1f dBFS): recorded too hot or clipped; lower it or record it "
                  "again below full scale",
                  static_cast<unsigned long long>(a.extremeSamples), a.peakDbfs);
    add(FindingKind::Clipping, false, {{"extremeSamples", static_cast<double>(a.extremeSamples)}, {"peakDbfs", a.peakDbfs}});
  }
  if (a.flatTops >= Thresholds::kFlatTops) {
    std::snprintf(text, sizeof text,
                  "%llu flat tops at its peak (%.1f dBFS): it was clipped, then turned down; lowering it further "
                  "cannot mend it: record or export it again below full scale",
                  static_cast<unsigned long long>(a.flatTops), a.peakDbfs);
    add(FindingKind::FlatTops, false, {{"flatTops", static_cast<double>(a.flatTops)}, {"peakDbfs", a.peakDbfs}});
  }
  if (a.holdFactor > 1) {
    const char* made = a.holdFactor == 2 ? "doubled" : a.holdFactor == 3 ? "tripled" : nullptr;
    char how[64];
    if (made == nullptr)
      std::snprintf(how, sizeof how, "held %zu times", a.holdFactor);
    std::snprintf(text, sizeof text,
                  "its samples come in runs of %zu, %s from %u Hz: its images above %.1f kHz are heard as a "
                  "harshness no sound of %u Hz has; make it again from its source at this rate, or give it the rate "
                  "it was made at (sox in.wav -r %u out.wav), which the plug-in's resampler plays without them",
                  a.holdFactor, made != nullptr ? made : how, a.heldRate, a.heldRate / 2000.0, a.heldRate, a.heldRate);
    add(FindingKind::HeldSamples, false, {{"holdFactor", static_cast<double>(a.holdFactor)}, {"heldRate", static_cast<double>(a.heldRate)}});
  }
  if (std::fabs(a.dcOffset) > Thresholds::kDcOffset) {
    // sox's gain -n brings the peak back to where it was, so that taking the
    // offset off moves no crest past it.
    std::snprintf(text, sizeof text,
                  "a DC offset of %+.3f of full scale: it clicks where the sound starts and stops; remove it and "
                  "keep its peak (a DC-offset filter, or sox in.wav out.wav highpass 10 gain -n %.1f)",
                  a.dcOffset, keptPeakDb(a.peakDbfs));
    add(FindingKind::Dc, true, {{"dcOffset", a.dcOffset}});
  }
  const double spread = a.level() - bankMedianLevel;
  if (std::isfinite(bankMedianLevel) && !tools::silentLevel(a.level()) && std::fabs(spread) > Thresholds::kLoudnessSpreadDb) {
    // The gain that brings it to the median, as far as its peak allows (a
    // plain gain keeps the file's rate and format).
    const double wanted = -spread, gain = std::min(wanted, Thresholds::kMendPeakDbfs - a.peakDbfs);
    char method[64];
    std::snprintf(method, sizeof method, "%s", a.loudnessMeasured ? ("LUFS " + loudnessMethodWords(a)).c_str() : "dBFS RMS");
    // What would help where the peak stops a gain.
    char instead[320];
    if (a.lowShare >= Thresholds::kLowShare)
      std::snprintf(instead, sizeof instead,
                    "%.0f %% of its energy is below %.0f Hz, where the ear hears little and its peak is made: take it "
                    "off first (sox in.wav out.wav highpass %.0f), then check it again",
                    100.0 * a.lowShare, Thresholds::kLowHz, Thresholds::kLowHz);
    else
      std::snprintf(instead, sizeof instead,
                    "make it denser instead (a compressor or a limiter in the editor), or bring the rest of the bank "
                    "nearer to it");
    if (wanted > 0 && gain < Thresholds::kLeastGainDb) {
      std::snprintf(text, sizeof text,
                    "%.1f dB quieter than the bank's median (%.1f %s, median %.1f): its peak (%.1f dBFS) leaves no "
                    "room for a gain; %s",
                    std::fabs(spread), a.level(), method, bankMedianLevel, a.peakDbfs, instead);
      add(FindingKind::Loudness, false, {{"level", a.level()}, {"median", bankMedianLevel}, {"gainDb", 0.0}, {"toMedianDb", wanted},
                              {"lowShare", a.lowShare}});
    } else {
      char held[400] = "";
      // Where the gain leaves it as far from the bank as a finding, what
      // would help with the rest.
      if (gain < wanted)
        std::snprintf(held, sizeof held, ", as far as its peak allows (%.0f dBFS): it stays %.1f dB quieter%s%s",
                      Thresholds::kMendPeakDbfs, wanted - gain,
                      wanted - gain > Thresholds::kLoudnessSpreadDb ? "; for the rest, " : "",
                      wanted - gain > Thresholds::kLoudnessSpreadDb ? instead : "");
      std::snprintf(text, sizeof text,
                    "%.1f dB %s than the bank's median (%.1f %s, median %.1f): bring it nearer the rest, a gain of "
                    "%+.1f dB (sox in.wav out.wav gain %.1f)%s",
                    std::fabs(spread), spread > 0 ? "louder" : "quieter", a.level(), method, bankMedianLevel, gain,
                    gain, held);
      add(FindingKind::Loudness, true, {{"level", a.level()}, {"median", bankMedianLevel}, {"gainDb", gain}, {"toMedianDb", wanted}});
    }
  }
  if (a.loops && a.seamJump > Thresholds::kSeamFloor && a.seamJump > Thresholds::kSeamRatio * a.usualStep) {
    std::snprintf(text, sizeof text,
                  "clicks where it loops: a jump of %.2f of full scale, %s; end and start it at a zero crossing, or "
                  "cross-fade the loop",
                  a.seamJump, againstUsual(a.seamJump, a.usualStep, "out of silence").c_str());
    add(FindingKind::SeamJump, true, {{"seamJump", a.seamJump}, {"usualStep", a.usualStep}});
  }
  if (a.turnMeasured && a.turnDip() > Thresholds::kSeamDipDb) {
    std::snprintf(text, sizeof text,
                  "dips %.0f dB where it loops, for %.0f ms at every turn (%.1f dBFS against its quiet %.1f): its end "
                  "fades out and its start fades in; take the fades off, or cross-fade the loop's tail into its head",
                  a.turnDip(), a.turnDipMs, a.turnDbfs, a.quietDbfs);
    add(FindingKind::SeamDip, true, {{"dipDb", a.turnDip()}, {"dipMs", a.turnDipMs}, {"turnDbfs", a.turnDbfs},
                           {"quietDbfs", a.quietDbfs}});
  }
  if (a.once && a.firstStep > Thresholds::kHardStart && a.firstStep > Thresholds::kHardStartRatio * a.headStep) {
    std::snprintf(text, sizeof text,
                  "starts hard: its first sample is a step of %.3f of full scale out of silence, %s; it clicks at "
                  "every event: give it a fade-in of a few milliseconds (sox in.wav out.wav fade t 0.005)",
                  a.firstStep, againstUsual(a.firstStep, a.headStep, "where it does not move after").c_str());
    add(FindingKind::HardStart, true, {{"firstStep", a.firstStep}, {"headStep", a.headStep}});
  }
  if (a.once && (a.endPeak > Thresholds::kHardEndLevel ||
                 (a.lastStep > Thresholds::kHardStart && a.lastStep > Thresholds::kHardStartRatio * a.endStep))) {
    char how[160];
    if (a.endPeak > Thresholds::kHardEndLevel && !(a.lastStep > Thresholds::kHardStartRatio * a.endStep))
      std::snprintf(how, sizeof how, "it is cut off while loud, %.2f of full scale in its last millisecond",
                    a.endPeak);
    else
      std::snprintf(how, sizeof how, "its last sample is a step of %.3f of full scale into silence, %s", a.lastStep,
                    againstUsual(a.lastStep, a.endStep, "where it does not move before").c_str());
    std::snprintf(text, sizeof text,
                  "ends hard: %s; it clicks at every event's end: give it a fade-out of %.0f ms (sox in.wav out.wav "
                  "fade h 0 -0 0.005)",
                  how, 5.0);
    add(FindingKind::HardEnd, true, {{"lastStep", a.lastStep}, {"endStep", a.endStep}, {"endPeak", a.endPeak}});
  }
  if (a.once && a.headSilenceMs > Thresholds::kHeadSilenceMs) {
    // Cut where the mend cuts, 5 ms before its first sound, kept as a fade-in.
    const auto fade = static_cast<std::size_t>(std::max(1L, std::lround(5.0 * a.rate / 1000.0)));
    std::snprintf(text, sizeof text,
                  "starts %.0f ms late: silence (40 dB under its peak) at its head delays the event; trim it to 5 ms before "
                  "its first sound, kept as a fade-in (sox in.wav out.wav trim %zus fade t 0.005)",
                  a.headSilenceMs, a.headFrames > fade ? a.headFrames - fade : 0);
    add(FindingKind::LateHead, true, {{"headSilenceMs", a.headSilenceMs}});
  }
  return out;
}

std::vector<std::string> soundFindings(const std::string& file, const SoundAnalysis& a, double bankMedianLevel) {
  std::vector<std::string> out;
  for (const SoundIssue& issue : soundIssues(a, bankMedianLevel)) out.push_back(file + ": " + issue.text);
  return out;
}

}  // namespace kosound::analysis
