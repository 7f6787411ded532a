// The measures of a sound (see the header).
#include "tools/analysis/sound_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <numeric>
#include <set>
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
  out.haveIntegrated =
      ebur128_loudness_global(state, &out.integrated) == EBUR128_SUCCESS && std::isfinite(out.integrated);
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
  if (length >= window && !(intervalMs > 0 && use != SlotUse::Once)) {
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
      // Restarted at every interval, cut off by the next shot (a shot longer
      // than its interval is heard for its interval only).
      const std::size_t every = std::max<std::size_t>(
          1, static_cast<std::size_t>(static_cast<double>(f.samplesPerSec) * intervalMs / 1000.0));
      // Three shots at least, and no more than 30 s of them.
      const std::size_t most = static_cast<std::size_t>(f.samplesPerSec) * 30;
      if (!meter(
              channels, f.samplesPerSec, std::min(most, std::max(played, 3 * every)),
              [&](std::size_t i, float* out) { plain(i % every, out); }, m))
        return;
      a.loudnessMethod = LoudnessMethod::AtInterval;
      a.intervalMs = intervalMs;
      a.loudnessLufs = m.haveIntegrated ? m.integrated : kSilentDbfs;
    } else {
      if (!meter(
              channels, f.samplesPerSec, played, [&](std::size_t i, float* out) { plain(i % length, out); }, m))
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
      for (unsigned c = 0; c < channels; ++c)
        steps.push_back(step(s.at(i * channels + c), s.at((i - 1) * channels + c)));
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

// One channel of a view looked at every stride frames from its own phase
// (the channels of a file may be held at different phases), as a sequence.
struct ChannelWalk {
  const SampleView& view;
  unsigned channel;
  std::size_t phase, stride, length;
  ChannelWalk(const SampleView& v, unsigned c, std::size_t p, std::size_t n)
      : view(v), channel(c), phase(p), stride(n), length(v.frames() > p ? (v.frames() - p + n - 1) / n : 0) {}
  std::size_t sample(std::size_t k) const { return (phase + k * stride) * view.channels() + channel; }
  double operator[](std::size_t k) const { return static_cast<double>(view.at(sample(k))); }
};

// The steps a sound's samples take, of full scale: its format's, or
// coarser where every sample is a multiple of a larger one (an 8-bit
// recording stored as 16 bits moves in steps of 256).
double ownStep(const WaveFormat& f, const SampleView& view) {
  if (f.bitsPerSample == 8) return 1.0 / 128;
  if (f.bitsPerSample != 16) return 1.0 / 32768;
  unsigned common = 0;
  for (std::size_t i = 0; i < view.samples() && common != 1; ++i)
    common = std::gcd(common, static_cast<unsigned>(std::lround(std::fabs(view.at(i)) * 32768.0)));
  return common == 0 ? 1.0 / 32768 : std::min(common, 256u) / 32768.0;
}

// How far apart the samples of a flattened crest may stand once an editor
// has turned it down with dither (see Thresholds): in the sound's own
// steps, three of 16 bits, one of 8.
struct StepScale {
  double step, tolerance;
  bool coarse;  // 8 bits, or fewer stored as 16
};
StepScale stepScale(const WaveFormat& f, const SampleView& view) {
  const double step = ownStep(f, view);
  const bool coarse = step >= 1.0 / 128 - 1e-12;
  return {step, step * (coarse ? Thresholds::kFlatTopSteps8 : Thresholds::kFlatTopSteps16), coarse};
}

// Whether the wave meets the samples from..to (at a crest, of sign sgn) as
// a cut, not as a rounded crest: extended from its three samples before, or
// from its three after, as the parabola they lie on, it goes beyond them
// by kPeakCut of its own step there. A crest rounds over on that parabola
// (a tone of 10 samples a cycle or more stays within a third of its step);
// a clip cuts it off.
bool cutOff(const ChannelWalk& w, std::size_t from, std::size_t to, double sgn, double step) {
  if (from < 3 || to + 3 >= w.length) return false;
  // Beyond what the rounding of its samples to the sound's steps could put
  // the parabola (3 a - 3 b + c: up to 3.5 steps, 2 as a rule).
  auto beyond = [&](double a, double b, double c, double at) {
    const double own = std::fabs(a - b);
    return own > 0 && sgn * (3 * a - 3 * b + c - at) > Thresholds::kPeakCut * own + 2.0 * step;
  };
  return beyond(w[from - 1], w[from - 2], w[from - 3], w[from]) || beyond(w[to + 1], w[to + 2], w[to + 3], w[to]);
}

// How often a sound's wave rises through each level on one side (of its
// peak, in fine bins): the crests that reach that level.
class Crossings {
 public:
  static constexpr std::size_t kBins = 1024;
  explicit Crossings(double peak) : peak_(peak), rises_(kBins + 1, 0) {}
  // The wave from a to b (of the side's sign): a rise through every level between.
  void add(double a, double b) {
    if (!(b > a) || !(b > 0) || !(peak_ > 0)) return;
    const std::size_t from = a < 0 ? 0 : bin(a) + 1, to = bin(b);
    if (from > to) return;
    ++rises_[from];
    --rises_[to + 1];
  }
  void settle() {
    for (std::size_t k = 1; k <= kBins; ++k) rises_[k] += rises_[k - 1];
  }
  std::int64_t at(double level) const { return rises_[bin(level)]; }

 private:
  std::size_t bin(double v) const {
    return std::min<std::size_t>(kBins - 1, static_cast<std::size_t>(std::max(0.0, v / peak_) * (kBins - 1)));
  }
  double peak_;
  std::vector<std::int64_t> rises_;
};

// Of levels found (each the level of a flattened crest), the most that
// stand within 10 % below one of them where they pile up (see Thresholds):
// more than twice as many as in the next 10 % below, and, where the
// sound's steps are coarse, a share of the crests that reach so high. A
// clip flattens crests at one level; the crests a recording's own motion,
// or the format's steps, happen to leave level thin out upwards as its
// crests do, and are a few of many.
struct FlatTop {
  double level;
  std::uint64_t count;  // its length in runs of the shortest
  bool operator<(const FlatTop& o) const { return level < o.level; }
};
std::uint64_t pileUp(std::vector<FlatTop> found, const Crossings& crests, bool coarse) {
  std::sort(found.begin(), found.end());
  std::vector<std::uint64_t> upTo(found.size() + 1, 0);  // counts before each
  for (std::size_t k = 0; k < found.size(); ++k) upTo[k + 1] = upTo[k] + found[k].count;
  std::uint64_t most = 0;
  for (std::size_t to = 0, from = 0, under = 0; to < found.size(); ++to) {
    const double floor = Thresholds::kFlatTopLevel * found[to].level;
    while (found[from].level < floor) ++from;
    while (found[under].level < Thresholds::kFlatTopLevel * floor) ++under;
    const std::uint64_t band = upTo[to + 1] - upTo[from], below = upTo[from] - upTo[under];
    const double least = coarse ? Thresholds::kFlatTopShareCoarse : Thresholds::kFlatTopShare;
    const bool share = static_cast<double>(band) >= least * static_cast<double>(crests.at(floor));
    if (band > 2 * below && share) most = std::max(most, band);
  }
  return most;
}

// Samples at a sound's own peak where a clip left them (see Thresholds):
// for each sign whose extreme stands below full scale, the samples within a
// dither's reach of it in stretches the wave meets as a cut, where its
// most held level there holds three times as many samples as the levels
// just below do on average, and a quarter of the samples there are cut.
std::uint64_t countPeakSamples(const StepScale& scale, const SampleView& view, double peak, std::size_t stride,
                               const std::vector<std::size_t>& phases) {
  // A dither of a step each way spreads a level over three of them.
  const auto reach = static_cast<std::size_t>(std::lround(std::max(scale.tolerance, 2 * scale.step) / scale.step));
  std::uint64_t total = 0;
  for (const double sgn : {1.0, -1.0}) {
    double top = 0.0;
    for (std::size_t i = 0; i < view.samples(); ++i) top = std::max(top, sgn * static_cast<double>(view.at(i)));
    bool atFullScale = false;
    for (std::size_t i = 0; i < view.samples() && !atFullScale; ++i)
      atFullScale = sgn * view.at(i) >= top && view.extreme(i);
    if (!(top > 0.0) || atFullScale || peak < Thresholds::kFewestLevels * scale.step) continue;
    // Levels counted down from the top, in the sound's steps.
    auto levelOf = [&](double v) { return static_cast<std::size_t>(std::lround((top - v) / scale.step)); };
    std::vector<std::uint64_t> held(4 * reach + 1, 0);
    std::uint64_t cut = 0, near = 0;
    // A loop made of one short cycle repeated, or a tone, touches its peak
    // the same few ways every cycle: a clip's samples there are met each
    // its own way, most of them.
    std::set<std::pair<double, double>> approaches;
    std::size_t stretches = 0;
    for (unsigned c = 0; c < view.channels(); ++c) {
      const ChannelWalk w(view, c, c < phases.size() ? phases[c] : 0, stride);
      for (std::size_t k = 0; k < w.length;) {
        if (levelOf(sgn * w[k]) >= held.size() || sgn * w[k] > top) {
          ++k;
          continue;
        }
        // A stretch within the band below: the samples at the peak in it,
        // and those a clip's jitter or a dither left a little under it.
        std::size_t j = k, at = 0;
        for (; j < w.length && sgn * w[j] <= top && levelOf(sgn * w[j]) < held.size(); ++j) {
          const std::size_t level = levelOf(sgn * w[j]);
          ++held[level];
          if (level <= reach) ++at;
        }
        near += at;
        // Met by a jump across the whole wave, it is a square's flat, not a cut.
        const bool jump = (k > 0 && std::fabs(w[k] - w[k - 1]) > Thresholds::kFlatTopSteepest * top) ||
                          (j < w.length && std::fabs(w[j] - w[j - 1]) > Thresholds::kFlatTopSteepest * top);
        if (at > 0 && !jump && cutOff(w, k, j - 1, sgn, scale.step)) {
          cut += at;
          ++stretches;
          if (k >= 2) approaches.emplace(w[k - 1], w[k - 2]);
        }
        k = j;
      }
    }
    const std::uint64_t modal = *std::max_element(held.begin(), held.begin() + static_cast<long>(reach) + 1);
    std::uint64_t under = 0;
    for (std::size_t level = reach + 1; level < held.size(); ++level) under += held[level];
    const double usual = static_cast<double>(under) / static_cast<double>(held.size() - reach - 1);
    // Three times the usual, and more than chance at the usual rate would
    // pile there once in thousands of sounds.
    const double chance = usual + 4.0 * std::sqrt(usual) + 2.0;
    if (cut >= 2 * Thresholds::kExtremeSamples && approaches.size() >= Thresholds::kExtremeSamples &&
        4 * approaches.size() >= stretches && modal >= Thresholds::kExtremeSamples && 4 * cut >= near &&
        static_cast<double>(modal) > Thresholds::kPeakPileUp * usual && static_cast<double>(modal) > chance)
      total += cut;
  }
  return total;
}

// Crests flattened below full scale (see Thresholds): runs of samples in a
// channel that lie level within a few of the sound's steps, or on a line
// tilted as a filter tilts them since, at a crest, met and left by the
// wave steeply and not as a rounded crest; counted where they pile up at
// one level. A sound held in runs of N is looked at every N frames, as it was
// made.
constexpr std::size_t kFlatTopNeighbourhood = 8;  // frames either side of a run

std::uint64_t countFlatTops(const WaveFormat& f, const StepScale& scale, const SampleView& view, double peak,
                            std::size_t stride, const std::vector<std::size_t>& phases) {
  const double tolerance = scale.tolerance;
  // Against the sound's own peak, so that a gain moves no crest in or out.
  const double least = std::max(Thresholds::kFlatTopStep * peak, 2 * scale.step);
  const std::size_t shortest = scale.coarse ? 3 : 2;  // 8 bits round a slow crest to equal samples
  const double floor = Thresholds::kFlatTopLowest * peak;
  if (peak < Thresholds::kFewestLevels * scale.step) return 0;
  // The most a high-pass filter tilts a flattened crest a frame, of its level.
  const double tiltMost = Thresholds::kFlatTopTiltPerSecond * static_cast<double>(stride) /
                          static_cast<double>(std::max<std::uint32_t>(1, f.samplesPerSec));
  std::vector<FlatTop> levels[2], pairs[2];  // of the runs found, by sign
  Crossings crests[2] = {Crossings(peak), Crossings(peak)};
  for (unsigned c = 0; c < view.channels(); ++c) {
    const ChannelWalk w(view, c, c < phases.size() ? phases[c] : 0, stride);
    const std::size_t frames = w.length;
    for (std::size_t k = 1; k < frames; ++k) {
      crests[0].add(w[k - 1], w[k]);
      crests[1].add(-w[k - 1], -w[k]);
    }
    // The steepest step of the channel within a few frames of a run, outside it.
    auto steepestNear = [&](std::size_t from, std::size_t to) {
      double steepest = 0.0;
      const std::size_t a = from > kFlatTopNeighbourhood ? from - kFlatTopNeighbourhood : 1;
      const std::size_t b = std::min(frames - 1, to + kFlatTopNeighbourhood);
      for (std::size_t k = a; k <= b; ++k)
        if (k <= from || k > to) steepest = std::max(steepest, std::fabs(w[k] - w[k - 1]));
      return steepest;
    };
    std::size_t i = 1;
    while (i + 1 < frames) {
      // The longest run from i that is level (its samples within the
      // tolerance of each other) or on one line (each within the tolerance
      // of a line through the first: a swinging door). The next run starts
      // where this one ends: a corner belongs to both.
      double low = -HUGE_VAL, high = HUGE_VAL;  // the slopes still open
      double lowest = w[i], highest = w[i];
      bool flat = true, straight = true;
      std::size_t j = i;
      while (j + 1 < frames) {
        const double v = w[j + 1];
        const bool stillFlat = flat && std::max(highest, v) - std::min(lowest, v) <= tolerance;
        const double k = static_cast<double>(j + 1 - i), d = v - w[i];
        const double l = std::max(low, (d - tolerance) / k), h = std::min(high, (d + tolerance) / k);
        const bool stillStraight = straight && l <= h;
        if (!stillFlat && !stillStraight) break;
        flat = stillFlat;
        straight = stillStraight;
        high = h;
        low = l;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
        ++j;
      }
      const std::size_t length = j + 1 - i;
      double top = w[i];
      bool extreme = false;
      for (std::size_t k = i; k <= j; ++k) {
        if (std::fabs(w[k]) > std::fabs(top)) top = w[k];
        extreme |= view.extreme(w.sample(k));
      }
      const double sgn = top < 0 ? -1.0 : 1.0;
      if (length >= shortest && j + 1 < frames && std::fabs(top) >= floor && !extreme) {
        // Met and left towards the crest's side: rising into a top, falling
        // out of it.
        const double enter = sgn * (w[i] - w[i - 1]), leave = sgn * (w[j] - w[j + 1]);
        // Approached and left as steeply as the wave moves near it (the step
        // into the run or the one before it, and the same after): a crest
        // cut off, not one that rounds over, whose steps shrink into it.
        const double before = i >= 2 ? sgn * (w[i - 1] - w[i - 2]) : enter;
        const double after = j + 2 < frames ? sgn * (w[j + 1] - w[j + 2]) : leave;
        const double in = std::max(enter, before), out = std::max(leave, after);
        const bool met = enter > 0 && leave > 0 && in >= least && out >= least &&
                         std::max(enter, leave) <= Thresholds::kFlatTopSteepest * std::fabs(top);
        const bool abrupt = in >= Thresholds::kFlatTopAbrupt * steepestNear(i, j) &&
                            out >= Thresholds::kFlatTopAbrupt * steepestNear(i, j);
        // Level; or three samples or more on a line (which a crest's curve
        // never is) tilted no more than a high-pass filter tilts a flattened
        // crest; or two samples so tilted, which are a crest's top as often
        // as a clip's, and count only where they are a share of the crests
        // at their level.
        const double tilt = std::fabs(w[j] - w[i]) / static_cast<double>(length - 1);
        const bool tilted = tilt <= tiltMost * std::fabs(top);
        const bool level = flat || (length > shortest && tilted);
        const bool pair = !level && length == 2 && tilted;
        // A rounded crest, rounded once more by the sound's steps, stays
        // within the tolerance of its top for as long as the parabola the
        // wave comes in on allows (and two samples either side of a crest
        // between them stand level). A run the wave meets without slowing,
        // or one longer than that however gently the wave came, was
        // flattened.
        auto span = [&](double into, double prior) {
          const double bend = prior - into;  // the wave's slowing, a frame
          return bend > 0 ? 2.0 * std::sqrt(2.0 * tolerance / bend) + 2.0 : HUGE_VAL;
        };
        const double longest = std::max(span(enter, before), span(leave, after));
        const bool slows = longest != HUGE_VAL;
        const bool outlasts = slows && static_cast<double>(length) > longest;
        if ((level || pair) && met &&
            ((abrupt && (!slows || outlasts || cutOff(w, i, j, sgn, scale.step))) || (level && outlasts)))
          (level ? levels : pairs)[sgn > 0 ? 0 : 1].push_back({std::fabs(top), length / shortest});
      }
      i = std::max(i + 1, j);
    }
  }
  crests[0].settle();
  crests[1].settle();
  std::uint64_t runs = 0;
  for (int side = 0; side < 2; ++side) {
    std::vector<FlatTop> all = levels[side];
    all.insert(all.end(), pairs[side].begin(), pairs[side].end());
    runs += std::max(pileUp(std::move(levels[side]), crests[side], scale.coarse),
                     pairs[side].empty() ? 0 : pileUp(std::move(all), crests[side], true));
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
    for (unsigned c = 0; c < channels; ++c)
      heard[k] = heard[k] || std::fabs(s.at(k * channels + c)) > Thresholds::kHeadLevel;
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

// The most a sox line may bring a sample to: full scale less the dither sox
// adds when it writes (a step each way) and a step to spare.
double soxCeiling(const SoundAnalysis& a) { return 1.0 - 3.0 / (a.storedBits == 8 ? 128.0 : 32768.0); }

// The gain, in dB to a tenth and rounded down, that keeps a sound whose
// crests reach `reach` within the ceiling; 0 where they stand within it.
double keepingGainDb(const SoundAnalysis& a, double reach) {
  if (!(reach > soxCeiling(a))) return 0.0;
  return std::floor(200.0 * std::log10(soxCeiling(a) / reach)) / 10.0;
}

// The sox effects that take a sound's offset off, computed on it: a shift
// by the mean, after the gain that keeps every shifted crest within what
// the format holds (a high-pass filter, which also takes the offset off,
// overshoots and clips, and tilts a flattened crest out of sight).
std::string dcEffects(const SoundAnalysis& a) {
  const double reach = std::max(a.highest - a.dcOffset, a.dcOffset - a.lowest);
  const double gainDb = keepingGainDb(a, reach);
  char text[96];
  if (gainDb < 0)
    std::snprintf(text, sizeof text, "vol %.1f dB dcshift %+.4f", gainDb, -a.dcOffset * std::pow(10.0, gainDb / 20.0));
  else
    std::snprintf(text, sizeof text, "dcshift %+.4f", -a.dcOffset);
  return text;
}

// The sox effects of a loudness gain, computed on the sound so that they
// make no new finding: where the gain would raise a small offset into a
// finding, the offset is taken off first (and the gain held to the peak
// that leaves); where it would raise a one-time sound's first or last
// sample into a click, a 5 ms fade follows. The gain itself in gainDb.
std::string gainEffects(const SoundAnalysis& a, double wantedDb, double& gainDb) {
  gainDb = std::min(wantedDb, Thresholds::kMendPeakDbfs - a.peakDbfs);
  if (!(gainDb > 0)) {
    char text[32];
    std::snprintf(text, sizeof text, "gain %.1f", gainDb);
    return text;
  }
  std::string effects;
  double offset = 0.0;
  if (std::fabs(a.dcOffset) <= Thresholds::kDcOffset &&
      std::fabs(a.dcOffset) * std::pow(10.0, gainDb / 20.0) > Thresholds::kDcOffset) {
    char text[32];
    std::snprintf(text, sizeof text, "dcshift %+.4f ", -a.dcOffset);
    effects = text;
    offset = std::fabs(a.dcOffset);
    const double shifted = std::max(a.highest - a.dcOffset, a.dcOffset - a.lowest);
    gainDb = std::min(wantedDb, Thresholds::kMendPeakDbfs - dbfs(shifted));
  }
  const double g = std::pow(10.0, gainDb / 20.0);
  char text[64];
  std::snprintf(text, sizeof text, "gain %.1f", gainDb);
  effects += text;
  if (a.once) {
    auto hard = [&](double step, double usual) {
      return step * g > Thresholds::kHardStart && step > Thresholds::kHardStartRatio * usual;
    };
    const bool startsHard =
        a.firstStep > Thresholds::kHardStart && a.firstStep > Thresholds::kHardStartRatio * a.headStep;
    const bool endsHard = a.endPeak > Thresholds::kHardEndLevel ||
                          (a.lastStep > Thresholds::kHardStart && a.lastStep > Thresholds::kHardStartRatio * a.endStep);
    const bool fadeIn = !startsHard && hard(a.firstStep + offset, a.headStep);
    const bool fadeOut =
        !endsHard && (hard(a.lastStep + offset, a.endStep) || a.endPeak * g > Thresholds::kHardEndLevel);
    if (fadeIn && fadeOut)
      effects += " fade t 0.005 -0 0.005";
    else if (fadeIn)
      effects += " fade t 0.005";
    else if (fadeOut)
      effects += " fade h 0 -0 0.005";
  }
  return effects;
}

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
// percentile of the loop's middle (see Thresholds).
TurnLevels turnLevels(const WaveFormat& f, const SampleView& s) {
  TurnLevels t;
  const std::size_t frames = s.frames();
  const auto window =
      std::max<std::size_t>(1, static_cast<std::size_t>(f.samplesPerSec * Thresholds::kLevelWindowMs / 1000.0));
  const std::size_t whole = frames / window;  // windows that fit
  if (whole < Thresholds::kSeamDipWindows) return t;
  // 300 ms at each end, or a quarter of a shorter loop.
  const std::size_t turnWindows =
      std::min(static_cast<std::size_t>(Thresholds::kTurnMs / Thresholds::kLevelWindowMs), whole / 4);
  // From the start: the first windows are the turn's; from the end, the last.
  std::vector<double> all;
  for (std::size_t k = 0; k < whole - turnWindows; ++k) {
    const double level = windowDbfs(s, k * window, (k + 1) * window);
    (k < turnWindows ? t.start : all).push_back(level);
  }
  for (std::size_t k = turnWindows; k-- > 0;)
    t.end.push_back(windowDbfs(s, frames - (k + 1) * window, frames - k * window));
  // The loop's own middle: clear of the turn, and within its middle half
  // where it has windows enough there, so that a fade in from one end and
  // out to the other (a fly-by) is no part of what the turn is held to.
  const std::size_t from = std::max(turnWindows, whole / 4), to = std::min(whole - turnWindows, whole - whole / 4);
  std::vector<double> middle;
  if (to >= from + Thresholds::kSeamDipMiddleWindows)
    for (std::size_t k = from; k < to; ++k) middle.push_back(all[k - turnWindows]);
  else
    middle.assign(all.begin(), all.end());
  std::sort(middle.begin(), middle.end());
  t.measured = true;
  t.quietDbfs = middle[middle.size() / 10];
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
    a.highest = std::max(a.highest, static_cast<double>(v));
    a.lowest = std::min(a.lowest, static_cast<double>(v));
    sum += v;
    squares += static_cast<double>(v) * v;
  }
  for (std::size_t i = 0; i < s.samples() && firstHeard == s.samples(); ++i)
    if (std::fabs(s.at(i)) > Thresholds::kHeadLevel * peak) firstHeard = i;
  a.peakDbfs = dbfs(peak);
  const auto [hold, phases] = holdOf(s);
  a.holdFactor = hold;
  a.heldRate = static_cast<std::uint32_t>(f.samplesPerSec / hold);
  const StepScale scale = stepScale(f, s);
  a.stepBits = static_cast<unsigned>(std::lround(std::log2(2.0 / scale.step)));
  a.storedBits = f.bitsPerSample;
  a.peakSteps = static_cast<std::uint32_t>(std::lround(peak / scale.step));
  a.flatTops = countFlatTops(f, scale, s, peak, hold, phases);
  a.peakSamples = countPeakSamples(scale, s, peak, hold, phases);
  a.dcOffset = sum / static_cast<double>(s.samples());
  a.rmsDbfs = dbfs(std::sqrt(squares / static_cast<double>(s.samples())));
  a.lowShare = lowShareOf(s, f.samplesPerSec);
  measureLoudness(f, s, a, use, intervalMs);

  // A gun fired in single shots at an interval plays once a shot: no seam.
  if (((use == SlotUse::Loops || use == SlotUse::LoopsAsGun) && intervalMs == 0) || use == SlotUse::LoopsAsEngine) {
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
      // A window of silence at the turn is a pause the sound makes (a horn
      // that sounds, then rests), not a fade: the turn is heard in the rest.
      std::vector<double> turn;
      for (const std::vector<double>* side : {&t.end, &t.start})
        for (const double level : *side)
          if (level >= Thresholds::kPauseDbfs) turn.push_back(level);
      a.turnMeasured = true;
      a.quietDbfs = t.quietDbfs;
      a.turnDbfs = turn.empty() ? t.quietDbfs : *std::min_element(turn.begin(), turn.end());
      const auto below = std::count_if(turn.begin(), turn.end(),
                                       [&](double level) { return t.quietDbfs - level > Thresholds::kSeamDipDb; });
      a.turnDipMs = static_cast<double>(below) * Thresholds::kLevelWindowMs;
      a.turnIsRhythm =
          use == SlotUse::LoopsAsGun && a.seconds * 1000.0 < Thresholds::kGunDipWindows * Thresholds::kLevelWindowMs;
    }
  }
  // A timed gun's shot restarted by the next before it ends.
  const std::size_t every = static_cast<std::size_t>(static_cast<double>(f.samplesPerSec) * intervalMs / 1000.0);
  if (use != SlotUse::Once && intervalMs > 0 && every >= 2 && frames > every) {
    a.shotCut = true;
    a.cutFrame = every;
    a.intervalMs = intervalMs;
    for (unsigned c = 0; c < channels; ++c)
      a.cutStep = std::max(a.cutStep, step(s.at((every - 1) * channels + c), s.at(c)));
    const std::size_t side = std::min(every, std::max<std::size_t>(2, f.samplesPerSec / 100));
    a.cutUsual = usualStepOf(s, {{every - side, every}});
    const auto last = std::min(
        every, std::max<std::size_t>(1, static_cast<std::size_t>(f.samplesPerSec * Thresholds::kHardEndMs / 1000.0)));
    for (std::size_t i = (every - last) * channels; i < every * channels; ++i)
      a.cutPeak = std::max(a.cutPeak, std::fabs(static_cast<double>(s.at(i))));
  }
  if (use == SlotUse::Once) {
    a.once = true;
    a.headFrames = firstHeard / channels;
    a.headSilenceMs = 1000.0 * static_cast<double>(a.headFrames) / f.samplesPerSec;
    // The step from the silence before an event to its first sample.
    for (unsigned c = 0; c < channels; ++c)
      a.firstStep = std::max(a.firstStep, std::fabs(static_cast<double>(s.at(c))));
    a.headStep = usualStepOf(s, {{0, std::min(frames, std::max<std::size_t>(2, f.samplesPerSec / 100))}});
    // The step into the silence after it, and its last millisecond.
    for (unsigned c = 0; c < channels; ++c)
      a.lastStep = std::max(a.lastStep, std::fabs(static_cast<double>(s.at((frames - 1) * channels + c))));
    const std::size_t tail = std::min(frames, std::max<std::size_t>(2, f.samplesPerSec / 100));
    a.endStep = usualStepOf(s, {{frames - tail, frames}});
    const auto last = std::min(
        frames, std::max<std::size_t>(1, static_cast<std::size_t>(f.samplesPerSec * Thresholds::kHardEndMs / 1000.0)));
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

namespace {

using Figures = std::vector<std::pair<const char*, double>>;

void addIssue(std::vector<SoundIssue>& out, FindingKind kind, bool mendable, const char* text, Figures figures) {
  out.push_back({kind, text, std::move(figures), mendable});
}

// The findings, a function a kind, each said in its words and figures.
void notNumbersIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.notNumbers > 0) {
    std::snprintf(text, sizeof text,
                  "%llu samples are no numbers (NaN, infinite or past +96 dBFS): mixed, they would turn everything "
                  "sounding with them into full-scale bursts, so no back end plays the file; it is damaged: export "
                  "it again from the editor",
                  static_cast<unsigned long long>(a.notNumbers));
    addIssue(out, FindingKind::NotNumbers, false, text, {{"notNumbers", static_cast<double>(a.notNumbers)}});
  }
}

void clippingIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  const bool clipped = a.extremeSamples >= Thresholds::kExtremeSamples;
  if (clipped) {
    // Cut off below full scale too (the other sign's clip, or a second
    // one), said with it: the clip is one fact of the recording.
    char also[128] = "";
    if (a.flatTops >= Thresholds::kFlatTops && a.peakSamples > 0)
      std::snprintf(also, sizeof also, ", and %llu flat tops and %llu samples cut off at one level below it",
                    static_cast<unsigned long long>(a.flatTops), static_cast<unsigned long long>(a.peakSamples));
    else if (a.flatTops >= Thresholds::kFlatTops)
      std::snprintf(also, sizeof also, ", and %llu flat tops below it", static_cast<unsigned long long>(a.flatTops));
    else if (a.peakSamples > 0)
      std::snprintf(also, sizeof also, ", and %llu samples cut off at one level below it",
                    static_cast<unsigned long long>(a.peakSamples));
    std::snprintf(text, sizeof text,
                  "%llu samples at full scale (peak %.1f dBFS)%s: recorded too hot or clipped; lowering it keeps its "
                  "crests cut off: record or export it again below full scale",
                  static_cast<unsigned long long>(a.extremeSamples), a.peakDbfs, also);
    addIssue(out, FindingKind::Clipping, false, text,
             {{"extremeSamples", static_cast<double>(a.extremeSamples)},
              {"peakDbfs", a.peakDbfs},
              {"flatTops", static_cast<double>(a.flatTops)},
              {"peakSamples", static_cast<double>(a.peakSamples)}});
  }
}

void flatTopsIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  const bool clipped = a.extremeSamples >= Thresholds::kExtremeSamples;
  if (!clipped && (a.flatTops >= Thresholds::kFlatTops || a.peakSamples > 0)) {
    // What a clip left: its crests flat, or its samples cut off at one level.
    char left[160];
    if (a.flatTops >= Thresholds::kFlatTops && a.peakSamples > 0)
      std::snprintf(left, sizeof left, "%llu flat tops at its peak (%.1f dBFS), and %llu samples cut off at one level",
                    static_cast<unsigned long long>(a.flatTops), a.peakDbfs,
                    static_cast<unsigned long long>(a.peakSamples));
    else if (a.flatTops >= Thresholds::kFlatTops)
      std::snprintf(left, sizeof left, "%llu flat tops at its peak (%.1f dBFS)",
                    static_cast<unsigned long long>(a.flatTops), a.peakDbfs);
    else
      std::snprintf(left, sizeof left, "%llu samples cut off at one level at its peak (%.1f dBFS)",
                    static_cast<unsigned long long>(a.peakSamples), a.peakDbfs);
    std::snprintf(text, sizeof text,
                  "%s: it was clipped, then turned down; lowering it further cannot mend it: record or export it "
                  "again below full scale",
                  left);
    addIssue(out, FindingKind::FlatTops, false, text,
             {{"flatTops", static_cast<double>(a.flatTops)},
              {"peakSamples", static_cast<double>(a.peakSamples)},
              {"peakDbfs", a.peakDbfs}});
  }
}

void heldSamplesIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.holdFactor > 1) {
    const char* made = a.holdFactor == 2 ? "doubled" : a.holdFactor == 3 ? "tripled" : nullptr;
    char how[64];
    if (made == nullptr) std::snprintf(how, sizeof how, "held %zu times", a.holdFactor);
    std::snprintf(text, sizeof text,
                  "its samples come in runs of %zu, %s from %u Hz: its images above %.1f kHz are heard as a "
                  "harshness no sound of %u Hz has; make it again from its source at this rate, or give it the rate "
                  "it was made at (sox in.wav -r %u out.wav), which the plug-in's resampler plays without them",
                  a.holdFactor, made != nullptr ? made : how, a.heldRate, a.heldRate / 2000.0, a.heldRate, a.heldRate);
    addIssue(out, FindingKind::HeldSamples, false, text,
             {{"holdFactor", static_cast<double>(a.holdFactor)}, {"heldRate", static_cast<double>(a.heldRate)}});
  }
}

void dcIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (std::fabs(a.dcOffset) > Thresholds::kDcOffset) {
    std::snprintf(text, sizeof text,
                  "a DC offset of %+.3f of full scale: it clicks where the sound starts and stops; take it off (an "
                  "editor's DC-offset removal, or sox in.wav out.wav %s)",
                  a.dcOffset, dcEffects(a).c_str());
    addIssue(out, FindingKind::Dc, true, text, {{"dcOffset", a.dcOffset}});
  }
}

void loudnessIssue(const SoundAnalysis& a, double bankMedianLevel, std::vector<SoundIssue>& out) {
  char text[1024];
  const double spread = a.level() - bankMedianLevel;
  if (std::isfinite(bankMedianLevel) && !tools::silentLevel(a.level()) &&
      std::fabs(spread) > Thresholds::kLoudnessSpreadDb) {
    // The gain that brings it to the median, as far as its peak allows (a
    // plain gain keeps the file's rate and format).
    const double wanted = -spread;
    double gain = 0.0;
    const std::string effects = gainEffects(a, wanted, gain);
    char method[64];
    std::snprintf(method, sizeof method, "%s",
                  a.loudnessMeasured ? ("LUFS " + loudnessMethodWords(a)).c_str() : "dBFS RMS");
    // What would help where the peak stops a gain.
    char instead[320];
    if (a.extremeSamples >= Thresholds::kExtremeSamples || a.flatTops >= Thresholds::kFlatTops || a.peakSamples > 0)
      // A filter would tilt its flattened crests out of the count, not mend them.
      std::snprintf(instead, sizeof instead,
                    "its peak is a clip's: record or export it again below full scale, then check it again");
    else if (a.lowShare >= Thresholds::kLowShare)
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
      addIssue(out, FindingKind::Loudness, false, text,
               {{"level", a.level()},
                {"median", bankMedianLevel},
                {"gainDb", 0.0},
                {"toMedianDb", wanted},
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
                    "%+.1f dB (sox in.wav out.wav %s)%s",
                    std::fabs(spread), spread > 0 ? "louder" : "quieter", a.level(), method, bankMedianLevel, gain,
                    effects.c_str(), held);
      addIssue(out, FindingKind::Loudness, true, text,
               {{"level", a.level()}, {"median", bankMedianLevel}, {"gainDb", gain}, {"toMedianDb", wanted}});
    }
  }
}

void seamJumpIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.loops && a.seamJump > Thresholds::kSeamFloor && a.seamJump > Thresholds::kSeamRatio * a.usualStep) {
    std::snprintf(text, sizeof text,
                  "clicks where it loops: a jump of %.2f of full scale, %s; end and start it at a zero crossing, or "
                  "cross-fade the loop",
                  a.seamJump, againstUsual(a.seamJump, a.usualStep, "out of silence").c_str());
    addIssue(out, FindingKind::SeamJump, true, text, {{"seamJump", a.seamJump}, {"usualStep", a.usualStep}});
  }
}

void seamDipIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.turnMeasured && !a.turnIsRhythm && a.turnDip() > Thresholds::kSeamDipDb) {
    std::snprintf(text, sizeof text,
                  "dips %.0f dB where it loops, for %.0f ms at every turn (%.1f dBFS against its quiet %.1f): its end "
                  "fades out and its start fades in; take the fades off, or cross-fade the loop's tail into its head",
                  a.turnDip(), a.turnDipMs, a.turnDbfs, a.quietDbfs);
    addIssue(out, FindingKind::SeamDip, true, text,
             {{"dipDb", a.turnDip()}, {"dipMs", a.turnDipMs}, {"turnDbfs", a.turnDbfs}, {"quietDbfs", a.quietDbfs}});
  }
}

void hardStartIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.once && a.firstStep > Thresholds::kHardStart && a.firstStep > Thresholds::kHardStartRatio * a.headStep) {
    std::snprintf(text, sizeof text,
                  "starts hard: its first sample is a step of %.3f of full scale out of silence, %s; it clicks at "
                  "every event: give it a fade-in of a few milliseconds (sox in.wav out.wav fade t 0.005)",
                  a.firstStep, againstUsual(a.firstStep, a.headStep, "where it does not move after").c_str());
    addIssue(out, FindingKind::HardStart, true, text, {{"firstStep", a.firstStep}, {"headStep", a.headStep}});
  }
}

void hardEndIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.once && (a.endPeak > Thresholds::kHardEndLevel ||
                 (a.lastStep > Thresholds::kHardStart && a.lastStep > Thresholds::kHardStartRatio * a.endStep))) {
    char how[160];
    if (a.endPeak > Thresholds::kHardEndLevel && !(a.lastStep > Thresholds::kHardStartRatio * a.endStep))
      std::snprintf(how, sizeof how, "it is cut off while loud, %.2f of full scale in its last millisecond", a.endPeak);
    else
      std::snprintf(how, sizeof how, "its last sample is a step of %.3f of full scale into silence, %s", a.lastStep,
                    againstUsual(a.lastStep, a.endStep, "where it does not move before").c_str());
    std::snprintf(text, sizeof text,
                  "ends hard: %s; it clicks at every event's end: give it a fade-out of %.0f ms (sox in.wav out.wav "
                  "fade h 0 -0 0.005)",
                  how, 5.0);
    addIssue(out, FindingKind::HardEnd, true, text,
             {{"lastStep", a.lastStep}, {"endStep", a.endStep}, {"endPeak", a.endPeak}});
  }
}

void shotCutIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.shotCut && (a.cutPeak > Thresholds::kHardEndLevel ||
                    (a.cutStep > Thresholds::kHardStart && a.cutStep > Thresholds::kHardStartRatio * a.cutUsual))) {
    char how[200];
    if (a.cutStep > Thresholds::kHardStart && a.cutStep > Thresholds::kHardStartRatio * a.cutUsual)
      std::snprintf(how, sizeof how, "with a step of %.3f of full scale back to its start, %s", a.cutStep,
                    againstUsual(a.cutStep, a.cutUsual, "where it does not move before").c_str());
    else
      std::snprintf(how, sizeof how, "while loud, %.2f of full scale in its last millisecond there", a.cutPeak);
    std::snprintf(text, sizeof text,
                  "ends hard at every shot: its %.0f ms shot is restarted by the next at its %u ms interval, %s; "
                  "it clicks at every shot: end it within its interval, with a fade-out (sox in.wav out.wav trim 0 "
                  "%zus fade h 0 -0 0.005)",
                  1000.0 * a.seconds, a.intervalMs, how, a.cutFrame);
    addIssue(out, FindingKind::HardEnd, true, text,
             {{"cutStep", a.cutStep},
              {"cutUsual", a.cutUsual},
              {"cutPeak", a.cutPeak},
              {"cutFrame", static_cast<double>(a.cutFrame)}});
  }
}

void lateHeadIssue(const SoundAnalysis& a, std::vector<SoundIssue>& out) {
  char text[1024];
  if (a.once && a.headSilenceMs > Thresholds::kHeadSilenceMs) {
    // Cut where the mend cuts, 5 ms before its first sound, kept as a fade-in.
    const auto fade = static_cast<std::size_t>(std::max(1L, std::lround(5.0 * a.rate / 1000.0)));
    std::snprintf(
        text, sizeof text,
        "starts %.0f ms late: silence (40 dB under its peak) at its head delays the event; trim it to 5 ms before "
        "its first sound, kept as a fade-in (sox in.wav out.wav trim %zus fade t 0.005)",
        a.headSilenceMs, a.headFrames > fade ? a.headFrames - fade : 0);
    addIssue(out, FindingKind::LateHead, true, text, {{"headSilenceMs", a.headSilenceMs}});
  }
}

}  // namespace

std::vector<SoundIssue> soundIssues(const SoundAnalysis& a, double bankMedianLevel) {
  std::vector<SoundIssue> out;
  notNumbersIssue(a, out);
  clippingIssue(a, out);
  flatTopsIssue(a, out);
  heldSamplesIssue(a, out);
  dcIssue(a, out);
  loudnessIssue(a, bankMedianLevel, out);
  seamJumpIssue(a, out);
  seamDipIssue(a, out);
  hardStartIssue(a, out);
  hardEndIssue(a, out);
  shotCutIssue(a, out);
  lateHeadIssue(a, out);
  return out;
}

std::vector<std::string> soundFindings(const std::string& file, const SoundAnalysis& a, double bankMedianLevel) {
  std::vector<std::string> out;
  for (const SoundIssue& issue : soundIssues(a, bankMedianLevel)) out.push_back(file + ": " + issue.text);
  return out;
}

}  // namespace kosound::analysis
