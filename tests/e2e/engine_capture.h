// What a host hears when the engine plays at power 0, then at power 1, read
// from a capture of Wine's output: half pitch first, then the engine's own
// pitch, 4 dB louder. Wine's mixer need not keep the wall clock, so the
// capture is read window by window, not by time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/signal.h"

namespace kosound::testing {

struct EngineCapture {
  double lowHz = 0, highHz = 0;  // the medians of the two stretches
  double riseDb = 0;             // power 1 over power 0
};

// left: one channel of the capture at rate; the engine is a 400 Hz tone at
// its own rate. Fails the test when either stretch is missing.
inline EngineCapture checkEngineOctave(const std::vector<float>& left, double rate) {
  EngineCapture result;
  std::size_t first = 0, last = left.size();
  while (first < left.size() && std::fabs(left[first]) < 0.01f) ++first;
  while (last > first && std::fabs(left[last - 1]) < 0.01f) --last;
  EXPECT_GT(last - first, static_cast<std::size_t>(rate)) << "less than a second of engine captured";
  const auto width = static_cast<std::size_t>(rate / 4);
  double firstLow = -1, firstHigh = -1;
  std::vector<double> lowLevels, highLevels, lowPitch, highPitch;
  std::string seen;  // each window's pitch and level, for a failure message
  for (std::size_t at = first; at + width <= last; at += width) {
    const std::vector<float> w(left.begin() + static_cast<long>(at), left.begin() + static_cast<long>(at + width));
    const double f = dominantFrequency(w, rate, 100, 800, 1);
    const double t = static_cast<double>(at - first) / rate;
    seen +=
        " " + std::to_string(static_cast<int>(f)) + "Hz/" + std::to_string(static_cast<int>(decibels(rms(w)))) + "dB";
    if (std::fabs(f - 200.0) <= 4.0) {
      if (firstLow < 0) firstLow = t;
      lowLevels.push_back(rms(w));
      lowPitch.push_back(f);
    }
    if (std::fabs(f - 400.0) <= 8.0 && firstLow >= 0) {
      if (firstHigh < 0) firstHigh = t;
      highLevels.push_back(rms(w));
      highPitch.push_back(f);
    }
  }
  EXPECT_GE(firstLow, 0.0) << "no stretch of the engine at power 0 (200 Hz):" << seen;
  EXPECT_GT(firstHigh, firstLow) << "no stretch at power 1 (400 Hz) after it:" << seen;
  if (lowLevels.empty() || highLevels.empty()) return result;
  // Medians: a window that straddles the change of power is neither.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  result.lowHz = median(lowPitch);
  result.highHz = median(highPitch);
  result.riseDb = decibels(median(highLevels) / median(lowLevels));
  EXPECT_NEAR(result.riseDb, 4.0, 1.0) << seen;
  return result;
}

}  // namespace kosound::testing
