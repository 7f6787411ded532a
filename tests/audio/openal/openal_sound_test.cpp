// What the OpenAL loopback renderer really plays: pitch, level, silence,
// mixing, and a whole bank initialized on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "audio/openal/openal_device.h"
#include "audio/sound_bank.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/signal.h"

namespace kosound::testing {
namespace {

class OpenAlSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback = OpenAlLoopback::open();
    if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
    ASSERT_EQ(loopback->factory()(&device), kOk);
  }
  void TearDown() override { device.reset(); }

  BufferPtr sine(double frequency, std::uint32_t rate, double seconds) {
    const Bytes samples = sinePcm16(frequency, rate, seconds);
    WaveFormat f{kFormatPcm, 1, rate, rate * 2, 2, 16, 0};
    std::uint8_t raw[kWaveFormatBytes];
    writeWaveFormat(f, raw);
    BufferDescription d;
    d.bufferBytes = static_cast<std::uint32_t>(samples.size());
    d.format = raw;
    d.formatBytes = kWaveFormatBytes;
    BufferPtr b;
    EXPECT_EQ(device->createSoundBuffer(d, &b), kOk);
    void* p = nullptr;
    std::uint32_t n = 0;
    b->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer);
    std::memcpy(p, samples.data(), n);
    b->unlock(p, n, nullptr, 0);
    return b;
  }
  std::vector<float> render(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(loopback->rate() * seconds) * 2);
    loopback->render(out.data(), out.size() / 2);
    return channel(out, 0);
  }

  std::unique_ptr<OpenAlLoopback> loopback;
  DevicePtr device;
};

TEST_F(OpenAlSoundTest, EveryVoiceTakesTheBestResamplerTheLibraryNames) {
  const OpenAlResampler& chosen = loopback->resampler();
  ASSERT_TRUE(chosen.choosable) << "OpenAL Soft 1.19 offers AL_SOFT_source_resampler";
  for (const std::string& name : chosen.offered) EXPECT_LE(resamplerRank(name), resamplerRank(chosen.chosen)) << name;
  BufferPtr original = sine(440, 22050, 0.1);
  BufferPtr duplicate;
  ASSERT_EQ(device->duplicateSoundBuffer(*original, &duplicate), kOk);
  for (SoundBuffer* voice : {original.get(), duplicate.get()}) {
    int index = -1;
    ASSERT_TRUE(openAlSourceResampler(*voice, &index));
    ASSERT_GE(index, 0);
    ASSERT_LT(static_cast<std::size_t>(index), chosen.offered.size());
    EXPECT_EQ(chosen.offered[static_cast<std::size_t>(index)], chosen.chosen);
  }
}

// Names as OpenAL Soft's versions give them, each better than the one before.
TEST(ResamplerRank, ASincOfHigherOrderRanksHigher) {
  const char* const ascending[] = {"Nearest",
                                   "Linear",
                                   "Cubic",
                                   "4-point Gaussian",
                                   "11th order Sinc (fast)",
                                   "11th order Sinc",
                                   "23rd order Sinc (fast)",
                                   "23rd order Sinc",
                                   "47th order Sinc"};
  for (std::size_t i = 1; i < std::size(ascending); ++i)
    EXPECT_LT(resamplerRank(ascending[i - 1]), resamplerRank(ascending[i]))
        << ascending[i - 1] << " < " << ascending[i];
  EXPECT_LT(resamplerRank("Something New"), resamplerRank("Nearest")) << "an unknown name is never preferred";
}

TEST_F(OpenAlSoundTest, TwiceTheRateIsAnOctaveUp) {
  BufferPtr b = sine(440, 22050, 1.0);
  ASSERT_EQ(b->setFrequency(44100), kOk);
  b->play(kPlayLooping);
  const std::vector<float> left = render(0.5);
  EXPECT_NEAR(dominantFrequency(left, loopback->rate(), 300, 1200, 2), 880, 4);
}

TEST_F(OpenAlSoundTest, VolumeIsHundredthsOfADecibel) {
  BufferPtr a = sine(500, 44100, 1.0);
  a->play(kPlayLooping);
  const double full = rms(render(0.3));
  a->setVolume(-600);
  render(0.05);  // let the gain change settle
  const double lowered = rms(render(0.3));
  EXPECT_NEAR(decibels(lowered / full), -6.0, 0.1);
}

TEST_F(OpenAlSoundTest, StoppedAndSilentBuffersRenderNothing) {
  BufferPtr a = sine(500, 44100, 1.0);
  a->play(kPlayLooping);
  render(0.1);
  a->stop();
  render(0.02);
  EXPECT_EQ(peak(render(0.2)), 0.0);
  a->setVolume(kVolumeMin);
  a->play(kPlayLooping);
  render(0.02);
  EXPECT_EQ(peak(render(0.2)), 0.0);
}

TEST_F(OpenAlSoundTest, TwoVoicesOfOneBufferMix) {
  BufferPtr a = sine(500, 44100, 1.0);
  a->play(kPlayLooping);
  const double one = rms(render(0.2));
  BufferPtr b;
  ASSERT_EQ(device->duplicateSoundBuffer(*a, &b), kOk);
  a->stop();
  a->setCurrentPosition(0);
  a->play(kPlayOnce);
  b->play(kPlayOnce);
  const double two = rms(render(0.2));
  EXPECT_NEAR(decibels(two / one), 6.02, 0.3) << "two voices in phase add up";
}

TEST(OpenAlBank, FullBankLoadsAndTheAfterburnerIsSilent) {
  auto loopback = OpenAlLoopback::open();
  if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
  ScopedWorkDir dir;
  for (const std::string& name : bankSoundNames()) {
    writeBytes(dir.path() / "sound" / (name + ".wav"), pcmWav(PcmSpec{1, 1, 22050, 16}, sinePcm16(300, 22050, 0.5)));
  }
  ManualClock clock;
  PluginState state(loopback->factory(), clock.clock());
  BankReport report;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(initialize(state, nullptr, &report), kOk);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(report.loads.size(), bankSoundNames().size());
  for (const BankLoad& load : report.loads) EXPECT_TRUE(load.loaded) << load.file;
  std::uint32_t status = 0;
  state.engineSlots[kEngineAfterburner]->getStatus(&status);
  EXPECT_EQ(status, kStatusPlaying);
  std::vector<float> out(22050 * 2);
  loopback->render(out.data(), 22050);
  EXPECT_EQ(peak(out), 0.0);
  terminate(state);
}

// Where a buffer's samples live. Mapped (where OpenAL Soft offers it), a lock
// writes the AL buffer itself, so relocking a buffer whose voice plays changes
// what it plays, as in DirectSound; copied, the upload of a buffer in use is
// refused and the voice plays on what it had.
TEST(OpenAlStorage, RelockingAPlayingBufferWritesWhereTheSamplesLive) {
  struct Case {
    SampleStorage storage;
    bool heard;  // the relock's samples reach the voice
  };
  for (const Case c : {Case{SampleStorage::Mapped, true}, Case{SampleStorage::Copied, false}}) {
    SCOPED_TRACE(c.storage == SampleStorage::Mapped ? "mapped" : "copied");
    auto loopback = OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, nullptr, c.storage);
    if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
    DevicePtr device;
    ASSERT_EQ(loopback->factory()(&device), kOk);
    const WaveFormat f{kFormatPcm, 1, 22050, 44100, 2, 16, 0};
    std::uint8_t raw[kWaveFormatBytes];
    writeWaveFormat(f, raw);
    BufferDescription d;
    d.bufferBytes = 22050 * 2;
    d.format = raw;
    d.formatBytes = kWaveFormatBytes;
    BufferPtr b;
    ASSERT_EQ(device->createSoundBuffer(d, &b), kOk);
    EXPECT_EQ(openAlSamplesMapped(*b), c.storage == SampleStorage::Mapped);
    void* p = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(b->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    std::vector<std::int16_t> silence(n / 2, 0);
    EXPECT_EQ(std::memcmp(p, silence.data(), n), 0) << "a new buffer holds silence";
    b->unlock(p, n, nullptr, 0);
    ASSERT_EQ(b->play(kPlayLooping), kOk);
    std::vector<float> out(4410 * 2);
    loopback->render(out.data(), 4410);
    EXPECT_EQ(peak(channel(out, 0)), 0.0);

    ASSERT_EQ(b->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    const std::vector<std::int16_t> loud(n / 2, 16384);
    std::memcpy(p, loud.data(), n);
    b->unlock(p, n, nullptr, 0);
    loopback->render(out.data(), 4410);
    EXPECT_EQ(peak(channel(out, 0)) > 0.1, c.heard);
    ASSERT_EQ(b->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    EXPECT_EQ(std::memcmp(p, loud.data(), n), 0) << "lock gives back what the last lock wrote";
    b->unlock(p, n, nullptr, 0);
    b.reset();
    device.reset();
  }
}

// The live output stage for renders: below full scale it gives the mix back
// bit for bit, each frame where it was, whatever the blocks it comes in;
// above it, OpenAL Soft's limiter holds the output at full scale, the same
// way every time.
class OpenAlOutputStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OpenAlOutputStage::open()) GTEST_SKIP() << "OpenAL Soft offers no loopback device with direct channels";
  }
  // A stereo mix of frames frames at a peak, through a new stage in blocks
  // of uneven sizes, and lag() frames of silence after it.
  static std::vector<float> through(const std::vector<float>& mix) {
    std::unique_ptr<OpenAlOutputStage> stage = OpenAlOutputStage::open();
    std::vector<float> out;
    const std::size_t blocks[] = {1, 735, 4096, 37, 2000};
    std::size_t at = 0;
    for (std::size_t k = 0; at < mix.size() / 2; ++k) {
      const std::size_t n = std::min(blocks[k % std::size(blocks)], mix.size() / 2 - at);
      stage->process(mix.data() + 2 * at, n, out);
      at += n;
    }
    const std::vector<float> tail(stage->lag() * 2, 0.0f);
    stage->process(tail.data(), stage->lag(), out);
    return out;
  }
  static std::vector<float> tones(double peak, std::size_t frames) {
    std::vector<float> mix(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      mix[2 * i] = static_cast<float>(peak * std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
      mix[2 * i + 1] = static_cast<float>(peak * 0.5 * std::sin(2.0 * M_PI * 1234.5 * i / 44100.0 + 1.0));
    }
    return mix;
  }
};

TEST_F(OpenAlOutputStageTest, BelowFullScaleTheMixComesBackUnchangedInPlace) {
  std::vector<float> mix = tones(0.99, 20000);
  mix[2 * 5000] = -0.999f;  // a lone sample near full scale, where it was
  const std::vector<float> out = through(mix);
  ASSERT_EQ(out.size(), mix.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < mix.size(); ++i) differ += out[i] != mix[i];
  EXPECT_EQ(differ, 0u) << "samples changed by the limiter below full scale, or moved";
}

TEST_F(OpenAlOutputStageTest, AboveFullScaleTheLimiterHoldsTheOutputThere) {
  std::vector<float> mix = tones(0.5, 44100);
  for (std::size_t i = 20000; i < 24410; ++i) mix[2 * i] *= 4.0f;  // 0.1 s at +6 dBFS on the left
  const std::vector<float> out = through(mix);
  ASSERT_EQ(out.size(), mix.size());
  float most = 0.0f;
  for (float v : out) most = std::max(most, std::fabs(v));
  EXPECT_LE(most, 1.0f);
  EXPECT_GT(most, 0.9f) << "lowered to full scale, not far below it";
  EXPECT_EQ(out[2 * 5000], mix[2 * 5000]) << "long before the loud part, untouched";
  EXPECT_EQ(through(mix), out) << "the same mix, the same output";
}

// A stage taken up again for another stream, flushed, gives the new mix as a
// new stage would, after the silence it holds (its lag, as a new one holds
// back): none of the old mix, none of its limiting.
TEST_F(OpenAlOutputStageTest, FlushedItGivesTheNextMixAsANewStage) {
  std::unique_ptr<OpenAlOutputStage> stage = OpenAlOutputStage::open();
  std::vector<float> loud = tones(4.0, 4410), ignored;
  stage->process(loud.data(), loud.size() / 2, ignored);
  stage->flush();
  const std::vector<float> mix = tones(0.9, 8000);
  std::vector<float> out;
  stage->process(mix.data(), mix.size() / 2, out);
  const std::vector<float> tail(stage->lag() * 2, 0.0f);
  stage->process(tail.data(), stage->lag(), out);
  ASSERT_EQ(out.size(), mix.size() + tail.size());
  const auto held = out.begin() + static_cast<std::ptrdiff_t>(tail.size());
  EXPECT_EQ(std::vector<float>(out.begin(), held), tail);
  EXPECT_EQ(std::vector<float>(held, out.end()), through(mix));
}

}  // namespace
}  // namespace kosound::testing
