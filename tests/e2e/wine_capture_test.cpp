// KoSound.dll on Wine's DirectSound, end to end: the Windows replay tool loads
// the DLL as a host does and plays a short flight live; ALSA's file plugin
// captures what Wine plays, and the capture is measured. Wine mixes ahead of
// the wall clock on a null output, so the capture is checked for pitch and
// level, not for timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/signal.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

constexpr double kCaptureRate = 48000.0;

TEST(WineCapture, EngineTonePitchRisesWithPower) {
  ScopedWorkDir dir;
  writeBytes(dir.path() / "sound" / "prop9.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, sinePcm16(400, 22050, 1.0)));
  std::filesystem::copy_file(KOSOUND_WIN_MODULE, dir.path() / "KoSound.dll");
  dir.file("flight.scenario", "end 4\n0..2 SetEngine 3 0 0.0\n2..4 SetEngine 3 0 1.0\n");

  const ToolRun r = runTool(std::string("'") + KOSOUND_WINE_RUN + "' --capture capture.raw '" + KOSOUND_WIN_REPLAY +
                            "' flight.scenario --bank . --live --module KoSound.dll --quiet");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& output = r.output;
  EXPECT_NE(output.find("played     live"), std::string::npos) << output;

  const Bytes raw = readBytes(dir.path() / "capture.raw");
  std::vector<float> stereo(raw.size() / 4);
  std::memcpy(stereo.data(), raw.data(), stereo.size() * 4);
  const std::vector<float> left = channel(stereo, 0);
  // The stretch where the engine sounds.
  std::size_t first = 0, last = left.size();
  while (first < left.size() && std::fabs(left[first]) < 0.01f) ++first;
  while (last > first && std::fabs(left[last - 1]) < 0.01f) --last;
  ASSERT_GT(last - first, static_cast<std::size_t>(kCaptureRate)) << "less than a second of engine captured";
  // Wine's mixer runs ahead of the clock by no fixed ratio, so the capture is
  // read window by window: the engine must sound at half pitch first and at
  // its own pitch, 4 dB louder, later.
  const auto width = static_cast<std::size_t>(kCaptureRate / 4);
  double firstLow = -1, firstHigh = -1;
  std::vector<double> lowLevels, highLevels;
  std::string seen;  // each window's pitch and level, for a failure message
  for (std::size_t at = first; at + width <= last; at += width) {
    const std::vector<float> w(left.begin() + static_cast<long>(at), left.begin() + static_cast<long>(at + width));
    const double f = dominantFrequency(w, kCaptureRate, 100, 800, 1);
    const double t = static_cast<double>(at - first) / kCaptureRate;
    seen += " " + std::to_string(static_cast<int>(f)) + "Hz/" + std::to_string(static_cast<int>(decibels(rms(w)))) + "dB";
    if (std::fabs(f - 200.0) <= 4.0) {
      if (firstLow < 0) firstLow = t;
      lowLevels.push_back(rms(w));
    }
    if (std::fabs(f - 400.0) <= 8.0 && firstLow >= 0) {
      if (firstHigh < 0) firstHigh = t;
      highLevels.push_back(rms(w));
    }
  }
  ASSERT_GE(firstLow, 0.0) << "no stretch of the engine at power 0 (200 Hz):" << seen;
  ASSERT_GT(firstHigh, firstLow) << "no stretch at power 1 (400 Hz) after it:" << seen;
  // Power 0 plays 4 dB down, power 1 at full volume (medians: a window that
  // straddles the change of power is neither).
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  EXPECT_NEAR(decibels(median(highLevels) / median(lowLevels)), 4.0, 1.0) << seen;
}

}  // namespace
}  // namespace kosound::testing
