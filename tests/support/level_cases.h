// The levels a listener's test plays: a tone in a mono or a stereo file, the
// only sound of the bank, looped as the propeller through a flight that
// steps its power, and so its volume, every two seconds. DirectSound plays a
// mono buffer at its own level on both channels and a stereo one each
// channel on its side, each attenuated by its volume in hundredths of a
// decibel: what every back end must play.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/wav_builder.h"

namespace kosound::testing {

struct LevelCase {
  const char* name;
  PcmSpec pcm;
  bool leftOnly;  // a stereo file with the tone on its left channel, the right silent
};

inline void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

inline std::vector<LevelCase> levelCases() {
  return {
      {"Mono16", PcmSpec{1, 1, 22050, 16}, false},
      {"Mono8", PcmSpec{1, 1, 11025, 8}, false},
      {"StereoLeftOnly16", PcmSpec{1, 2, 22050, 16}, true},
  };
}

// Each step: the power the host sends, and the volume the engine formula
// gives the propeller for it, (power - 1) x 400.
struct LevelStep {
  double power;
  std::int32_t volume;
};
constexpr LevelStep kLevelSteps[] = {{1.0, 0}, {0.5, -200}, {0.0, -400}, {-0.8, -720}};
constexpr double kLevelStepSeconds = 2.0;
constexpr double kLevelTone = 2205.0;     // Hz in the file: whole cycles in its second
constexpr double kLevelAmplitude = 0.25;  // the file's peak, -12 dBFS

// A second of the tone, whole cycles, so that the loop has no seam.
inline Bytes levelPcm(const LevelCase& c) {
  const PcmSpec& pcm = c.pcm;
  Bytes bytes;
  for (std::uint32_t i = 0; i < pcm.rate; ++i) {
    const double v = kLevelAmplitude * std::sin(2.0 * M_PI * kLevelTone * i / pcm.rate);
    for (int ch = 0; ch < pcm.channels; ++ch) {
      const double s = c.leftOnly && ch == 1 ? 0.0 : v;
      if (pcm.bits == 8) {
        bytes.push_back(static_cast<std::uint8_t>(std::lround(128.0 + 128.0 * s)));
      } else {
        const auto q = static_cast<std::int16_t>(std::lround(32768.0 * s));
        bytes.push_back(static_cast<std::uint8_t>(q & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
      }
    }
  }
  return bytes;
}

// The RMS of the file's first channel, in dB of full scale.
inline double levelFileDb(const LevelCase& c) {
  const Bytes b = levelPcm(c);
  const std::size_t step = c.pcm.blockAlign();
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + step <= b.size(); i += step, ++n) {
    const double s = c.pcm.bits == 8 ? (b[i] - 128) / 128.0 : static_cast<std::int16_t>(b[i] | b[i + 1] << 8) / 32768.0;
    sum += s * s;
  }
  return 10.0 * std::log10(sum / static_cast<double>(n));
}

// The flight, as a scenario: the propeller at each step's power in turn.
inline std::string levelFlight() {
  std::string text = "end " + std::to_string(kLevelStepSeconds * std::size(kLevelSteps)) + "\n";
  double at = 0.0;
  for (const LevelStep& s : kLevelSteps) {
    char line[96];
    std::snprintf(line, sizeof line, "%g..%g SetEngine 3 0 %g\n", at, at + kLevelStepSeconds, s.power);
    text += line;
    at += kLevelStepSeconds;
  }
  return text;
}

// The pitch the propeller plays at a power: (power + 1) x 0.5 of its rate.
inline double levelHeardHz(const LevelCase& c, double power) {
  const auto frequency = static_cast<std::uint32_t>((power + 1.0) * c.pcm.rate * 0.5);
  return kLevelTone * frequency / c.pcm.rate;
}

// Each step's RMS, in dB, on one channel of interleaved stereo at a rate.
// A step is found by its pitch, not by its time (a capture's timeline need
// not be the flight's): the tone's zero crossings in blocks of 20 ms, the
// longest run of blocks at the step's pitch, measured from a quarter into it
// over a whole number of the tone's periods (at most 0.8 s), so that the RMS
// of a sine is its own. NaN where no run of half a second plays the step's
// pitch; -200 where the channel is silent.
inline std::vector<double> levelsOf(const LevelCase& c, const std::vector<float>& stereo, double rate, int side) {
  const std::size_t frames = stereo.size() / 2;
  const auto block = static_cast<std::size_t>(rate * 0.02);
  std::vector<int> stepOf(frames / block, -1);
  for (std::size_t b = 0; b < stepOf.size(); ++b) {
    int crossings = 0;
    for (std::size_t i = b * block + 1; i < (b + 1) * block; ++i)
      crossings += (stereo[2 * i] >= 0.0f) != (stereo[2 * i - 2] >= 0.0f);
    const double hz = crossings / 2.0 / 0.02;
    for (std::size_t k = 0; k < std::size(kLevelSteps); ++k)
      if (std::fabs(hz - levelHeardHz(c, kLevelSteps[k].power)) < 0.1 * levelHeardHz(c, kLevelSteps[k].power))
        stepOf[b] = static_cast<int>(k);
  }
  std::vector<double> out;
  for (std::size_t k = 0; k < std::size(kLevelSteps); ++k) {
    std::size_t best = 0, bestLength = 0;
    for (std::size_t b = 0; b < stepOf.size();) {
      std::size_t e = b;
      while (e < stepOf.size() && stepOf[e] == static_cast<int>(k)) ++e;
      if (e - b > bestLength) {
        best = b;
        bestLength = e - b;
      }
      b = e > b ? e : b + 1;
    }
    if (bestLength * block < rate / 2) {
      out.push_back(std::nan(""));
      continue;
    }
    const double hz = levelHeardHz(c, kLevelSteps[k].power);
    const double seconds = std::fmin(0.8, bestLength * 0.02 / 2);
    const std::size_t from = (best + bestLength / 4) * block;
    const auto length = static_cast<std::size_t>(std::floor(seconds * hz) * rate / hz);
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
      sum += static_cast<double>(stereo[2 * i + side]) * stereo[2 * i + side];
    out.push_back(sum > 0.0 ? 10.0 * std::log10(sum / static_cast<double>(length)) : -200.0);
  }
  return out;
}

}  // namespace kosound::testing
