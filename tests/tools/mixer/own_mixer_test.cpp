// The tools' own mixer against OpenAL Soft's loopback renderer: the same
// calls on both, the same mix out, sample for sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/openal/al_context.h"
#include "audio/openal/openal_device.h"
#include "tools/mixer/own_mixer.h"

namespace kosound::mixer {
namespace {

// Far below a 16-bit file's step (2^-15): the two may sum a sample's parts
// in another order, no more.
constexpr float kTolerance = 1.0f / (1 << 20);

// What a case does on a device, rendering as it goes.
struct Script {
  // Only referred to, so the device has to outlive the script and the buffers it holds.
  SoundDevice& device;
  std::function<void(std::size_t)> render;  // frames
  // Keeps the sounds alive until the case ends. The references handed out stay good as the vector
  // grows, since it moves the pointers and not the buffers.
  std::vector<BufferPtr> buffers;

  // A sound of frames frames: a sweep with noise in it, every sample a
  // different value, in the format's own encoding.
  SoundBuffer& sound(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                     std::uint32_t frames) {
    WaveFormat f;
    f.formatTag = tag;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    // The bytes of one frame, all channels together: 2 channels of 32 bits give 8.
    f.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.avgBytesPerSec = rate * f.blockAlign;
    std::uint8_t record[kWaveFormatBytes];
    writeWaveFormat(f, record);
    BufferDescription d;
    d.flags = kBufferCtrlFrequency | kBufferCtrlVolume;
    d.bufferBytes = frames * f.blockAlign;
    d.format = record;
    d.formatBytes = kWaveFormatBytes;
    BufferPtr b;
    EXPECT_EQ(device.createSoundBuffer(d, &b), kOk);
    void* region = nullptr;
    std::uint32_t length = 0;
    // With the entire-buffer flag the byte count of 0 is ignored. The region starts at 0 and
    // cannot wrap, so no second part is asked for.
    EXPECT_EQ(b->lock(0, 0, &region, &length, nullptr, nullptr, kLockEntireBuffer), kOk);
    auto* bytes = static_cast<std::uint8_t*>(region);
    // The same seed for each sound gives both mixers identical samples, without which their mixes
    // could not be compared.
    std::uint32_t seed = 12345;
    // i counts samples, not frames: in stereo, samples 6 and 7 are both frame 3.
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
      seed = seed * 1103515245u + 12345u;
      const double t = static_cast<double>(i / channels) / rate;
      // The sine's pitch starts at 200 Hz and rises by 6000 Hz a second. The right channel of a
      // stereo sound runs 2 radians ahead, so swapped channels would show. Sine and noise together
      // stay within 0.8, so no encoding below overflows.
      const double v = 0.6 * std::sin(2 * 3.14159265 * (200 + 3000 * t) * t + channels * (i % channels)) +
                       0.2 * (static_cast<double>(seed >> 8 & 0xFFFF) / 32768.0 - 1.0);
      if (tag == kFormatIeeeFloat) {
        const float s = static_cast<float>(v);
        std::memcpy(bytes + i * 4, &s, 4);
      } else if (bits == 8) {
        // 8-bit samples are unsigned with silence at 128; 0.8 of 127 is about 102, so the values
        // stay between 26 and 230.
        bytes[i] = static_cast<std::uint8_t>(128 + std::lround(v * 127));
      } else {
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        // Low byte first, as PCM wants it, whatever the machine's own byte order.
        bytes[i * 2] = static_cast<std::uint8_t>(s & 0xFF);
        bytes[i * 2 + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
      }
    }
    EXPECT_EQ(b->unlock(region, length, nullptr, 0), kOk);
    buffers.push_back(std::move(b));
    return *buffers.back();
  }

  // A second buffer on the samples of the first, with a rate, volume and position of its own.
  SoundBuffer& duplicate(SoundBuffer& of) {
    BufferPtr b;
    EXPECT_EQ(device.duplicateSoundBuffer(of, &b), kOk);
    buffers.push_back(std::move(b));
    return *buffers.back();
  }
};

struct MixCase {
  const char* name;
  std::function<void(Script&)> run;
  std::string resampler;  // empty: the best
};

// googletest finds this by the argument's type, so it has to stay in the namespace of MixCase. It
// prints the case's name instead of the bytes of the struct.
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

// Plays one case on a fresh device and collects everything rendered, left and right samples in
// turn. A template, so any mixer with factory() and render() will do.
template <typename Mixer>
std::vector<float> mixOf(Mixer& mixer, const MixCase& c) {
  std::vector<float> out;
  DevicePtr device;
  EXPECT_EQ(mixer.factory()(&device), kOk);
  {
    // The inner block ends the script, and with it the buffers, while the device they came from is
    // still there.
    Script script{*device, [&](std::size_t frames) {
                    std::vector<float> block(frames * 2);
                    mixer.render(block.data(), frames);
                    out.insert(out.end(), block.begin(), block.end());
                  }};
    c.run(script);
  }
  return out;
}

class OwnMixerAgainstOpenAl : public ::testing::TestWithParam<MixCase> {};

TEST_P(OwnMixerAgainstOpenAl, MixesAsOpenAlSoftMixes) {
  const MixCase& c = GetParam();
  auto loopback = OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, nullptr, SampleStorage::Mapped, c.resampler);
  ASSERT_NE(loopback, nullptr) << "OpenAL Soft's loopback renderer";
  // Without this, a library lacking the named resampler could pick another, and the case would
  // pass without testing the one it names.
  if (!c.resampler.empty()) ASSERT_EQ(loopback->resampler().chosen, c.resampler);
  Result error = kErrGeneric;
  auto own = OwnMixer::open(OwnMixer::kDefaultRate, &error, c.resampler);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->resampler(), loopback->resampler().chosen);
  const std::vector<float> expected = mixOf(*loopback, c);
  const std::vector<float> mixed = mixOf(*own, c);
  // Has to stop the test on a difference, because the loop below reads both mixes by the length of
  // one.
  ASSERT_EQ(mixed.size(), expected.size());
  double loudest = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    loudest = std::max(loudest, static_cast<double>(std::fabs(expected[i])));
    ASSERT_NEAR(mixed[i], expected[i], kTolerance)
        << "frame " << i / 2 << " channel " << i % 2 << " of " << expected.size() / 2;
  }
  // Two silent mixes would agree as well, so the case has to have been heard.
  EXPECT_GT(loudest, 0.05) << "the case made sound";
}

constexpr std::uint16_t kPcm = kFormatPcm, kFloat = kFormatIeeeFloat;

void pitchSweep(Script& s) {
  SoundBuffer& b = s.sound(kPcm, 1, 16, 22050, 30000);
  b.play(kPlayLooping);
  // 23 steps, the last at 89400, on both sides of the sound's own 22050. Each is rendered before
  // the next, so the mixers have to carry their position across every change of pitch.
  for (std::uint32_t f = 8000; f <= 90000; f += 3700) {
    b.setFrequency(f);
    s.render(735);
  }
}

const MixCase kCases[] = {
    {"MonoPitchSweptUpAndOverTheSincScales", pitchSweep, {}},
    {"StereoVolumeFadingEachFrame",
     [](Script& s) {
       SoundBuffer& b = s.sound(kPcm, 2, 16, 44100, 20000);
       b.play(kPlayLooping);
       // 21 steps down to -3000, in DirectSound's hundredths of a decibel 1.5 dB at a time to -30
       // dB.
       for (int v = 0; v >= -3000; v -= 150) {
         b.setVolume(v);
         s.render(735);
       }
       b.setVolume(kVolumeMin);
       s.render(2000);
     },
     {}},
    {"EightBitPlayedToItsEndAndAgain",
     [](Script& s) {
       SoundBuffer& b = s.sound(kPcm, 1, 8, 11025, 3000);
       b.play(kPlayOnce);
       // The 3000 frames at 11025 a second last 12000 frames of a 44100 Hz mix, so this renders
       // past the end.
       s.render(14000);
       // Starts as 1 so that a call that leaves it unwritten fails the check.
       std::uint32_t status = 1;
       b.getStatus(&status);
       EXPECT_EQ(status, 0u) << "stopped at its end";
       b.play(kPlayOnce);
       s.render(5000);
     },
     {}},
    {"FloatStopResumeAndPositionJumps",
     [](Script& s) {
       SoundBuffer& b = s.sound(kFloat, 2, 32, 48000, 40000);
       b.play(kPlayLooping);
       s.render(1000);
       b.stop();
       // Renders while nothing plays, so that what follows a stop is compared too.
       s.render(500);
       // Positions are in bytes: 8000 frames of 8 bytes each. This jump is made while stopped, the
       // one to frame 100 while playing.
       b.setCurrentPosition(8000 * 8);
       b.play(kPlayLooping);
       s.render(1000);
       b.setCurrentPosition(100 * 8);
       s.render(3000);
     },
     {}},
    {"StartedPastItsBeginningFadesIn",
     [](Script& s) {
       SoundBuffer& b = s.sound(kPcm, 1, 16, 44100, 20000);
       b.setCurrentPosition(5000 * 2);
       b.play(kPlayOnce);
       s.render(3000);
     },
     {}},
    {"DuplicatesAtOtherRatesMixedInUpdatesLongAndShort",
     [](Script& s) {
       SoundBuffer& b = s.sound(kPcm, 1, 16, 22050, 25000);
       SoundBuffer& d1 = s.duplicate(b);
       SoundBuffer& d2 = s.duplicate(b);
       d1.setFrequency(30000);
       d2.setFrequency(9000);
       d2.setVolume(-600);
       b.play(kPlayLooping);
       d1.play(kPlayOnce);
       // A single frame, the shortest update there is. d2 starts only after it, so the three
       // sounds do not begin together.
       s.render(1);
       d2.play(kPlayLooping);
       s.render(5000);  // more than one update
       // In DirectSound a frequency of 0 means the sound's own rate, so d1 goes back from 30000 to
       // 22050.
       d1.setFrequency(0);
       s.render(333);
     },
     {}},
};

// googletest takes only letters, digits and underscores in the name of a case, so the names are
// run together and "11th order Sinc" goes by Sinc12 below.
INSTANTIATE_TEST_SUITE_P(Cases, OwnMixerAgainstOpenAl, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

// Each resampler the library offers, on the sweep.
INSTANTIATE_TEST_SUITE_P(Resamplers, OwnMixerAgainstOpenAl,
                         ::testing::Values(MixCase{"Nearest", pitchSweep, "Nearest"},
                                           MixCase{"Linear", pitchSweep, "Linear"},
                                           MixCase{"Cubic", pitchSweep, "Cubic"},
                                           MixCase{"Sinc12", pitchSweep, "11th order Sinc"}),
                         [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

TEST(OwnMixer, RefusesWhatItCannotMix) {
  // Starts as kOk, so the first refusal has to write its reason for the check to pass.
  Result error = kOk;
  EXPECT_EQ(OwnMixer::open(44100, &error, "HRTF"), nullptr);
  EXPECT_EQ(error, kErrInvalidParam);
  EXPECT_EQ(OwnMixer::open(1000, &error), nullptr);
  EXPECT_EQ(error, kErrInvalidParam);
}

TEST(OwnMixer, MonoGainIsOpenAlSoftsPanningUndone) {
  auto own = OwnMixer::open();
  ASSERT_NE(own, nullptr);
  auto loopback = OpenAlLoopback::open();
  ASSERT_NE(loopback, nullptr);
  // The probe's gain, measured on OpenAL Soft, is the mixer's to the bit.
  EXPECT_EQ(own->monoGain(), measureAlMonoGain());
}

}  // namespace
}  // namespace kosound::mixer
