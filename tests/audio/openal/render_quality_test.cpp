// What a listener hears of the bank through the OpenAL loopback renderer:
// a pure tone in a file comes out as that tone, at the pitch the engine
// formula gives, with everything else (the resampler's images, its noise) at
// least 60 dB below it, or within 3 dB of what the file itself holds where
// the file's own quantization (8 bits) holds less.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/openal/openal_device.h"
#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "tests/support/level_cases.h"
#include "tests/support/recording_device.h"
#include "tests/support/tone_purity.h"
#include "tests/support/tone_cases.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

constexpr double kGoalDb = 60.0;          // the design rejection of OpenAL Soft's 23rd-order sinc
constexpr double kFileAllowanceDb = 3.0;  // what a file's own quantization may take from it
constexpr std::size_t kWindow = 32768;    // 0.68 to 0.74 s of steady sound

class RenderQuality : public ::testing::TestWithParam<ToneCase> {};

TEST_P(RenderQuality, TheToneStandsClearOfEverythingElse) {
  const ToneCase& c = GetParam();
  std::unique_ptr<OpenAlLoopback> loopback = OpenAlLoopback::open(c.outputRate);
  if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";

  ScopedWorkDir dir;
  const Bytes samples = tonePcm(c);
  writeBytes(dir.path() / "sound" / c.file, pcmWav(c.pcm, samples));
  const std::vector<float> own = firstChannel(c.pcm, samples);
  const ToneQuality file = toneQuality(own, c.pcm.rate, 0, powerOfTwoBelow(own.size()), c.tone);

  ManualClock clock;
  PluginState state(loopback->factory(), clock.clock());
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(initialize(state, nullptr), kOk);
  ::testing::internal::GetCapturedStdout();
  if (c.play == TonePlay::OneTime) setOneTime(state, c.what);

  // Frames of a 60 Hz host; the engine's request before each.
  const auto perFrame = static_cast<std::size_t>(c.outputRate / 60);
  const auto skip = static_cast<std::size_t>(c.settleSeconds() * c.outputRate);
  std::vector<float> left;
  std::vector<float> block(perFrame * 2);
  for (int frame = 0; left.size() < skip + kWindow; ++frame) {
    if (c.play == TonePlay::Engine) setEngine(state, c.what, 0, c.power);
    // A jet whose requests alternate around the power: its moving average plays.
    if (c.play == TonePlay::JetAveraged) setEngine(state, kEngineJet, 0, c.power + (frame % 2 ? 0.1 : -0.1));
    keepPlaying(state);
    clock.now += 17;
    loopback->render(block.data(), perFrame);
    for (std::size_t i = 0; i < perFrame; ++i) left.push_back(block[2 * i]);
  }
  terminate(state);

  const ToneQuality q = toneQuality(left, c.outputRate, skip, kWindow, c.heardHz());
  EXPECT_NEAR(q.toneHz, c.heardHz(), 2.0) << "the tone plays at the pitch the plug-in asks for";
  EXPECT_GE(q.toneToRestDb, std::fmin(kGoalDb, file.toneToRestDb - kFileAllowanceDb))
      << "resampled by " << loopback->resampler().chosen << ": the largest other component " << q.worstOtherDb
      << " dB at " << q.worstOtherHz << " Hz; the file itself holds " << file.toneToRestDb << " dB";
  RecordProperty("tone_to_rest_db", std::to_string(q.toneToRestDb));
  RecordProperty("file_db", std::to_string(file.toneToRestDb));
}

INSTANTIATE_TEST_SUITE_P(Tones, RenderQuality, ::testing::ValuesIn(toneCases()),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return toneCaseName(info.param); });

// The level of each channel, as DirectSound plays it: a mono file at its own
// level on both, a stereo file each channel on its side, each attenuated by
// the volume the engine formula gives (tests/wine/wine_level_test.cpp holds
// the DLL under Wine to the same figures).
class RenderLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(RenderLevel, EachChannelSoundsAtTheFilesLevelLessTheVolume) {
  const LevelCase& c = GetParam();
  std::unique_ptr<OpenAlLoopback> loopback = OpenAlLoopback::open();
  if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
  ScopedWorkDir dir;
  writeBytes(dir.path() / kEngineFiles[kEnginePropeller], pcmWav(c.pcm, levelPcm(c)));

  ManualClock clock;
  PluginState state(loopback->factory(), clock.clock());
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(initialize(state, nullptr), kOk);
  ::testing::internal::GetCapturedStdout();
  const int rate = loopback->rate();
  const auto perFrame = static_cast<std::size_t>(rate / 60);
  const auto frames = static_cast<std::size_t>(kLevelStepSeconds * 60) * std::size(kLevelSteps);
  std::vector<float> out(frames * perFrame * 2);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    setEngine(state, kEnginePropeller, 0, kLevelSteps[frame / (frames / std::size(kLevelSteps))].power);
    keepPlaying(state);
    clock.now += 17;
    loopback->render(out.data() + frame * perFrame * 2, perFrame);
  }
  terminate(state);

  const double file = levelFileDb(c);
  const std::vector<double> left = levelsOf(c, out, rate, 0), right = levelsOf(c, out, rate, 1);
  for (std::size_t k = 0; k < std::size(kLevelSteps); ++k) {
    const double expected = file + kLevelSteps[k].volume / 100.0;
    EXPECT_NEAR(left[k], expected, 0.05) << "left, volume " << kLevelSteps[k].volume;
    if (c.leftOnly)
      EXPECT_LT(right[k], -100.0) << "the right channel of a file silent on its right";
    else
      EXPECT_NEAR(right[k], expected, 0.05) << "right, volume " << kLevelSteps[k].volume;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, RenderLevel, ::testing::ValuesIn(levelCases()),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kosound::testing
