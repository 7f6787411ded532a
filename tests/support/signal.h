// Small signal helpers for tests that listen to rendered audio.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kosound::testing {

// 16-bit mono PCM of a sine.
inline std::vector<std::uint8_t> sinePcm16(double frequency, std::uint32_t rate, double seconds,
                                           double amplitude = 0.5) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::uint8_t> bytes(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(2.0 * M_PI * frequency * i / rate)));
    bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  return bytes;
}

// One channel of interleaved stereo.
inline std::vector<float> channel(const std::vector<float>& stereo, int which) {
  std::vector<float> out(stereo.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i + which];
  return out;
}

inline double rms(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  if (to > x.size()) to = x.size();
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Where sound starts after at least 500 samples of silence, in seconds.
inline std::vector<double> soundOnsets(const std::vector<float>& x, double rate) {
  std::vector<double> times;
  std::size_t quiet = 1000;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > 0.02) {
      if (quiet >= 500) times.push_back(static_cast<double>(i) / rate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return times;
}

inline double peak(const std::vector<float>& x) {
  double p = 0.0;
  for (float v : x) p = std::fmax(p, std::fabs(v));
  return p;
}

// Amplitude of the component at frequency (Goertzel), over x[from, to).
inline double toneAmplitude(const std::vector<float>& x, double frequency, double rate, std::size_t from,
                            std::size_t to) {
  const double w = 2.0 * M_PI * frequency / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::fmax(power, 0.0)) / static_cast<double>(to - from);
}

// The frequency with the largest Goertzel amplitude between lo and hi, in
// steps of step Hz.
inline double dominantFrequency(const std::vector<float>& x, double rate, double lo, double hi, double step) {
  double best = lo, bestAmplitude = -1.0;
  for (double f = lo; f <= hi; f += step) {
    const double a = toneAmplitude(x, f, rate, 0, x.size());
    if (a > bestAmplitude) {
      bestAmplitude = a;
      best = f;
    }
  }
  return best;
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace kosound::testing
