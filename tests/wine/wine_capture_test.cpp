// KoSound.dll on Wine's DirectSound, end to end: the Windows replay tool loads
// the DLL as a host does and plays a short flight live; ALSA's file plugin
// captures what Wine plays, and the capture is measured (engine_capture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/e2e/engine_capture.h"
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
  checkEngineOctave(channel(stereo, 0), kCaptureRate);
}

}  // namespace
}  // namespace kosound::testing
