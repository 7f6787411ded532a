// The playback code heard through the OpenAL loopback renderer: the jet and
// afterburner cross-fade keeps the level the power asks for, and one-time
// voices overlap and survive running out of sources.
#include <gtest/gtest.h>

#include "audio/openal/openal_device.h"
#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "tests/support/recording_device.h"
#include "tests/support/signal.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

constexpr int kRate = 44100;
constexpr std::size_t kFrame = kRate / 60;  // one update per 735 samples: 60 Hz bins

class RenderedPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback = OpenAlLoopback::open(kRate);
    if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
    state = std::make_unique<PluginState>(loopback->factory(), clock.clock());
  }
  void TearDown() override {
    if (state) terminate(*state);
  }
  void sound(const char* name, double frequency, double seconds = 1.0) {
    writeBytes(dir.path() / "sound" / name, pcmWav(PcmSpec{1, 1, kRate, 16}, sinePcm16(frequency, kRate, seconds)));
  }
  void init() {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(initialize(*state, nullptr), kOk);
    ::testing::internal::GetCapturedStdout();
  }
  // One host frame: the update, then a frame of audio (left channel).
  std::vector<float> frame() {
    keepPlaying(*state);
    clock.now += 17;
    std::vector<float> out(kFrame * 2);
    loopback->render(out.data(), kFrame);
    return channel(out, 0);
  }

  ScopedWorkDir dir;
  ManualClock clock;
  std::unique_ptr<OpenAlLoopback> loopback;
  std::unique_ptr<PluginState> state;
};

// Afterburner to jet and back: jet 1200 Hz at full power (900 Hz at 0.5),
// burner 600 Hz; the two tones' amplitudes, measured apart, add up to the
// target 10^((power - 1) x 0.2) within 0.5 dB at every update of the fade.
TEST_F(RenderedPlaybackTest, CrossFadeKeepsTheTargetLevel) {
  sound("engine.wav", 1200);
  sound("burner.wav", 600);
  init();

  // Full level of one voice: the burner alone at volume 0. It was primed to
  // play once, so it loops only after that one pass (1 s) has ended.
  setEngine(*state, kEngineAfterburner, 0, 1.0);
  for (int i = 0; i < 70; ++i) frame();
  const std::vector<float> reference = frame();
  const double full = toneAmplitude(reference, 600, kRate, 0, kFrame);
  ASSERT_GT(full, 0.1);

  struct Leg {
    const char* name;
    std::int32_t type;
    double power;
    double currentTone, companionTone;
    int stopUpdate;  // the companion is stopped here
  };
  const Leg legs[] = {{"afterburner to jet", kEngineJet, 1.0, 1200, 600, 201},
                      {"jet to afterburner", kEngineAfterburner, 1.0, 600, 900, 181}};
  for (const Leg& leg : legs) {
    SCOPED_TRACE(leg.name);
    if (leg.type == kEngineAfterburner) {
      // Settle the jet at power 0.5 alone first.
      state->jetAverageLength = 1;
      setEngine(*state, kEngineJet, 0, 0.5);
      for (int i = 0; i < 400; ++i) frame();
    }
    setEngine(*state, leg.type, 0, leg.power);
    double worst = 0.0;
    for (int update = 1; update <= leg.stopUpdate + 5; ++update) {
      const std::vector<float> block = frame();
      // OpenAL Soft ramps a voice's gain in over the first samples it plays.
      if (update == 1) continue;
      const double sum = toneAmplitude(block, leg.currentTone, kRate, 0, kFrame) +
                         toneAmplitude(block, leg.companionTone, kRate, 0, kFrame);
      const double target = full * std::pow(10.0, (state->requests.enginePower - 1.0) * 0.2);
      if (update == leg.stopUpdate) {
        // The companion stops in the update that still set the current voice
        // against it (at -2000, amplitude 0.1): one frame at 0.9 of the target.
        EXPECT_NEAR(decibels(sum / target), decibels(0.9), 0.1);
        continue;
      }
      worst = std::max(worst, std::fabs(decibels(sum / target)));
    }
    EXPECT_LT(worst, 0.5) << "dB off the target at the worst update";
  }
}

TEST_F(RenderedPlaybackTest, TwentyOverlappingHitsMix) {
  sound("hit.wav", 300, 2.0);
  init();
  setOneTime(*state, kOneTimeHit);
  const double one = rms(frame());
  for (int i = 1; i < 20; ++i) setOneTime(*state, kOneTimeHit);
  EXPECT_EQ(state->oneTimePools[kOneTimeHit].size(), 20u);
  // The 19 later voices start together, a frame behind the first.
  const std::vector<float> mixed = frame();
  EXPECT_GT(decibels(rms(mixed) / one), 20.0 * std::log10(19.0) - 1.5);
  for (const auto& voice : state->oneTimePools[kOneTimeHit]) {
    std::uint32_t status = 0;
    voice->getStatus(&status);
    EXPECT_EQ(status, kStatusPlaying);
  }
}

TEST_F(RenderedPlaybackTest, RunningOutOfSourcesPlaysNothingAndTheRestGoOn) {
  sound("damage.wav", 300, 5.0);
  init();
  for (int i = 0; i < 700; ++i) setOneTime(*state, kOneTimeDamage);
  const std::size_t voices = state->oneTimePools[kOneTimeDamage].size();
  EXPECT_GE(voices, 200u) << "the device grants a large pool";
  EXPECT_LT(voices, 700u) << "and runs out of sources at some point";
  setOneTime(*state, kOneTimeDamage);
  EXPECT_EQ(state->oneTimePools[kOneTimeDamage].size(), voices);
  frame();
  for (const auto& voice : state->oneTimePools[kOneTimeDamage]) {
    std::uint32_t status = 0;
    voice->getStatus(&status);
    EXPECT_EQ(status, kStatusPlaying);
  }
}

}  // namespace
}  // namespace kosound::testing
