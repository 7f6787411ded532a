// The plug-in through a device that goes away mid-flight and comes back: the
// same flight is flown twice, once on a device that stays and once on one
// that is lost for three seconds, and what the sections keep (requests, jet
// history, gun timer) and what plays after the return must be the same.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/recovery/recovering_device.h"
#include "tests/contract/device_recovery.h"
#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

struct Flight {
  Recorder recorder;
  ManualClock clock;
  PluginState state;
  explicit Flight(bool recovering)
      : state(recovering ? recoveringDeviceFactory(recorder.factory(), clock.clock()) : recorder.factory(),
              clock.clock()) {}

  void frame(int n) {
    clock.now += 16;
    recorder.advance(16);
    if (n % 7 == 0)
      setEngine(state, kEngineJet, 0, 0.2 + 0.001 * n);
    else
      setEngine(state, kEnginePropeller, 0, 0.6);
    if (n % 40 == 0) setOneTime(state, kOneTimeDamage);
    keepPlaying(state);
    RecoveryStatus status;
    if (recoveryStatus(*state.device, &status) && status.opening)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the opening thread, done next frame
  }
  RecordingBuffer& alive(const char* name) {
    RecordingBuffer* b = recorder.find(name);
    if (b == nullptr) throw std::runtime_error(std::string("no buffer ") + name);
    return *b;
  }
};

TEST(DeviceLoss, TheFlightGoesOnAndComesBackAsIfTheDeviceHadStayed) {
  ScopedWorkDir dir;
  for (const std::string& name : bankSoundNames()) dir.sound(name, 800);
  dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN GUN3 LOOPER\n");
  Flight stays(false), lost(true);
  for (Flight* f : {&stays, &lost}) {
    ASSERT_EQ(initialize(f->state, nullptr), kOk);
    setVehicleName(f->state, "LOOPER");
    setMachineGun(f->state, 1);
    setAlarm(f->state, kAlarmStallHorn);
  }
  std::size_t poolWhileGone = 0;
  for (int n = 0; n < 600; ++n) {
    if (n == 100) lost.recorder.connected = false, lost.recorder.createResult = kErrNoDriver;
    if (n == 300) lost.recorder.connected = true, lost.recorder.createResult = kOk;
    stays.frame(n);
    lost.frame(n);
    if (n == 299) poolWhileGone = lost.state.oneTimePools[kOneTimeDamage].size();
  }
  RecoveryStatus status;
  ASSERT_TRUE(recoveryStatus(*lost.state.device, &status));
  EXPECT_EQ(status.losses, 1u);
  EXPECT_EQ(status.recoveries, 1u);
  EXPECT_FALSE(status.lost);
  EXPECT_LE(poolWhileGone, stays.state.oneTimePools[kOneTimeDamage].size()) << "no voices pile up while gone";

  // What the sections keep is the device's business in neither flight.
  const RequestState& a = stays.state.requests;
  const RequestState& b = lost.state.requests;
  EXPECT_EQ(a.engineType, b.engineType);
  EXPECT_EQ(a.enginePower, b.enginePower);
  EXPECT_EQ(a.selectedGun, b.selectedGun);
  EXPECT_EQ(a.selectedAlarm, b.selectedAlarm);
  ASSERT_EQ(a.jetPowerHistory.size(), b.jetPowerHistory.size());
  for (std::size_t i = 0; i < a.jetPowerHistory.size(); ++i)
    EXPECT_EQ(a.jetPowerHistory.at(i), b.jetPowerHistory.at(i));
  EXPECT_EQ(stays.state.profile.lastGunTriggerTick, lost.state.profile.lastGunTriggerTick);

  // The continuous sounds play on the new device as on the one that stayed.
  for (const char* name : {"prop9", "gun3", "stallhorn"}) {
    SCOPED_TRACE(name);
    RecordingBuffer& there = stays.alive(name);
    RecordingBuffer& back = lost.alive(name);
    EXPECT_TRUE(back.playing());
    EXPECT_TRUE(back.looping());
    EXPECT_EQ(back.playing(), there.playing());
    EXPECT_EQ(back.volume(), there.volume());
    EXPECT_EQ(back.frequency(), there.frequency());
    EXPECT_EQ(back.samples(), there.samples());
  }
  EXPECT_EQ(lost.recorder.devicesAlive, 1);
  EXPECT_EQ(lost.recorder.liveBuffers(), stays.recorder.liveBuffers());

  terminate(lost.state);
  EXPECT_EQ(lost.recorder.devicesAlive, 0);
  EXPECT_EQ(lost.recorder.liveBuffers(), 0u);
}

// A host that quits while the device is gone and its opening hangs: the
// last frames, Terminate and a new Initialize all return; the opening, once
// it ends, releases what it made.
TEST(DeviceLoss, TerminateAndInitializeReturnWhileAnOpeningHangs) {
  ScopedWorkDir dir;
  for (const std::string& name : bankSoundNames()) dir.sound(name, 800);
  HangingFactory f;
  ManualClock clock;
  PluginState state(recoveringDeviceFactory(f.factory(), clock.clock()), clock.clock());
  ASSERT_EQ(initialize(state, nullptr), kOk);
  const std::size_t bankBuffers = f.recorder.liveBuffers();
  setEngine(state, kEnginePropeller, 0, 0.6);
  f.hangNext();
  f.recorder.connected = false;
  RecoveryStatus status;
  for (int frame = 0; frame < 600 && !(recoveryStatus(*state.device, &status) && status.opening); ++frame) {
    clock.now += 16;
    keepPlaying(state);
  }
  ASSERT_TRUE(status.opening);
  ASSERT_TRUE(f.waitHanging());
  f.recorder.connected = true;
  Result again = kErrGeneric;
  EXPECT_TRUE(returnsWhileHanging(f, [&] {
    for (int frame = 0; frame < 60; ++frame, clock.now += 16) keepPlaying(state);
    terminate(state);
    again = initialize(state, nullptr);
  })) << "the host's calls waited for the opening";
  EXPECT_EQ(again, kOk) << "a new Initialize opens a device of its own";
  EXPECT_TRUE(f.waitSettled(1, bankBuffers)) << "the late opening lets go of what it made";
  terminate(state);
  EXPECT_EQ(f.recorder.devicesAlive, 0);
  EXPECT_EQ(f.recorder.liveBuffers(), 0u);
}

}  // namespace
}  // namespace kosound::testing
