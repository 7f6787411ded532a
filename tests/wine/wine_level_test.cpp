// One flight, two players, the same levels: libkosound.so's render (OpenAL
// Soft) and KoSound.dll on Wine's DirectSound, played live by the Windows
// replay tool and captured as Wine's float output before any conversion.
// Each channel of each step within 0.1 dB of the other player's, and of the
// file's own level less the volume (tests/support/level_cases.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/level_cases.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/common/wav_writer.h"

namespace kosound::testing {
namespace {

constexpr double kCaptureRate = 48000.0;

class WineLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(WineLevel, TheDllAndTheModulePlayEachChannelAtOneLevel) {
  const LevelCase& c = GetParam();
  ScopedWorkDir dir;
  writeBytes(dir.path() / "sound" / "prop9.wav", pcmWav(c.pcm, levelPcm(c)));
  std::filesystem::copy_file(KOSOUND_WIN_MODULE, dir.path() / "KoSound.dll");
  dir.file("flight.scenario", levelFlight());

  const ToolRun render =
      runTool(std::string("'") + KOSOUND_REPLAY_PATH + "' flight.scenario --bank . --render module.wav --quiet");
  ASSERT_EQ(render.status, 0) << render.output;
  tools::WavFormat format;
  std::vector<float> module;
  ASSERT_TRUE(tools::readWavFloats("module.wav", format, module));

  const ToolRun live = runTool(std::string("'") + KOSOUND_WINE_RUN + "' --capture capture.raw '" + KOSOUND_WIN_REPLAY +
                               "' flight.scenario --bank . --live --module KoSound.dll --quiet");
  ASSERT_EQ(live.status, 0) << live.output;
  const Bytes raw = readBytes(dir.path() / "capture.raw");
  std::vector<float> dll(raw.size() / 4);
  std::memcpy(dll.data(), raw.data(), dll.size() * 4);

  const double file = levelFileDb(c);
  for (int side = 0; side < 2; ++side) {
    const std::vector<double> ours = levelsOf(c, module, format.rate, side);
    const std::vector<double> theirs = levelsOf(c, dll, kCaptureRate, side);
    for (std::size_t k = 0; k < std::size(kLevelSteps); ++k) {
      const char* channel = side == 0 ? "left" : "right";
      const std::string what = std::string(channel) + ", volume " + std::to_string(kLevelSteps[k].volume);
      if (c.leftOnly && side == 1) {
        EXPECT_LT(ours[k], -80.0) << what;
        EXPECT_LT(theirs[k], -80.0) << what;
        continue;
      }
      const double expected = file + kLevelSteps[k].volume / 100.0;
      EXPECT_NEAR(ours[k], theirs[k], 0.1) << what << ": the module against the DLL";
      EXPECT_NEAR(theirs[k], expected, 0.1) << what << ": the DLL against the file less the volume";
      RecordProperty(std::string("module_") + channel + "_" + std::to_string(k), std::to_string(ours[k]));
      RecordProperty(std::string("dll_") + channel + "_" + std::to_string(k), std::to_string(theirs[k]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, WineLevel, ::testing::ValuesIn(levelCases()),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kosound::testing
