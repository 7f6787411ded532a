// The measures of a sound (see the header).
#include "tools/check/sound_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(KOSOUND_HAVE_EBUR128)
#include <ebur128.h>
#endif

namespace kosound::check {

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

double dbfs(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : -200.0; }

// The difference of two samples: in float, as the measures always were, and
// in double where float overflows (samples near the float's own limit).
double step(float a, float b) {
  const float d = std::fabs(a - b);
  return std::isfinite(d) ? d : std::fabs(static_cast<double>(a) - b);
}

// Loudness by EBU R128, fed 100 ms at a time (the momentary measure's step)
// from the samples where they stand.
void measureLoudness(const WaveFormat& f, const SampleView& s, SoundAnalysis& a) {
#if defined(KOSOUND_HAVE_EBUR128)
  if (f.samplesPerSec < Thresholds::kLoudnessLowestRate) return;
  ebur128_state* state = ebur128_init(s.channels(), f.samplesPerSec, EBUR128_MODE_I | EBUR128_MODE_M);
  if (state == nullptr) return;
  // Loudness tools give a sound shorter than the gate's 400 ms block its
  // momentary maximum, the loudest 400 ms: padded with silence to one block.
  const std::size_t block = std::max<std::size_t>(1, f.samplesPerSec / 10);
  const std::size_t minimum = f.samplesPerSec * 4 / 10;
  const std::size_t frames = std::max(s.frames(), minimum);
  std::vector<float> values(block * s.channels());
  double loudest = -HUGE_VAL;
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    for (std::size_t i = 0; i < n * s.channels(); ++i) {
      const std::size_t k = at * s.channels() + i;
      values[i] = k < s.samples() ? s.at(k) : 0.0f;
    }
    ebur128_add_frames_float(state, values.data(), n);
    double momentary = -HUGE_VAL;
    if (at + n >= minimum && ebur128_loudness_momentary(state, &momentary) == EBUR128_SUCCESS)
      loudest = std::max(loudest, momentary);
  }
  double integrated = -HUGE_VAL;
  const bool haveIntegrated = ebur128_loudness_global(state, &integrated) == EBUR128_SUCCESS;
  ebur128_destroy(&state);
  // Integrated where the sound lasts a few of the gate's blocks (1 s), as
  // loudness meters report; the momentary maximum for shorter sounds.
  if (a.seconds >= 1.0 && haveIntegrated && std::isfinite(integrated)) {
    a.integrated = true;
    a.loudnessLufs = integrated;
  } else {
    a.loudnessLufs = std::isfinite(loudest) ? loudest : -200.0;
  }
  a.loudnessMeasured = true;
#else
  (void)f;
  (void)s;
  (void)a;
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
  return b > a ? dbfs(std::sqrt(squares / static_cast<double>(b - a))) : -200.0;
}

// Crests flattened below full scale (see Thresholds): runs of equal samples
// in a channel near the peak, entered and left steeply.
constexpr std::size_t kFlatTopNeighbourhood = 8;  // frames either side of a run

std::uint64_t countFlatTops(const WaveFormat& f, const SampleView& s, double peak) {
  const bool eightBit = f.bitsPerSample == 8;
  const double least = std::max(Thresholds::kFlatTopStep, eightBit ? 2.0 / 128 : 0.0);
  const double most = Thresholds::kFlatTopSteepest * peak;
  const std::size_t shortest = eightBit ? 3 : 2;  // 8 bits round a slow crest to equal samples
  const double level = Thresholds::kFlatTopLevel * peak;
  auto steep = [&](double d) { return d >= least && d <= most; };
  std::uint64_t runs = 0;
  const unsigned channels = s.channels();
  const std::size_t frames = s.frames();
  // The steepest step of a channel within a few frames of a run, outside it.
  auto steepestNear = [&](unsigned c, std::size_t from, std::size_t to) {
    double steepest = 0.0;
    const std::size_t a = from > kFlatTopNeighbourhood ? from - kFlatTopNeighbourhood : 1;
    const std::size_t b = std::min(frames - 1, to + kFlatTopNeighbourhood);
    for (std::size_t k = a; k <= b; ++k)
      if (k <= from || k > to)
        steepest = std::max(steepest, std::fabs(static_cast<double>(s.at(k * channels + c)) - s.at((k - 1) * channels + c)));
    return steepest;
  };
  for (unsigned c = 0; c < channels; ++c) {
    std::size_t i = 1;
    while (i + 1 < frames) {
      const float v = s.at(i * channels + c);
      std::size_t j = i;
      while (j + 1 < frames && s.at((j + 1) * channels + c) == v) ++j;
      if (j + 1 - i >= shortest && j + 1 < frames && std::fabs(v) >= level && !s.extreme(i * channels + c)) {
        auto at = [&](std::size_t k) { return static_cast<double>(s.at(k * channels + c)); };
        const double enter = std::fabs(v - at(i - 1)), leave = std::fabs(v - at(j + 1));
        // Approached and left as steeply as the wave moves near it (the step
        // into the run or the one before it, and the same after): a crest
        // cut off, not one that rounds over, whose steps shrink into it.
        const double before = i >= 2 ? std::fabs(at(i - 1) - at(i - 2)) : enter;
        const double after = j + 2 < frames ? std::fabs(at(j + 2) - at(j + 1)) : leave;
        const double nearby = Thresholds::kFlatTopAbrupt * steepestNear(c, i, j);
        if (steep(enter) && steep(leave) && std::max(enter, before) >= nearby && std::max(leave, after) >= nearby)
          ++runs;
      }
      i = j + 1;
    }
  }
  return runs;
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

bool loudnessByR128() {
#if defined(KOSOUND_HAVE_EBUR128)
  return true;
#else
  return false;
#endif
}

SoundAnalysis analyseSound(const WaveFormat& f, const std::uint8_t* bytes, std::uint32_t length, SlotUse use) {
  SoundAnalysis a;
  const SampleView s(f, bytes, length);
  const std::size_t frames = s.frames();
  const unsigned channels = s.channels();
  if (frames == 0 || f.samplesPerSec == 0) return a;
  a.seconds = static_cast<double>(frames) / f.samplesPerSec;
  double peak = 0.0, sum = 0.0, squares = 0.0;
  std::size_t firstHeard = s.samples();
  for (std::size_t i = 0; i < s.samples(); ++i) {
    const float v = s.at(i);
    if (s.extreme(i)) ++a.extremeSamples;
    if (s.notNumber(i)) ++a.notNumbers;
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
    sum += v;
    squares += static_cast<double>(v) * v;
    if (firstHeard == s.samples() && std::fabs(v) > Thresholds::kHeadLevel) firstHeard = i;
  }
  a.peakDbfs = dbfs(peak);
  a.flatTops = countFlatTops(f, s, peak);
  a.dcOffset = sum / static_cast<double>(s.samples());
  a.rmsDbfs = dbfs(std::sqrt(squares / static_cast<double>(s.samples())));
  measureLoudness(f, s, a);

  if (use == SlotUse::Loops || use == SlotUse::LoopsAsEngine) {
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
    a.headSilenceMs = 1000.0 * static_cast<double>(firstHeard / channels) / f.samplesPerSec;
    // The step from the silence before an event to its first sample.
    for (unsigned c = 0; c < channels; ++c) a.firstStep = std::max(a.firstStep, std::fabs(static_cast<double>(s.at(c))));
    a.headStep = usualStepOf(s, {{0, std::min(frames, std::max<std::size_t>(2, f.samplesPerSec / 100))}});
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
  char text[512];
  auto add = [&](const char* kind, bool mendable, std::vector<std::pair<const char*, double>> figures) {
    out.push_back({kind, text, std::move(figures), mendable});
  };
  if (a.notNumbers > 0) {
    std::snprintf(text, sizeof text,
                  "%llu samples are no numbers (NaN, infinite or past +96 dBFS): mixed, they would turn everything "
                  "sounding with them into full-scale bursts, so no back end plays the file; it is damaged: export "
                  "it again from the editor",
                  static_cast<unsigned long long>(a.notNumbers));
    add("not-numbers", false, {{"notNumbers", static_cast<double>(a.notNumbers)}});
  }
  if (a.extremeSamples >= Thresholds::kExtremeSamples) {
    std::snprintf(text, sizeof text,
                  "%llu samples at full scale (peak %.1f dBFS): recorded too hot or clipped; lower it or record it "
                  "again below full scale",
                  static_cast<unsigned long long>(a.extremeSamples), a.peakDbfs);
    add("clipping", false, {{"extremeSamples", static_cast<double>(a.extremeSamples)}, {"peakDbfs", a.peakDbfs}});
  }
  if (a.flatTops >= Thresholds::kFlatTops) {
    std::snprintf(text, sizeof text,
                  "%llu flat tops at its peak (%.1f dBFS): it was clipped, then turned down; lowering it further "
                  "cannot mend it: record or export it again below full scale",
                  static_cast<unsigned long long>(a.flatTops), a.peakDbfs);
    add("flat-tops", false, {{"flatTops", static_cast<double>(a.flatTops)}, {"peakDbfs", a.peakDbfs}});
  }
  if (std::fabs(a.dcOffset) > Thresholds::kDcOffset) {
    std::snprintf(text, sizeof text,
                  "a DC offset of %+.3f of full scale: it clicks where the sound starts and stops; remove it (a "
                  "DC-offset filter, or sox in.wav out.wav highpass 10)",
                  a.dcOffset);
    add("dc", true, {{"dcOffset", a.dcOffset}});
  }
  const double spread = a.level() - bankMedianLevel;
  if (std::isfinite(bankMedianLevel) && a.level() > -199.0 && std::fabs(spread) > Thresholds::kLoudnessSpreadDb) {
    // The gain that brings it to the median, as far as its peak allows (a
    // plain gain keeps the file's rate and format).
    const double wanted = -spread, gain = std::min(wanted, Thresholds::kMendPeakDbfs - a.peakDbfs);
    char held[96] = "";
    if (gain < wanted)
      std::snprintf(held, sizeof held, ", as far as its peak allows (%.0f dBFS): it stays %.1f dB quieter",
                    Thresholds::kMendPeakDbfs, wanted - gain);
    std::snprintf(text, sizeof text,
                  "%.1f dB %s than the bank's median (%s %.1f, median %.1f): bring it nearer the rest, a gain of "
                  "%+.1f dB (sox in.wav out.wav gain %.1f)%s",
                  std::fabs(spread), spread > 0 ? "louder" : "quieter", a.loudnessMeasured ? "LUFS" : "dBFS RMS",
                  a.level(), bankMedianLevel, gain, gain, held);
    add("loudness", true, {{"level", a.level()}, {"median", bankMedianLevel}, {"gainDb", gain}, {"toMedianDb", wanted}});
  }
  if (a.loops && a.seamJump > Thresholds::kSeamFloor && a.seamJump > Thresholds::kSeamRatio * a.usualStep) {
    std::snprintf(text, sizeof text,
                  "clicks where it loops: a jump of %.2f of full scale, %s; end and start it at a zero crossing, or "
                  "cross-fade the loop",
                  a.seamJump, againstUsual(a.seamJump, a.usualStep, "out of silence").c_str());
    add("seam-jump", true, {{"seamJump", a.seamJump}, {"usualStep", a.usualStep}});
  }
  if (a.turnMeasured && a.turnDip() > Thresholds::kSeamDipDb) {
    std::snprintf(text, sizeof text,
                  "dips %.0f dB where it loops, for %.0f ms at every turn (%.1f dBFS against its quiet %.1f): its end "
                  "fades out and its start fades in; take the fades off, or cross-fade the loop's tail into its head",
                  a.turnDip(), a.turnDipMs, a.turnDbfs, a.quietDbfs);
    add("seam-dip", true, {{"dipDb", a.turnDip()}, {"dipMs", a.turnDipMs}, {"turnDbfs", a.turnDbfs},
                           {"quietDbfs", a.quietDbfs}});
  }
  if (a.once && a.firstStep > Thresholds::kHardStart && a.firstStep > Thresholds::kHardStartRatio * a.headStep) {
    std::snprintf(text, sizeof text,
                  "starts hard: its first sample is a step of %.3f of full scale out of silence, %s; it clicks at "
                  "every event: give it a fade-in of a few milliseconds (sox in.wav out.wav fade t 0.005)",
                  a.firstStep, againstUsual(a.firstStep, a.headStep, "where it does not move after").c_str());
    add("hard-start", true, {{"firstStep", a.firstStep}, {"headStep", a.headStep}});
  }
  if (a.once && a.headSilenceMs > Thresholds::kHeadSilenceMs) {
    std::snprintf(text, sizeof text,
                  "starts %.0f ms late: silence (below -40 dBFS) at its head delays the event; trim it, with a short "
                  "fade-in (sox in.wav out.wav silence 1 0.001 -40d fade t 0.005)",
                  a.headSilenceMs);
    add("late-head", true, {{"headSilenceMs", a.headSilenceMs}});
  }
  return out;
}

std::vector<std::string> soundFindings(const std::string& file, const SoundAnalysis& a, double bankMedianLevel) {
  std::vector<std::string> out;
  for (const SoundIssue& issue : soundIssues(a, bankMedianLevel)) out.push_back(file + ": " + issue.text);
  return out;
}

}  // namespace kosound::check
