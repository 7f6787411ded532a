// The device contract: DirectSound 8's behaviour, checked through the device
// interface alone, for every back end instantiated below.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "tests/contract/device_contract.h"

namespace kosound::testing {

// Runs each case against one freshly made back end at a time: the fixture's SetUp calls the
// parameter's maker before every test and skips the test when that gives null. A case gets its
// buffer from makeBuffer, whose byte i holds i * 7 + 1, or straight from createBuffer, then drives
// it through the device interface and reads the outcome from result codes, status bits and a
// second lock. Playing time moves only through backend->advance. Cases that turn on a buffer's end
// skip themselves, or leave those checks out, when timeless() holds.
TEST_P(DeviceContract, CreateLockAndFormat) {
  BufferPtr b = makeBuffer(100);
  ASSERT_NE(b, nullptr);
  void* p1 = nullptr;
  // The second part starts as a non-null pointer and a size of 99, so the checks below fail if
  // lock leaves them untouched. A lock of the whole buffer from offset 0 has no wrapped part and
  // must set them to null and 0.
  void* p2 = reinterpret_cast<void*>(1);
  std::uint32_t n1 = 0, n2 = 99;
  ASSERT_EQ(b->lock(0, 0, &p1, &n1, &p2, &n2, kLockEntireBuffer), kOk);
  EXPECT_NE(p1, nullptr);
  // 100 ms at 8 frames a millisecond and 2 bytes a frame: 8 * 100 * 2 = 1600.
  EXPECT_EQ(n1, 1600u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  EXPECT_EQ(static_cast<std::uint8_t*>(p1)[3], 3 * 7 + 1) << "lock gives back what was written";
  b->unlock(p1, n1, p2, n2);
  std::uint8_t got[kWaveFormatBytes] = {};
  ASSERT_EQ(b->getFormat(got, kWaveFormatBytes), kOk);
  EXPECT_EQ(std::memcmp(got, format, kWaveFormatBytes), 0);
  EXPECT_EQ(status(*b), 0u) << "a new buffer is stopped";
}

TEST_P(DeviceContract, RefusesWhatDirectSoundRefuses) {
  struct Case {
    const char* name;
    std::uint16_t tag, channels, bits, blockAlign;
    std::uint32_t rate, bytes;
  };
  // Each row is meant to be refused for the reason in its name, with the other fields kept
  // consistent. Three channels of 16 bits, for instance, have the matching block align of 6, and
  // 1200 bytes are 200 whole frames. The last size is one byte past 0x0FFFFFFF.
  const Case cases[] = {{"ADPCM tag", 2, 1, 16, 2, 8000, 1600},
                        {"three channels", 1, 3, 16, 6, 8000, 1200},
                        {"rate 0", 1, 1, 16, 2, 0, 1600},
                        {"block align wrong", 1, 1, 16, 4, 8000, 1600},
                        {"24-bit PCM", 1, 1, 24, 3, 8000, 1200},
                        {"3 bytes", 1, 1, 8, 1, 8000, 3},
                        {"over 0x0FFFFFFF bytes", 1, 1, 8, 1, 8000, 0x10000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveFormat f{c.tag, c.channels, c.rate, c.rate * c.blockAlign, c.blockAlign, c.bits, 0};
    BufferPtr b;
    // Any error will do here; the exact code is checked only in the sample rate and float cases.
    // The out pointer must stay null as well, so a caller never holds a buffer from a failed
    // creation.
    EXPECT_NE(createBuffer(backend->device(), f, c.bytes, &b), kOk);
    EXPECT_EQ(b, nullptr);
  }
}

// DirectSound 8 creates secondary buffers only at the rates it can play,
// DSBFREQUENCY_MIN to DSBFREQUENCY_MAX (100 to 200000 samples per second):
// every back end refuses the others at creation, with DirectSound's answer.
// Float samples that are no sound (NaN, infinite, or past 2^16) would turn
// everything mixed with them into full-scale bursts: unlock refuses them as a
// format the device cannot play and leaves silence in their place. Float
// samples past full scale that are sound, and PCM, are kept as written.
TEST_P(DeviceContract, UnlockRefusesFloatSamplesThatAreNoSound) {
  const float inf = std::numeric_limits<float>::infinity();
  // The limit is inclusive: 65536 is kept and 65536.5, which a float holds exactly, is refused.
  // Moving it means changing both rows.
  const struct {
    const char* name;
    float odd;
    bool refused;
  } cases[] = {{"NaN", std::numeric_limits<float>::quiet_NaN(), true},
               {"+infinity", inf, true},
               {"-infinity", -inf, true},
               {"1e30", 1e30f, true},
               {"just past 2^16", 65536.5f, true},
               {"2^16", 65536.0f, false},
               {"+6 dBFS", 2.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferPtr b;
    ASSERT_EQ(createBuffer(backend->device(), WaveFormat{kFormatIeeeFloat, 1, 8000, 32000, 4, 32, 0}, 4000, &b), kOk);
    void* p = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(b->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    std::vector<float> written(n / 4, 0.25f);
    // The buffer holds 1000 floats, so the odd one sits in the middle. A check that looked only at
    // the first or last samples would miss it.
    written[500] = c.odd;
    std::memcpy(p, written.data(), n);
    EXPECT_EQ(b->unlock(p, n, nullptr, 0), c.refused ? kErrBadFormat : kOk);
    ASSERT_EQ(b->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    std::vector<float> kept(n / 4);
    std::memcpy(kept.data(), p, n);
    b->unlock(p, n, nullptr, 0);
    // Sample 0 was a good 0.25, yet it must read 0 after a refusal: the silence covers more than
    // the offending sample.
    EXPECT_EQ(kept[0], c.refused ? 0.0f : 0.25f) << "refused samples are silence, kept ones as written";
    // NaN equals nothing, itself included, but a refused row compares with 0, so the NaN in c.odd
    // never reaches the comparison.
    EXPECT_EQ(kept[500], c.refused ? 0.0f : c.odd);
  }
  BufferPtr pcm;
  ASSERT_EQ(createBuffer(backend->device(), WaveFormat{kFormatPcm, 1, 8000, 16000, 2, 16, 0}, 1600, &pcm), kOk);
  void* p = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(pcm->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
  std::memset(p, 0xFF, n);  // as floats these bytes would be NaN
  EXPECT_EQ(pcm->unlock(p, n, nullptr, 0), kOk) << "PCM samples are never read as floats";
}

TEST_P(DeviceContract, CreatesOnlyAtRatesDirectSoundPlays) {
  // Both limits are tested from each side: 99 and 100, 200000 and 200001. 0x80000000 would be
  // negative if read as a signed number, and its byte rate, rate * 2, wraps to 0 in 32 bits; it
  // must still be refused as an invalid parameter.
  const std::pair<std::uint32_t, bool> cases[] = {{1, false},     {99, false},     {100, true},
                                                  {200000, true}, {200001, false}, {0x80000000u, false}};
  for (const auto& [rate, creates] : cases) {
    SCOPED_TRACE(rate);
    BufferPtr b;
    const Result result =
        createBuffer(backend->device(), WaveFormat{kFormatPcm, 1, rate, rate * 2, 2, 16, 0}, 1600, &b);
    if (creates) {
      EXPECT_EQ(result, kOk);
      EXPECT_NE(b, nullptr);
    } else {
      EXPECT_EQ(result, kErrInvalidParam) << std::hex << "0x" << static_cast<std::uint32_t>(result);
      EXPECT_EQ(b, nullptr);
    }
  }
}

TEST_P(DeviceContract, PartialFrameIsRoundedUpWithSilence) {
  // Two channels of 16 bits make a 4-byte frame, so 10 bytes are two and a half frames and become
  // 12. The explicit byte count overrides the length of 0 ms.
  BufferPtr b = makeBuffer(0, 2, 16, 10);
  ASSERT_NE(b, nullptr);
  void* p1 = nullptr;
  std::uint32_t n1 = 0;
  ASSERT_EQ(b->lock(0, 0, &p1, &n1, nullptr, nullptr, kLockEntireBuffer), kOk);
  EXPECT_EQ(n1, 12u);
  b->unlock(p1, n1, nullptr, 0);
}

TEST_P(DeviceContract, PlayOnceEndsByItselfAndStartsAgainAtTheBeginning) {
  if (timeless()) GTEST_SKIP() << "time never passes on " << GetParam().name;
  BufferPtr b = makeBuffer(200);
  ASSERT_EQ(b->play(kPlayOnce), kOk);
  EXPECT_EQ(status(*b), kStatusPlaying);
  backend->advance(300);
  EXPECT_EQ(status(*b), 0u);
  b->play(kPlayOnce);
  // 120 ms lies inside the 200 ms buffer, and the next 150 make 270, past its end. Had play gone
  // on from the old end, the buffer would not still be playing here.
  backend->advance(120);
  EXPECT_EQ(status(*b), kStatusPlaying) << "started again from its beginning";
  backend->advance(150);
  EXPECT_EQ(status(*b), 0u);
}

// Needs no skip for a timeless device, since a looping buffer reports the same bits whether or not
// time passes. 350 ms take the 100 ms buffer round three and a half times.
TEST_P(DeviceContract, LoopingSetsBothBitsAndGoesOn) {
  BufferPtr b = makeBuffer(100);
  b->play(kPlayLooping);
  EXPECT_EQ(status(*b), kStatusPlaying | kStatusLooping);
  backend->advance(350);
  EXPECT_EQ(status(*b), kStatusPlaying | kStatusLooping);
}

TEST_P(DeviceContract, StopKeepsThePositionAndPlayResumes) {
  if (timeless()) GTEST_SKIP() << "time never passes on " << GetParam().name;
  BufferPtr b = makeBuffer(200);
  b->play(kPlayOnce);
  backend->advance(120);
  b->stop();
  EXPECT_EQ(status(*b), 0u);
  // Time spent stopped must not count: the position stays at 120 ms however long the pause. The
  // later 130 ms then run past the end, whereas a buffer restarted from 0 would still be playing.
  backend->advance(300);
  b->play(kPlayOnce);
  EXPECT_EQ(status(*b), kStatusPlaying);
  backend->advance(130);
  EXPECT_EQ(status(*b), 0u) << "only the last 80 ms were left";
}

TEST_P(DeviceContract, PlayOnAPlayingBufferOnlyChangesLooping) {
  if (timeless()) GTEST_SKIP() << "time never passes on " << GetParam().name;
  BufferPtr b = makeBuffer(200);
  b->play(kPlayOnce);
  backend->advance(120);
  // The second play must leave the position alone: 120 + 130 = 250 ms is past the end of 200,
  // while a restart would have reached only 130 and still be playing.
  b->play(kPlayOnce);
  backend->advance(130);
  EXPECT_EQ(status(*b), 0u) << "not restarted";

  // The buffer has ended, so this starts it anew. The two calls after it come while it plays and
  // may only set and then clear the looping bit.
  b->play(kPlayOnce);
  b->play(kPlayLooping);
  EXPECT_EQ(status(*b), kStatusPlaying | kStatusLooping);
  b->play(kPlayOnce);
  EXPECT_EQ(status(*b), kStatusPlaying);
}

TEST_P(DeviceContract, SetCurrentPositionZeroRewinds) {
  if (timeless()) GTEST_SKIP() << "time never passes on " << GetParam().name;
  BufferPtr b = makeBuffer(200);
  b->play(kPlayOnce);
  backend->advance(120);
  b->setCurrentPosition(0);
  // Without the rewind the position would be 120 + 130 = 250 ms and the buffer would have ended.
  backend->advance(130);
  EXPECT_EQ(status(*b), kStatusPlaying) << "rewound, so 70 ms are still to play";
}

TEST_P(DeviceContract, DuplicateSharesSamplesWithStateOfItsOwn) {
  BufferPtr master = makeBuffer(200);
  ASSERT_EQ(master->setVolume(-700), kOk);
  BufferPtr copy;
  ASSERT_EQ(backend->device().duplicateSoundBuffer(*master, &copy), kOk);
  ASSERT_NE(copy, nullptr);
  std::uint8_t got[kWaveFormatBytes] = {};
  copy->getFormat(got, kWaveFormatBytes);
  EXPECT_EQ(std::memcmp(got, format, kWaveFormatBytes), 0);

  master->play(kPlayLooping);
  // Play state belongs to each buffer: starting the master leaves its copy stopped. The volume set
  // on the copy below must likewise leave the master at -700.
  EXPECT_EQ(status(*copy), 0u);
  copy->setVolume(-100);
  std::int32_t v = 0;
  master->getVolume(&v);
  EXPECT_EQ(v, -700);
  copy->play(kPlayOnce);
  backend->advance(250);
  // After 250 ms the 200 ms copy has ended, while the looping master plays on. On a device without
  // time the copy would still be playing, so only this check is left out.
  if (!timeless()) EXPECT_EQ(status(*copy), 0u);
  EXPECT_EQ(status(*master), kStatusPlaying | kStatusLooping);

  void* p1 = nullptr;
  std::uint32_t n1 = 0;
  ASSERT_EQ(copy->lock(0, 0, &p1, &n1, nullptr, nullptr, kLockEntireBuffer), kOk);
  EXPECT_EQ(n1, 3200u);
  EXPECT_EQ(static_cast<std::uint8_t*>(p1)[10], 10 * 7 + 1) << "the master's samples";
  copy->unlock(p1, n1, nullptr, 0);

  // The master is released while it is still looping. The shared samples must therefore live as
  // long as the last buffer that uses them, not as long as the one that created them.
  master.reset();  // the copy outlives its master
  copy->play(kPlayOnce);
  EXPECT_EQ(status(*copy), kStatusPlaying);
}

TEST_P(DeviceContract, VolumeAndFrequencyRanges) {
  BufferPtr b = makeBuffer(100);
  struct VolumeCase {
    std::int32_t volume;
    bool accepted;
  };
  // Holds the last accepted volume. A refused value must change nothing: after -300, both 1 and
  // -10001 fail and getVolume still gives -300.
  std::int32_t expected = 0;
  for (const VolumeCase c : {VolumeCase{-300, true}, VolumeCase{1, false}, VolumeCase{-10001, false},
                             VolumeCase{-10000, true}, VolumeCase{0, true}, VolumeCase{-2500, true}}) {
    EXPECT_EQ(b->setVolume(c.volume) == kOk, c.accepted) << c.volume;
    if (c.accepted) expected = c.volume;
    // 1 is outside the valid range, so a getVolume that reports success without writing v is
    // caught.
    std::int32_t v = 1;
    ASSERT_EQ(b->getVolume(&v), kOk);
    EXPECT_EQ(v, expected) << c.volume;
  }
  // 0 is accepted although it is below the minimum, because DirectSound takes it as the buffer's
  // original rate. 16000 must stay the last accepted row, as the timing check below plays at that
  // rate.
  for (const auto& [frequency, accepted] : {std::pair<std::uint32_t, bool>{99, false},
                                            {100, true},
                                            {200000, true},
                                            {200001, false},
                                            {0, true},
                                            {0x80000000u, false},
                                            {16000, true}}) {
    EXPECT_EQ(b->setFrequency(frequency) == kOk, accepted) << frequency;
  }
  // At twice its rate the 100 ms buffer ends in 50 ms.
  if (timeless()) return;
  b->play(kPlayOnce);
  // 70 ms lies between the 50 ms the buffer takes at 16000 and the 100 ms it takes at 8000, so a
  // setFrequency that succeeds without effect fails here.
  backend->advance(70);
  EXPECT_EQ(status(*b), 0u);
}

}  // namespace kosound::testing
