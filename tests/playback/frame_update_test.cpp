// The per-frame update's gun and alarm sections, call by call.
#include <gtest/gtest.h>

#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

// Checks the calls that single updates make on the gun and alarm buffers. A test makes its
// selection through the request functions, and the next update brings the buffers in line: a
// selected sound that is silent starts, a loop no longer selected stops, and one that already fits
// gets only its status query. A gun with an interval differs, since the plug-in's clock decides
// when its shot repeats and a release lets the shot ring out.
class FrameUpdateTest : public PluginFixture {
 protected:
  void SetUp() override {
    writeFullBank();
    dir.sound("gun2", 2000);  // 250 ms, longer than the 100 ms interval
    // TIMED has an interval of 0.1 s and fires single shots; LOOPER names none, so its gun is one
    // continuous loop.
    dir.file("plugin/sndTarnwick.cfg",
             "MACHINEGUN GUN2 TIMED 0.1\n"
             "MACHINEGUN GUN3 LOOPER\n");
    initialize();
  }
  // The calls of one update that concern one buffer, status queries left out.
  Log actionsOn(const std::string& name) {
    // Each call runs an update of its own, so two calls in a row look at two different frames.
    update();
    Log out;
    for (const std::string& line : recorder.actions()) {
      const std::size_t space = line.find(' ');
      const std::size_t end = line.find(' ', space + 1);
      // The whole second word is compared, so "gun" does not pick up lines about gun2 or gun3.
      if (line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1) == name)
        out.push_back(line);
    }
    return out;
  }
};

TEST_F(FrameUpdateTest, OneUpdateQueriesGunsThenAlarmsInOrder) {
  setVehicleName(state, "LOOPER");
  setMachineGun(state, 1);
  setAlarm(state, kAlarmGearHorn);
  EXPECT_EQ(update(),
            (Log{"status gun", "status gun2", "status gun3", "play gun3 looping", "status gunww2", "status cannon",
                 "status stallhorn", "status warning", "status gearhorn", "play gearhorn looping"}));
  // The selection is unchanged, so loops already playing are not started again.
  EXPECT_EQ(update(), (Log{"status gun", "status gun2", "status gun3", "status gunww2", "status cannon",
                           "status stallhorn", "status warning", "status gearhorn"}));
}

TEST_F(FrameUpdateTest, LoopingGunStartsStopsAndResumesWithoutRewind) {
  setMachineGun(state, 1);
  EXPECT_EQ(state.requests.selectedGun, kGunNone) << "no vehicle named yet: no gun";
  EXPECT_TRUE(actionsOn("gun").empty());

  setVehicleName(state, "LOOPER");
  // The earlier call was stored as kGunNone, so the gun is requested again now that the vehicle is
  // known.
  setMachineGun(state, 1);
  EXPECT_EQ(actionsOn("gun3"), (Log{"play gun3 looping"}));
  recorder.advance(40);
  EXPECT_TRUE(actionsOn("gun3").empty());
  setMachineGun(state, 0);
  EXPECT_EQ(actionsOn("gun3"), (Log{"stop gun3"}));
  const std::uint32_t stoppedAt = buffer("gun3").position();
  // At position 0 the comparison below could not tell resuming from rewinding.
  ASSERT_GT(stoppedAt, 0u);
  setMachineGun(state, 1);
  EXPECT_EQ(actionsOn("gun3"), (Log{"play gun3 looping"}));
  EXPECT_EQ(buffer("gun3").position(), stoppedAt);
}

// Updates come 30 ms apart, so T+90 is too early and T+120 fires. The next interval counts from
// T+120, not from T+100: T+210 is only 90 ms in, and the shot falls at T+240. The 250 ms sound is
// still playing each time, so it is rewound and not started anew.
TEST_F(FrameUpdateTest, TimedGunFiresAtTheIntervalStretchedToTheNextUpdate) {
  setVehicleName(state, "TIMED");
  setMachineGun(state, 1);
  const std::uint32_t T = 1000;
  struct Step {
    std::uint32_t at;
    Log calls;
  };
  const Step steps[] = {{T, {"play gun2 once"}},        {T + 30, {}},  {T + 60, {}},  {T + 90, {}},
                        {T + 120, {"position gun2 0"}}, {T + 150, {}}, {T + 180, {}}, {T + 210, {}},
                        {T + 240, {"position gun2 0"}}};
  std::uint32_t previous = T;
  for (const Step& s : steps) {
    // Two clocks have to move together: the recorder's carries the sound forward, and clock.now is
    // the tick the interval is measured on.
    recorder.advance(s.at - previous);
    previous = s.at;
    clock.now = s.at;
    EXPECT_EQ(actionsOn("gun2"), s.calls) << "at T+" << s.at - T;
  }
  EXPECT_EQ(state.profile.lastGunTriggerTick, T + 240);

  // Released while a shot sounds: the shot plays to its end, no stop, no repeat.
  setMachineGun(state, 0);
  // This is 160 ms after the last shot, so the interval alone would allow another.
  clock.now = T + 400;
  EXPECT_TRUE(actionsOn("gun2").empty());
  recorder.advance(300);
  EXPECT_FALSE(buffer("gun2").playing());
  EXPECT_TRUE(actionsOn("gun2").empty());
}

TEST_F(FrameUpdateTest, TimedGunAcrossTheTickCounterWrap) {
  setVehicleName(state, "TIMED");
  setMachineGun(state, 1);
  // Unsigned subtraction carries across the wrap: 0x50 - 0xFFFFFFF0 is 0x60, or 96, and 0x54 gives
  // exactly 100, which is already enough to fire.
  state.profile.lastGunTriggerTick = 0xFFFFFFF0u;
  buffer("gun2").setState(true, false);
  clock.now = 0x50;  // 96 ms later
  EXPECT_TRUE(actionsOn("gun2").empty());
  clock.now = 0x54;  // 100 ms later
  EXPECT_EQ(actionsOn("gun2"), (Log{"position gun2 0"}));
  EXPECT_EQ(state.profile.lastGunTriggerTick, 0x54u);
}

TEST_F(FrameUpdateTest, ShotStillSoundingBecomesTheLoopWhenTheIntervalGoes) {
  setVehicleName(state, "TIMED");
  setMachineGun(state, 1);
  clock.now = 500;
  EXPECT_EQ(actionsOn("gun2"), (Log{"play gun2 once"}));
  recorder.advance(50);
  state.profile.gunRepeatInterval = 0;  // as a vehicle without an interval gives
  const std::uint32_t at = buffer("gun2").position();
  EXPECT_EQ(actionsOn("gun2"), (Log{"play gun2 looping"}));
  EXPECT_EQ(buffer("gun2").position(), at) << "not rewound";
  EXPECT_TRUE(buffer("gun2").looping());
  EXPECT_TRUE(actionsOn("gun2").empty());
}

TEST_F(FrameUpdateTest, FailedStatusQueryCountsAsNotPlaying) {
  setVehicleName(state, "LOOPER");
  setMachineGun(state, 1);
  buffer("gun3").failStatus = true;
  EXPECT_EQ(actionsOn("gun3"), (Log{"play gun3 looping"}));
}

TEST_F(FrameUpdateTest, AlarmsSwitchWithStopBeforeStart) {
  setAlarm(state, kAlarmStallHorn);
  EXPECT_EQ(update(),
            (Log{"status gun", "status gun2", "status gun3", "status gunww2", "status cannon", "status stallhorn",
                 "volume stallhorn 0", "play stallhorn looping", "status warning", "status gearhorn"}));
  setAlarm(state, kAlarmWarning);
  update();
  // The update handles stallhorn before warning, which puts the stop first.
  EXPECT_EQ(recorder.actions(), (Log{"stop stallhorn", "play warning looping"}));
}

// The horn's volume is set as it starts, -10000 for a car or ship, and is not touched while it
// plays. Changing to the jet therefore leaves a running horn silent.
TEST_F(FrameUpdateTest, StallHornIsSilentForCarAndShipAndKeepsItsVolume) {
  for (std::int32_t type : {kEngineCar, kEngineShip}) {
    SCOPED_TRACE(type);
    // Ends the horn left from the previous type; still playing, it would need no start and log
    // nothing.
    stopAll(state);
    state.requests.engineType = type;
    setAlarm(state, kAlarmStallHorn);
    EXPECT_EQ(actionsOn("stallhorn"), (Log{"volume stallhorn -10000", "play stallhorn looping"}));
    state.requests.engineType = kEngineJet;
    EXPECT_TRUE(actionsOn("stallhorn").empty());
    EXPECT_EQ(buffer("stallhorn").volume(), -10000);
  }
}

TEST_F(FrameUpdateTest, AlarmIdsOutsideOneToThreeStopEveryAlarm) {
  for (std::int32_t id : {0, 4, -1}) {
    SCOPED_TRACE(id);
    // All three are set playing again for each id, since the previous pass stopped them.
    for (const char* name : {"stallhorn", "warning", "gearhorn"}) buffer(name).setState(true, true);
    setAlarm(state, id);
    update();
    EXPECT_EQ(recorder.actions(), (Log{"stop stallhorn", "stop warning", "stop gearhorn"}));
  }
}

}  // namespace
}  // namespace kosound::testing
