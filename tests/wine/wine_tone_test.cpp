// What a Windows player hears of the same tones as the loopback renderer's
// (tests/audio/openal/render_quality_test.cpp): KoSound.dll on Wine's DirectSound,
// played live by the Windows replay tool, captured as Wine's output (48 kHz).
// DirectSound resamples in the platform, not in the plug-in: the figures
// are the platform's, and the pitch is the plug-in's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/tone_purity.h"
#include "tests/support/tone_cases.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

constexpr double kCaptureRate = 48000.0;
constexpr std::size_t kWindow = 32768;

// The flight that plays the case's slot, as a scenario.
std::string flightOf(const ToneCase& c) {
  char line[128];
  if (c.play == TonePlay::OneTime) {
    std::snprintf(line, sizeof line, "end 2.5\n0 SetOneTime %d\n", static_cast<int>(c.what));
  } else {
    // A jet's steady request: the moving average of equal powers is that power.
    std::snprintf(line, sizeof line, "end 3.5\n0..3.5 SetEngine %d 0 %.17g\n", static_cast<int>(c.what), c.power);
  }
  return line;
}

class WineTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(WineTone, DirectSoundPlaysTheToneAtThePluginsPitch) {
  const ToneCase& c = GetParam();
  ScopedWorkDir dir;
  const Bytes samples = tonePcm(c);
  writeBytes(dir.path() / "sound" / c.file, pcmWav(c.pcm, samples));
  const std::vector<float> own = firstChannel(c.pcm, samples);
  const ToneQuality file = toneQuality(own, c.pcm.rate, 0, powerOfTwoBelow(own.size()), c.tone);
  std::filesystem::copy_file(KOSOUND_WIN_MODULE, dir.path() / "KoSound.dll");
  dir.file("flight.scenario", flightOf(c));

  const ToolRun r = runTool(std::string("'") + KOSOUND_WINE_RUN + "' --capture capture.raw '" + KOSOUND_WIN_REPLAY +
                            "' flight.scenario --bank . --live --module KoSound.dll --quiet");
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes raw = readBytes(dir.path() / "capture.raw");
  std::vector<float> left(raw.size() / 8);
  for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], raw.data() + 8 * i, 4);

  std::size_t onset = 0;
  while (onset < left.size() && std::fabs(left[onset]) < 0.01f) ++onset;
  const std::size_t from = onset + static_cast<std::size_t>(c.settleSeconds() * kCaptureRate);
  ASSERT_GE(left.size(), from + kWindow) << "too short a capture: " << left.size() << " frames, the sound from "
                                         << onset;
  const ToneQuality q = toneQuality(left, kCaptureRate, from, kWindow, c.heardHz());
  EXPECT_NEAR(q.toneHz, c.heardHz(), 2.0) << "the tone plays at the pitch the plug-in asks for";
  EXPECT_GE(q.toneToRestDb, std::fmin(60.0, file.toneToRestDb - 3.0))
      << "the largest other component " << q.worstOtherDb << " dB at " << q.worstOtherHz << " Hz";
  RecordProperty("tone_to_rest_db", std::to_string(q.toneToRestDb));
  RecordProperty("file_db", std::to_string(file.toneToRestDb));
}

INSTANTIATE_TEST_SUITE_P(Tones, WineTone, ::testing::ValuesIn(toneCases()),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return toneCaseName(info.param); });

}  // namespace
}  // namespace kosound::testing
