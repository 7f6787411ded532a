// The measures of a sound (see the header).
#include "tools/check/sound_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(KOSOUND_HAVE_EBUR128)
#include <ebur128.h>
#endif

namespace kosound::check {

DecodedSamples decodeSamples(const WaveFormat& f, const std::uint8_t* bytes, std::uint32_t length) {
  DecodedSamples s;
  s.channels = std::max<unsigned>(1, f.channels);
  const unsigned width = std::max<unsigned>(1, f.bitsPerSample / 8);
  const std::uint32_t count = length / width;
  s.values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes + static_cast<std::size_t>(i) * width;
    float v = 0.0f;
    if (f.formatTag == kFormatIeeeFloat && width == 4) {
      std::memcpy(&v, p, 4);
      if (!std::isfinite(v)) v = 0.0f;
      if (std::fabs(v) >= 1.0f) ++s.extremes;
    } else if (width == 1) {
      v = static_cast<float>((p[0] - 128) / 128.0);
      if (p[0] == 0 || p[0] == 255) ++s.extremes;
    } else {
      const auto x = static_cast<std::int16_t>(p[0] | p[1] << 8);
      v = static_cast<float>(x / 32768.0);
      if (x == -32768 || x == 32767) ++s.extremes;
    }
    s.values.push_back(v);
  }
  s.values.resize(s.frames() * s.channels);
  return s;
}

namespace {

double dbfs(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : -200.0; }

void measureLoudness(const WaveFormat& f, const DecodedSamples& s, SoundAnalysis& a) {
#if defined(KOSOUND_HAVE_EBUR128)
  ebur128_state* state = ebur128_init(s.channels, f.samplesPerSec, EBUR128_MODE_I | EBUR128_MODE_M);
  if (state == nullptr) return;
  // Loudness tools give a sound shorter than the gate's 400 ms block its
  // momentary maximum, the loudest 400 ms: padded with silence to one block.
  const std::size_t block = f.samplesPerSec / 10;  // 100 ms, the momentary measure's step
  double loudest = -HUGE_VAL;
  std::vector<float> pad;
  const float* data = s.values.data();
  std::size_t frames = s.frames();
  const std::size_t minimum = f.samplesPerSec * 4 / 10;
  if (frames < minimum) {
    pad.assign(minimum * s.channels, 0.0f);
    std::copy(s.values.begin(), s.values.end(), pad.begin());
    data = pad.data();
    frames = minimum;
  }
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    ebur128_add_frames_float(state, data + at * s.channels, n);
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

}  // namespace

bool loudnessByR128() {
#if defined(KOSOUND_HAVE_EBUR128)
  return true;
#else
  return false;
#endif
}

SoundAnalysis analyseSound(const WaveFormat& f, const std::uint8_t* bytes, std::uint32_t length, SlotUse use) {
  SoundAnalysis a;
  const DecodedSamples s = decodeSamples(f, bytes, length);
  const std::size_t frames = s.frames();
  if (frames == 0 || f.samplesPerSec == 0) return a;
  a.seconds = static_cast<double>(frames) / f.samplesPerSec;
  a.extremeSamples = s.extremes;
  double peak = 0.0, sum = 0.0, squares = 0.0;
  for (float v : s.values) {
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
    sum += v;
    squares += static_cast<double>(v) * v;
  }
  a.peakDbfs = dbfs(peak);
  a.dcOffset = sum / static_cast<double>(s.values.size());
  a.rmsDbfs = dbfs(std::sqrt(squares / static_cast<double>(s.values.size())));
  measureLoudness(f, s, a);

  if (use == SlotUse::Loops || use == SlotUse::LoopsAsEngine) {
    // The seam against the sound's own motion on either side of it: the
    // steps of its last and first 10 ms (their 95th percentile).
    a.loops = true;
    const std::size_t side = std::max<std::size_t>(2, std::min<std::size_t>(frames / 2, f.samplesPerSec / 100));
    std::vector<double> steps;
    auto addSteps = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from + 1; i < to; ++i)
        for (unsigned c = 0; c < s.channels; ++c)
          steps.push_back(std::fabs(s.values[i * s.channels + c] - s.values[(i - 1) * s.channels + c]));
    };
    addSteps(frames - side, frames);
    addSteps(0, side);
    if (!steps.empty()) {
      const std::size_t k = std::min(steps.size() - 1, steps.size() * 95 / 100);
      std::nth_element(steps.begin(), steps.begin() + static_cast<long>(k), steps.end());
      a.usualStep = steps[k];
    }
    for (unsigned c = 0; c < s.channels; ++c)
      a.seamJump = std::max(a.seamJump, static_cast<double>(std::fabs(s.values[c] - s.values[(frames - 1) * s.channels + c])));
  }
  if (use == SlotUse::Once) {
    a.once = true;
    std::size_t first = frames;
    for (std::size_t i = 0; i < s.values.size(); ++i)
      if (std::fabs(s.values[i]) > Thresholds::kHeadLevel) {
        first = i / s.channels;
        break;
      }
    a.headSilenceMs = 1000.0 * static_cast<double>(first) / f.samplesPerSec;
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

std::vector<std::string> soundFindings(const std::string& file, const SoundAnalysis& a, double bankMedianLevel) {
  std::vector<std::string> out;
  char text[512];
  if (a.extremeSamples >= Thresholds::kExtremeSamples) {
    std::snprintf(text, sizeof text,
                  "%s: %llu samples at full scale (peak %.1f dBFS): recorded too hot or clipped; lower it or record "
                  "it again below full scale",
                  file.c_str(), static_cast<unsigned long long>(a.extremeSamples), a.peakDbfs);
    out.push_back(text);
  }
  if (std::fabs(a.dcOffset) > Thresholds::kDcOffset) {
    std::snprintf(text, sizeof text,
                  "%s: a DC offset of %+.3f of full scale: it clicks where the sound starts and stops; remove it "
                  "(a DC-offset filter, or sox in.wav out.wav highpass 10)",
                  file.c_str(), a.dcOffset);
    out.push_back(text);
  }
  const double spread = a.level() - bankMedianLevel;
  if (std::isfinite(bankMedianLevel) && a.level() > -199.0 && std::fabs(spread) > Thresholds::kLoudnessSpreadDb) {
    std::snprintf(text, sizeof text, "%s: %.1f dB %s than the bank's median (%s %.1f, median %.1f): normalise it nearer the rest",
                  file.c_str(), std::fabs(spread), spread > 0 ? "louder" : "quieter",
                  a.loudnessMeasured ? "LUFS" : "dBFS RMS", a.level(), bankMedianLevel);
    out.push_back(text);
  }
  if (a.loops && a.seamJump > Thresholds::kSeamFloor && a.seamJump > Thresholds::kSeamRatio * a.usualStep) {
    char against[64] = "out of silence";
    if (a.usualStep > 0) std::snprintf(against, sizeof against, "%.1fx its usual step", a.seamJump / a.usualStep);
    std::snprintf(text, sizeof text,
                  "%s: clicks where it loops: a jump of %.2f of full scale, %s; end and start it at a zero crossing, "
                  "or cross-fade the loop",
                  file.c_str(), a.seamJump, against);
    out.push_back(text);
  }
  if (a.once && a.headSilenceMs > Thresholds::kHeadSilenceMs) {
    std::snprintf(text, sizeof text,
                  "%s: starts %.0f ms late: silence (below -40 dBFS) at its head delays the event; trim it",
                  file.c_str(), a.headSilenceMs);
    out.push_back(text);
  }
  return out;
}

}  // namespace kosound::check
