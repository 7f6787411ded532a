// The switches, stop-all and terminate, on the recording device.
#include <gtest/gtest.h>

#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

class PluginStateTest : public PluginFixture {};

TEST_F(PluginStateTest, SwitchValuesOtherThanOneActAsOff) {
  writeFullBank();
  initialize();
  setVehicleName(state, "SCOUT");
  setEngine(state, kEnginePropeller, 0, 1.0);
  struct Case {
    void (*set)(PluginState&, std::int32_t);
    std::int32_t value;
  };
  // Each value is tried on both switches that gate the update: one of them being off is enough to
  // silence it.
  const Case cases[] = {{setMasterSwitch, 2},        {setMasterSwitch, -1},        {setMasterSwitch, 0},
                        {setEnvironmentalSwitch, 2}, {setEnvironmentalSwitch, -1}, {setEnvironmentalSwitch, 0}};
  for (const Case& c : cases) {
    c.set(state, c.value);
    EXPECT_TRUE(update().empty()) << "switch value " << c.value;
    c.set(state, 1);
    EXPECT_FALSE(update().empty()) << "switched back to 1";
    // The update just made has started the engine. Stopping it and asking again gives the next
    // case a request still to be carried out, so its silence comes from the switch and its later
    // calls from switching back.
    stopAll(state);
    setEngine(state, kEnginePropeller, 0, 1.0);
  }
  // Unlike the engine, a one-time sound is gated when it is requested, so no update is needed to
  // see the effect.
  for (std::int32_t value : {2, -1, 0}) {
    recorder.clearLog();
    setOneTimeSwitch(state, value);
    setOneTime(state, kOneTimeDamage);
    EXPECT_TRUE(recorder.log().empty()) << "one-time switch " << value;
  }
  setOneTimeSwitch(state, 1);
  setOneTime(state, kOneTimeDamage);
  // Exactly one play: the three reports made while the switch was off were dropped, not kept for
  // later.
  EXPECT_EQ(recorder.actions(), (Log{"play damage once"}));
}

TEST_F(PluginStateTest, StopAllAndTerminateBeforeInitializeOnlyResetTheRequests) {
  // The fixture has not initialized, so both operations run with no device and no buffers, and
  // must still reset the requests.
  for (void (*operation)(PluginState&) : {stopAll, terminate}) {
    state.requests.engineType = kEngineJet;
    state.requests.enginePower = 0.7;
    state.requests.selectedGun = kGun3;
    state.requests.selectedAlarm = kAlarmWarning;
    state.requests.jetPowerHistory.append(0.7);
    state.jetAverageLength = 42;
    operation(state);
    EXPECT_EQ(state.requests.engineType, kEngineNone);
    EXPECT_EQ(state.requests.enginePower, 0.0);
    EXPECT_EQ(state.requests.selectedGun, kGunNone);
    EXPECT_EQ(state.requests.selectedAlarm, kAlarmNone);
    EXPECT_EQ(state.requests.jetPowerHistory.size(), 1u) << "the history survives";
    EXPECT_EQ(state.jetAverageLength, 42);
    EXPECT_TRUE(recorder.log().empty());
    // Takes out the entry this pass appended, so that the second operation also starts from an
    // empty history and the size of 1 holds for it too.
    state.requests.jetPowerHistory.removeOldest();
  }
}

TEST_F(PluginStateTest, TerminateReleasesEverythingOnceAndNothingAfterwards) {
  writeFullBank();
  initialize();
  setOneTime(state, kOneTimeDamage);
  setOneTime(state, kOneTimeDamage);  // a duplicate joins the pool
  const std::size_t held = recorder.liveBuffers();
  // Engines, guns, alarms, one-time sounds and the duplicate: 32 buffers.
  ASSERT_EQ(held, 7u + 5u + 3u + 16u + 1u);  // no fallback is needed
  recorder.clearLog();

  terminate(state);
  EXPECT_EQ(recorder.liveBuffers(), 0u);
  EXPECT_EQ(recorder.devicesAlive, 0);
  const Log log = recorder.log();
  // One line for each buffer and one for the device, 33 in all, so nothing is released twice. The
  // device must come last, after the buffers made from it.
  ASSERT_EQ(log.size(), held + 1);
  EXPECT_EQ(log.front(), "release engine");
  EXPECT_EQ(log[log.size() - 2], "release blast5");
  EXPECT_EQ(log.back(), "device release");
  // Buffers are released as they are, without being stopped first.
  for (const auto& line : log) EXPECT_EQ(line.find("stop"), std::string::npos) << line;
  for (const auto& pool : state.oneTimePools) EXPECT_TRUE(pool.empty());

  recorder.clearLog();
  // After terminate, every one of these calls must find nothing to act on, a second terminate
  // included.
  terminate(state);
  keepPlaying(state);
  setOneTime(state, kOneTimeDamage);
  stopAll(state);
  EXPECT_TRUE(recorder.log().empty());
}

TEST_F(PluginStateTest, StopAllStopsEveryBufferInTableOrderAndKeepsItsState) {
  writeFullBank();
  initialize();
  setOneTime(state, kOneTimeHit);
  setOneTime(state, kOneTimeHit);
  RecordingBuffer& jet = buffer("engine");
  jet.play(kPlayLooping);
  jet.setVolume(-300);
  jet.setFrequency(6000);
  // Moves the play position off zero; otherwise the later check could not tell a kept position
  // from a rewound one.
  recorder.advance(30);
  const std::uint32_t position = jet.position();
  ASSERT_GT(position, 0u);
  state.requests.engineType = kEngineJet;
  // Drops the set-up calls, so the log compared below holds only what stopAll did.
  recorder.clearLog();

  stopAll(state);

  Log expected;
  for (const char* name : {"engine", "burner", "prop9", "turboprop", "helicopter", "car", "ship", "gun", "gun2", "gun3",
                           "gunww2", "cannon", "stallhorn", "warning", "gearhorn"})
    expected.push_back(std::string("stop ") + name);
  for (int id = 1; id <= 16; ++id) {
    // The first 15 names are the 7 engines, 5 guns and 3 alarms, so id 1 is at index 15 and id 16
    // at index 30.
    const std::string name = bankSoundNames()[15 + id - 1];
    expected.push_back("stop " + name);
    // The second hit report added a duplicate, which is stopped right after its master, in pool
    // order.
    if (id == kOneTimeHit) expected.push_back("stop hit+1");
  }
  EXPECT_EQ(recorder.log(), expected);
  EXPECT_FALSE(jet.playing());
  EXPECT_EQ(jet.position(), position);
  EXPECT_EQ(jet.volume(), -300);
  EXPECT_EQ(jet.frequency(), 6000u);
  EXPECT_EQ(state.requests.engineType, kEngineNone);
  EXPECT_EQ(recorder.liveBuffers(), 7u + 5u + 3u + 16u + 1u) << "nothing released";
}

TEST_F(PluginStateTest, AfterStopAllTheVehicleStillChoosesTheGun) {
  writeFullBank();
  dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN CANNON SCOUT\n");
  initialize();
  setVehicleName(state, "SCOUT");
  setMachineGun(state, 1);
  // Clears the selected gun but not the gun type the vehicle brought, so the next setMachineGun
  // selects the cannon again without another setVehicleName.
  stopAll(state);
  EXPECT_EQ(state.requests.selectedGun, kGunNone);
  setMachineGun(state, 1);
  EXPECT_EQ(state.requests.selectedGun, kGunCannon);
  EXPECT_EQ(recorder.find("cannon") != nullptr, true);
  const Log log = update();
  EXPECT_NE(std::find(log.begin(), log.end(), "play cannon looping"), log.end());
}

TEST_F(PluginStateTest, MasterSwitchOffLeavesTheEngineAsItPlays) {
  writeFullBank();
  initialize();
  setEngine(state, kEnginePropeller, 0, 0.5);
  update();
  setMasterSwitch(state, 0);
  // This request is made while the switch is off, so the buffer must keep the frequency and volume
  // set by the update at power 0.5.
  setEngine(state, kEnginePropeller, 0, 1.0);
  EXPECT_TRUE(update().empty());
  // An empty log shows only that no call was made; this shows the engine is still sounding, since
  // switching off does not stop it.
  EXPECT_TRUE(buffer("prop9").playing());
  EXPECT_EQ(buffer("prop9").frequency(), 6000u);
  EXPECT_EQ(buffer("prop9").volume(), -200);
}

}  // namespace
}  // namespace kosound::testing
