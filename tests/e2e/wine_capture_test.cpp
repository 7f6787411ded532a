// KoSound.dll on Wine's DirectSound, end to end: the Windows replay tool loads
// the DLL as a host does and plays a short flight live; ALSA's file plugin
// captures what Wine plays, and the capture is measured. Wine mixes ahead of
// the wall clock on a null output, so the capture is checked for pitch and
// level, not for timing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/signal.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

constexpr double kCaptureRate = 48000.0;

TEST(WineCapture, EngineTonePitchRisesWithPower) {
  ScopedWorkDir dir;
  writeBytes(dir.path() / "sound" / "prop9.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, sinePcm16(400, 22050, 1.0)));
  std::filesystem::copy_file(KOSOUND_WIN_MODULE, dir.path() / "KoSound.dll");
  dir.file("flight.scenario", "end 3\n0..1.5 SetEngine 3 0 0.0\n1.5..3 SetEngine 3 0 1.0\n");

  const std::string command = std::string("'") + KOSOUND_WINE_RUN + "' --capture capture.raw '" + KOSOUND_WIN_REPLAY +
                              "' flight.scenario --bank . --live --module KoSound.dll --quiet 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;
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
  auto window = [&](double at) {
    const auto from = first + static_cast<std::size_t>((last - first) * at);
    return std::vector<float>(left.begin() + static_cast<long>(from),
                              left.begin() + static_cast<long>(from + kCaptureRate / 4));
  };
  const std::vector<float> low = window(0.2);
  const std::vector<float> high = window(0.8);
  EXPECT_NEAR(dominantFrequency(low, kCaptureRate, 100, 800, 1), 200.0, 4.0);
  EXPECT_NEAR(dominantFrequency(high, kCaptureRate, 100, 800, 1), 400.0, 8.0);
  // Power 0 plays 4 dB down, power 1 at full volume.
  EXPECT_NEAR(decibels(rms(high) / rms(low)), 4.0, 1.0);
}

}  // namespace
}  // namespace kosound::testing
