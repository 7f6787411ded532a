// A device that goes away and comes back, through the recovering device, on
// every back end whose output a test can take away: the recording device
// (its connection switched off and on) and the OpenAL loopback renderer (its
// device reporting the loss, its buffers and samples the real ones).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "audio/openal/openal_device.h"
#include "tests/contract/device_contract.h"
#include "tests/contract/device_recovery.h"
#include "audio/recovery/bounded_opening.h"
#include "audio/recovery/orphan_openings.h"

namespace kosound::testing {
namespace {

class RecordingLosable final : public LosableBackend {
 public:
  explicit RecordingLosable(bool reopensBeside = true) { recorder.reopensBeside = reopensBeside; }
  DeviceFactory factory() override { return recorder.factory(); }
  void setConnected(bool connected) override {
    recorder.connected = connected;
    recorder.createResult = connected ? kOk : kErrNoDriver;
  }
  void advance(std::uint32_t ms) override { recorder.advance(ms); }
  Recorder recorder;
};

// A loopback device that says it lost its output when the test says so; its
// buffers are OpenAL's own.
class SwitchedDevice final : public SoundDevice {
 public:
  SwitchedDevice(DevicePtr inner, const std::atomic<bool>* connected)
      : inner_(std::move(inner)), connected_(connected) {}
  Result setCooperativeLevel(void* window, std::uint32_t level) override {
    return inner_->setCooperativeLevel(window, level);
  }
  Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
    return inner_->createSoundBuffer(d, out);
  }
  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    return inner_->duplicateSoundBuffer(original, out);
  }
  bool connected() override { return *connected_; }

 private:
  DevicePtr inner_;
  const std::atomic<bool>* connected_;
};

class LoopbackLosable final : public LosableBackend {
 public:
  explicit LoopbackLosable(std::unique_ptr<OpenAlLoopback> loopback) : loopback_(std::move(loopback)) {}
  DeviceFactory factory() override {
    return [this](DevicePtr* out) -> Result {
      if (!connected_) return kErrNoDriver;
      DevicePtr inner;
      const Result made = loopback_->factory()(&inner);
      if (made != kOk) return made;
      *out = std::make_unique<SwitchedDevice>(std::move(inner), &connected_);
      return kOk;
    };
  }
  void setConnected(bool connected) override { connected_ = connected; }
  void advance(std::uint32_t ms) override {
    std::vector<float> out(static_cast<std::size_t>(loopback_->rate()) * ms / 1000 * 2);
    loopback_->render(out.data(), out.size() / 2);
  }

 private:
  std::unique_ptr<OpenAlLoopback> loopback_;
  std::atomic<bool> connected_{true};  // read by the opening thread
};

class DeviceRecovery : public ::testing::TestWithParam<LosableBackendMaker> {
 protected:
  void SetUp() override {
    backend = GetParam().make();
    if (!backend) GTEST_SKIP() << GetParam().name << " is not available here";
    ASSERT_EQ(recoveringDeviceFactory(backend->factory(), clock.clock(),
                                      everyCall([this](DeviceEvent e) { events.push_back(e); }))(&device),
              kOk);
  }
  void TearDown() override {
    buffers.clear();
    device.reset();
  }
  // 16-bit mono at 8000 Hz, ms long, whose bytes are seed, seed + 7, ...
  SoundBuffer& make(std::uint32_t ms, std::uint8_t seed) {
    BufferPtr b;
    EXPECT_EQ(createBuffer(*device, WaveFormat{kFormatPcm, 1, 8000, 16000, 2, 16, 0}, 16 * ms, &b), kOk);
    void* p = nullptr;
    std::uint32_t n = 0;
    EXPECT_EQ(b->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    for (std::uint32_t i = 0; i < n; ++i) static_cast<std::uint8_t*>(p)[i] = static_cast<std::uint8_t>(seed + i * 7);
    b->unlock(p, n, nullptr, 0);
    buffers.push_back(std::move(b));
    return *buffers.back();
  }
  SoundBuffer& duplicate(SoundBuffer& original) {
    BufferPtr b;
    EXPECT_EQ(device->duplicateSoundBuffer(original, &b), kOk);
    buffers.push_back(std::move(b));
    return *buffers.back();
  }
  static std::uint32_t status(SoundBuffer& b) {
    std::uint32_t s = 0xDEAD;
    EXPECT_EQ(b.getStatus(&s), kOk);
    return s;
  }
  static std::int32_t volume(SoundBuffer& b) {
    std::int32_t v = 1;
    EXPECT_EQ(b.getVolume(&v), kOk);
    return v;
  }
  // Whether the buffer holds the bytes make() wrote with seed.
  static bool holds(SoundBuffer& b, std::uint8_t seed) {
    void* p = nullptr;
    std::uint32_t n = 0;
    if (b.lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer) != kOk) return false;
    bool same = n > 0;
    for (std::uint32_t i = 0; i < n && same; ++i)
      same = static_cast<std::uint8_t*>(p)[i] == static_cast<std::uint8_t>(seed + i * 7);
    b.unlock(p, n, nullptr, 0);
    return same;
  }
  void lose(SoundBuffer& any) {
    backend->setConnected(false);
    ASSERT_TRUE(pollUntil(*device, any, clock, [](const RecoveryStatus& s) { return s.lost; }));
  }
  void comeBack(SoundBuffer& any) {
    backend->setConnected(true);
    ASSERT_TRUE(pollUntil(*device, any, clock, [](const RecoveryStatus& s) { return !s.lost; }));
  }

  std::unique_ptr<LosableBackend> backend;
  ManualClock clock;
  DevicePtr device;
  std::vector<BufferPtr> buffers;
  std::vector<DeviceEvent> events;
};

TEST_P(DeviceRecovery, ContinuousSoundsComeBackWithTheirSamplesVolumeAndFrequency) {
  SoundBuffer& loop = make(200, 1);
  SoundBuffer& shot = duplicate(loop);
  SoundBuffer& quiet = make(100, 50);
  loop.setVolume(-700);
  loop.play(kPlayLooping);
  shot.setVolume(-300);
  shot.play(kPlayOnce);
  quiet.setVolume(-1200);

  lose(loop);
  EXPECT_EQ(status(loop), kStatusPlaying | kStatusLooping) << "a loop goes on while the device is gone";
  EXPECT_EQ(status(shot), 0u) << "a sound played once has ended";
  EXPECT_EQ(shot.play(kPlayOnce), kOk);
  EXPECT_EQ(status(shot), 0u);
  EXPECT_EQ(loop.setVolume(-900), kOk);
  EXPECT_NE(loop.setVolume(1), kOk) << "the ranges hold while the device is gone";
  EXPECT_EQ(volume(loop), -900);
  EXPECT_EQ(quiet.setFrequency(16000), kOk);
  EXPECT_NE(quiet.setFrequency(99), kOk);

  comeBack(loop);
  EXPECT_EQ(events, (std::vector<DeviceEvent>{DeviceEvent::Lost, DeviceEvent::Back}));
  EXPECT_TRUE(device->connected());
  EXPECT_EQ(status(loop), kStatusPlaying | kStatusLooping) << "the loop plays again on the new device";
  EXPECT_EQ(volume(loop), -900);
  EXPECT_EQ(status(shot), 0u);
  EXPECT_EQ(volume(shot), -300);
  EXPECT_EQ(status(quiet), 0u);
  EXPECT_EQ(volume(quiet), -1200);
  EXPECT_TRUE(holds(loop, 1));
  EXPECT_TRUE(holds(shot, 1)) << "the duplicate shares the samples again";
  EXPECT_TRUE(holds(quiet, 50));

  // At twice its rate, set while the device was gone, the 100 ms sound ends in 50.
  quiet.play(kPlayOnce);
  EXPECT_EQ(status(quiet), kStatusPlaying);
  backend->advance(75);
  EXPECT_EQ(status(quiet), 0u);
  // A duplicate made on the new device is one of the loop's.
  SoundBuffer& again = duplicate(loop);
  EXPECT_TRUE(holds(again, 1));
  again.play(kPlayOnce);
  EXPECT_EQ(status(again), kStatusPlaying);
}

TEST_P(DeviceRecovery, BuffersMadeWhileGoneComeBackToo) {
  SoundBuffer& master = make(100, 3);
  lose(master);
  SoundBuffer& late = make(100, 9);
  SoundBuffer& copy = duplicate(master);
  copy.setVolume(-500);
  copy.play(kPlayLooping);
  comeBack(master);
  EXPECT_TRUE(holds(late, 9));
  EXPECT_TRUE(holds(copy, 3));
  EXPECT_EQ(status(copy), kStatusPlaying | kStatusLooping);
  EXPECT_EQ(volume(copy), -500);
}

TEST_P(DeviceRecovery, GoneTwiceComesBackTwice) {
  SoundBuffer& loop = make(100, 5);
  loop.play(kPlayLooping);
  for (int round = 0; round < 2; ++round) {
    lose(loop);
    comeBack(loop);
  }
  RecoveryStatus s;
  ASSERT_TRUE(recoveryStatus(*device, &s));
  EXPECT_EQ(s.losses, 2u);
  EXPECT_EQ(s.recoveries, 2u);
  EXPECT_EQ(status(loop), kStatusPlaying | kStatusLooping);
  EXPECT_TRUE(holds(loop, 5));
}

// Gone for ten minutes of frames: openings are tried promptly at first, then
// once a second, each one ended before the next.
TEST_P(DeviceRecovery, RetriesAtMostOnceASecondWhileGone) {
  SoundBuffer& loop = make(100, 5);
  loop.play(kPlayLooping);
  lose(loop);
  const std::uint32_t start = clock.now;
  for (int frame = 0; frame < 60 * 600; ++frame) {
    RecoveryStatus s;
    recoveryStatus(*device, &s);
    if (s.opening)
      pollUntil(
          *device, loop, clock, [](const RecoveryStatus& r) { return !r.opening; }, 0);
    clock.now += 16;
    EXPECT_EQ(status(loop), kStatusPlaying | kStatusLooping);
  }
  RecoveryStatus s;
  ASSERT_TRUE(recoveryStatus(*device, &s));
  const std::uint32_t seconds = (clock.now - start) / 1000;
  EXPECT_GE(s.attempts, seconds - 5);
  EXPECT_LE(s.attempts, seconds + 6);
  EXPECT_TRUE(s.lost);
  comeBack(loop);
  EXPECT_TRUE(holds(loop, 5));
}

// A lock while the device is gone reaches the samples, also while an
// opening copies them to the new device (a ThreadSanitizer build sees any
// race between the two).
TEST_P(DeviceRecovery, LocksWhileAnOpeningCopiesTheSamples) {
  SoundBuffer& loop = make(400, 7);
  loop.play(kPlayLooping);
  lose(loop);
  backend->setConnected(true);
  bool back = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!back && std::chrono::steady_clock::now() < deadline) {
    void* p = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(loop.lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    ASSERT_NE(p, nullptr);
    volatile std::uint8_t first = static_cast<std::uint8_t*>(p)[0];
    (void)first;
    loop.unlock(p, n, nullptr, 0);
    std::this_thread::yield();
    clock.now += 1;
    std::uint32_t status = 0;
    loop.getStatus(&status);
    RecoveryStatus s;
    back = recoveryStatus(*device, &s) && !s.lost;
  }
  EXPECT_TRUE(back);
  EXPECT_TRUE(holds(loop, 7));
}

std::unique_ptr<LosableBackend> loopbackLosable() {
  auto loopback = OpenAlLoopback::open();
  if (!loopback) return nullptr;
  return std::make_unique<LoopbackLosable>(std::move(loopback));
}

INSTANTIATE_TEST_SUITE_P(
    Backends, DeviceRecovery,
    ::testing::Values(LosableBackendMaker{"Recording",
                                          [] { return std::unique_ptr<LosableBackend>(new RecordingLosable); }},
                      // The old device released before a new one opens, its samples kept aside.
                      LosableBackendMaker{"RecordingReleasedFirst",
                                          [] { return std::unique_ptr<LosableBackend>(new RecordingLosable(false)); }},
                      LosableBackendMaker{"OpenAlLoopback", loopbackLosable}),
    [](const ::testing::TestParamInfo<LosableBackendMaker>& info) { return info.param.name; });

// Initialization without a device fails as ever: the back end's own code,
// no device, nothing retried.
TEST(DeviceRecoveryStart, NoDeviceAtFirstIsTheBackEndsFailure) {
  Recorder recorder;
  recorder.createResult = kErrNoDriver;
  ManualClock clock;
  DevicePtr device;
  EXPECT_EQ(recoveringDeviceFactory(recorder.factory(), clock.clock(), everyCall())(&device), kErrNoDriver);
  EXPECT_EQ(device, nullptr);
  recorder.createResult = static_cast<Result>(0x88780064u);
  EXPECT_EQ(recoveringDeviceFactory(recorder.factory(), clock.clock())(&device), static_cast<Result>(0x88780064u));
  EXPECT_EQ(recorder.devicesCreated, 0);
}

// A recovering device over a back end whose next opening can be made to
// hang, with one sound on it.
class DeviceRecoveryBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(recoveringDeviceFactory(f.factory(), clock.clock(), everyCall())(&device), kOk);
    ASSERT_EQ(createBuffer(*device, WaveFormat{kFormatPcm, 1, 8000, 8000, 1, 8, 0}, 800, &loop), kOk);
  }
  HangingFactory f;
  ManualClock clock;
  DevicePtr device;
  BufferPtr loop;
};

// While the device is gone, nothing grows however long it stays away.
TEST_F(DeviceRecoveryBounds, NothingGrowsWhileGone) {
  f.recorder.connected = false;
  f.recorder.createResult = kErrNoDriver;
  ASSERT_TRUE(pollUntil(
      *device, *loop, clock, [](const RecoveryStatus& s) { return s.attempts >= 20 && !s.opening; }, 1000));
  EXPECT_EQ(f.recorder.devicesAlive, 1);
  EXPECT_EQ(f.recorder.liveBuffers(), 1u);
  loop.reset();
  device.reset();
  // The last opening's thread lets go of what it held just after it says it
  // is done: on a loaded machine, a moment after the device.
  EXPECT_TRUE(f.waitSettled(0, 0)) << "the device and its buffer are released";
}

// Closing never waits for an opening, even one that hangs: the buffers and
// the device go at once, and what the opening makes once it ends is released
// on its own thread.
TEST_F(DeviceRecoveryBounds, ClosingReturnsWhileAnOpeningHangs) {
  loop->play(kPlayLooping);
  f.hangNext();
  f.recorder.connected = false;
  ASSERT_TRUE(pollUntil(*device, *loop, clock, [](const RecoveryStatus& s) { return s.opening; }));
  ASSERT_TRUE(f.waitHanging());
  // Frames go on while the opening hangs.
  std::uint32_t status = 0;
  for (int frame = 0; frame < 100; ++frame, clock.now += 16) EXPECT_EQ(loop->getStatus(&status), kOk);
  EXPECT_EQ(status, kStatusPlaying | kStatusLooping);
  EXPECT_TRUE(returnsWhileHanging(f, [&] {
    loop.reset();
    device.reset();
  })) << "closing waited for the opening";
  f.recorder.connected = true;  // the opening, released, makes its device and then lets it go
  EXPECT_TRUE(f.waitSettled(0, 0)) << "the late opening's device and buffers are released";
  EXPECT_EQ(f.openings, 2) << "the first device, then one opening";
}

// An opening that hangs in the back end (a server whose session hangs a
// client that came too early) is left to end on its own; the next one,
// tried beside it, brings the sound back.
TEST_F(DeviceRecoveryBounds, AnOpeningThatHangsIsLeftAndTheNextOneServes) {
  loop->play(kPlayLooping);
  f.hangNext();
  f.recorder.connected = false;
  ASSERT_TRUE(pollUntil(*device, *loop, clock, [](const RecoveryStatus& s) { return s.opening; }));
  ASSERT_TRUE(f.waitHanging());
  f.recorder.connected = true;  // the next opening's device plays
  ASSERT_TRUE(pollUntil(*device, *loop, clock, [](const RecoveryStatus& s) { return s.recoveries == 1; }))
      << "no opening beside the one that hangs";
  RecoveryStatus status;
  ASSERT_TRUE(recoveryStatus(*device, &status));
  EXPECT_EQ(status.leftRunning, 1u);
  EXPECT_FALSE(status.lost);
  std::uint32_t playing = 0;
  EXPECT_EQ(loop->getStatus(&playing), kOk);
  EXPECT_EQ(playing, kStatusPlaying | kStatusLooping);
  f.release();
  EXPECT_TRUE(pollUntil(*device, *loop, clock, [](const RecoveryStatus& s) { return s.leftRunning == 0; }));
  EXPECT_TRUE(f.waitSettled(1, 1)) << "the late opening released what it made; the new device and its loop stay";
}

// Sessions one after another against a server that never answers (the
// host's Initialize and Terminate, over and over): the openings a closed
// device left in the back end hold off every new one of the next sessions,
// their first opening included, so that threads and devices do not pile up
// behind the one that waits; once it ends, the session then open plays.
TEST_F(DeviceRecoveryBounds, OpeningsAClosedDeviceLeftHoldOffTheNextSessionsUntilTheyEnd) {
  loop->play(kPlayLooping);
  f.hangNext();
  f.recorder.connected = false;
  ASSERT_TRUE(pollUntil(*device, *loop, clock, [](const RecoveryStatus& s) { return s.opening; }));
  ASSERT_TRUE(f.waitHanging());
  loop.reset();
  device.reset();  // Terminate, the opening still inside the back end
  EXPECT_EQ(recovery::orphansRunning(), 1u);
  const int left = f.openings;

  f.recorder.connected = true;
  RecoveryOptions options = everyCall();
  options.firstOpening = boundedOpening(f.factory(), std::chrono::milliseconds(50));
  for (int session = 0; session < 10; ++session) {
    SCOPED_TRACE(session);
    DevicePtr next;
    ASSERT_EQ(recoveringDeviceFactory(f.factory(), clock.clock(), options)(&next), kOk);
    BufferPtr sound;
    ASSERT_EQ(createBuffer(*next, WaveFormat{kFormatPcm, 1, 8000, 8000, 1, 8, 0}, 800, &sound), kOk);
    sound->play(kPlayLooping);
    // A minute of frames: not one opening more while the first one hangs.
    for (int i = 0; i < 1200; ++i) {
      clock.now += 50;
      std::uint32_t ignored = 0;
      sound->getStatus(&ignored);
    }
    RecoveryStatus status;
    ASSERT_TRUE(recoveryStatus(*next, &status));
    EXPECT_FALSE(next->connected());
    EXPECT_EQ(status.attempts, 0u);
    EXPECT_EQ(f.openings, left) << "an opening started beside the one a closed device left";
    EXPECT_EQ(f.hangingNow(), 1);
    if (session < 9) continue;
    // The server answers at last: the one left ends, and this session plays.
    f.release();
    EXPECT_TRUE(pollUntil(*next, *sound, clock, [](const RecoveryStatus& s) { return s.recoveries == 1; }));
    EXPECT_EQ(recovery::orphansRunning(), 0u);
    EXPECT_EQ(f.openings, left + 1) << "one opening, after the one left had ended";
    std::uint32_t playing = 0;
    EXPECT_EQ(sound->getStatus(&playing), kOk);
    EXPECT_EQ(playing, kStatusPlaying | kStatusLooping);
  }
  EXPECT_TRUE(f.waitSettled(0, 0)) << "the left opening's device went on its own thread";
}

// However long openings keep hanging, at most a few are left running; the
// next waits until one of them ends.
TEST_F(DeviceRecoveryBounds, AtMostAFewHangingOpeningsAreLeftRunning) {
  f.hangEvery();
  f.recorder.connected = false;
  // A minute of frames while every opening hangs.
  for (int i = 0; i < 1200; ++i) {
    clock.now += 50;
    std::uint32_t ignored = 0;
    loop->getStatus(&ignored);
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  RecoveryStatus status;
  ASSERT_TRUE(recoveryStatus(*device, &status));
  const auto most = static_cast<int>(RecoveryOptions::kMostLeftOpenings);
  EXPECT_EQ(status.leftRunning, RecoveryOptions::kMostLeftOpenings);
  EXPECT_EQ(f.openings, 1 + most) << "the first device, then the openings left running and no more";
  EXPECT_TRUE(returnsWhileHanging(f, [&] {
    loop.reset();
    device.reset();
  }));
  EXPECT_TRUE(f.waitSettled(0, 0));
}

}  // namespace
}  // namespace kosound::testing

namespace kosound::testing {
namespace {

// A device that says where it plays once: "device N", the Nth opened.
class TellingDevice final : public ForwardingDevice {
 public:
  TellingDevice(DevicePtr inner, int n) : ForwardingDevice(std::move(inner)), n_(n) {}
  bool connected() override { return inner_->connected(); }
  std::string news() override { return told_++ == 0 ? "device " + std::to_string(n_) : std::string(); }

 private:
  int n_;
  int told_ = 0;
};

// What each device says reaches the notes once, while it plays, in order;
// whatever a lost device or a failed opening made is said to be released.
TEST(DeviceRecoveryNotes, EachDeviceIsHeardOnceAndWhatWentIsSaidReleased) {
  Recorder recorder;
  std::atomic<int> opened{0};
  DeviceFactory telling = [&](DevicePtr* out) -> Result {
    DevicePtr inner;
    const Result made = recorder.factory()(&inner);
    if (made != kOk) return made;
    *out = std::make_unique<TellingDevice>(std::move(inner), ++opened);
    return kOk;
  };
  std::vector<std::string> notes;
  std::atomic<int> released{0};
  RecoveryOptions options = everyCall();
  options.notes = [&](const std::string& note) { notes.push_back(note); };
  options.released = [&] { ++released; };
  ManualClock clock;
  DevicePtr device;
  ASSERT_EQ(recoveringDeviceFactory(telling, clock.clock(), options)(&device), kOk);
  BufferPtr loop;
  ASSERT_EQ(createBuffer(*device, WaveFormat{kFormatPcm, 1, 8000, 8000, 1, 8, 0}, 800, &loop), kOk);
  auto checks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.now += 300;
      std::uint32_t ignored = 0;
      loop->getStatus(&ignored);
    }
  };
  checks(4);
  EXPECT_EQ(notes, (std::vector<std::string>{"device 1"}));

  recorder.connected = false;
  recorder.createResult = kErrNoDriver;
  ASSERT_TRUE(pollUntil(
      *device, *loop, clock, [](const RecoveryStatus& s) { return s.attempts >= 2 && !s.opening; }, 1000));
  EXPECT_EQ(notes.size(), 1u) << "a lost device says nothing";
  const int failedOpenings = released.load();
  EXPECT_GE(failedOpenings, 2) << "each failed opening";

  recorder.connected = true;
  recorder.createResult = kOk;
  ASSERT_TRUE(pollUntil(*device, *loop, clock, [](const RecoveryStatus& s) { return !s.lost; }));
  checks(4);
  EXPECT_EQ(notes, (std::vector<std::string>{"device 1", "device 2"}));
  EXPECT_EQ(released.load(), failedOpenings + 1) << "the lost device, once the new one plays";
  EXPECT_EQ(recorder.devicesAlive, 1);
}

}  // namespace
}  // namespace kosound::testing
