// What include/kosound/kosound.h says a host may pass and what it does,
// held here claim by claim, so that the header stays the contract: the
// switches' defaults and values, no gun before a vehicle is named, the ids
// other than the named ones ignored, what survives Terminate, and a missing
// sound folder as no failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

class HeaderClaims : public PluginFixture {
 protected:
  void SetUp() override {
    writeFullBank();
    dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN GUN2 FALCON\nJETMOVEAVE 4\n");
    initialize();
  }
  static bool plays(const Log& log, const std::string& sound) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind("play " + sound, 0) == 0; });
  }
};

// "The switches start at 1 ... 1 on, anything else off."
TEST_F(HeaderClaims, TheSwitchesStartOnAndOnlyOneIsOn) {
  EXPECT_EQ(state.masterSwitch, 1);
  EXPECT_EQ(state.environmentalSwitch, 1);
  EXPECT_EQ(state.oneTimeSwitch, 1);
  setAlarm(state, 1);
  for (const std::int32_t value : {0, 2, -1}) {
    SCOPED_TRACE(value);
    setMasterSwitch(state, value);
    EXPECT_FALSE(plays(update(), "stallhorn")) << "the master switch off";
  }
  setMasterSwitch(state, 1);
  EXPECT_TRUE(plays(update(), "stallhorn"));
}

// "No gun sounds before a vehicle is named: the gun played is the named
// vehicle's."
TEST_F(HeaderClaims, NoGunBeforeAVehicleIsNamed) {
  setMachineGun(state, 1);
  const Log before = update();
  for (const char* gun : {"gun", "gun2", "gun3", "gunww2", "cannon"}) EXPECT_FALSE(plays(before, gun)) << gun;
  setVehicleName(state, "FALCON");
  setMachineGun(state, 1);
  EXPECT_TRUE(plays(update(), "gun2")) << "FALCON's own gun";
}

// "Other ids are ignored" (one-time sounds); "anything else none" (alarms).
TEST_F(HeaderClaims, IdsOtherThanTheNamedOnesAreIgnored) {
  for (const std::int32_t id : {0, 17, -1, 1000}) {
    SCOPED_TRACE(id);
    recorder.clearLog();
    setOneTime(state, id);
    const Log asked = recorder.log();
    EXPECT_TRUE(std::none_of(asked.begin(), asked.end(), [](const std::string& l) {
      return l.rfind("play", 0) == 0 || l.rfind("duplicate", 0) == 0;
    }));
    EXPECT_FALSE(plays(update(), "damage"));
    setAlarm(state, id);
    const Log log = update();
    for (const char* alarm : {"stallhorn", "warning", "gearhorn"}) EXPECT_FALSE(plays(log, alarm)) << alarm;
  }
}

// "KoSoundDllTerminate keeps the vehicle, the configuration read, the
// switches and the jet's power average."
TEST_F(HeaderClaims, TerminateKeepsTheVehicleTheSwitchesAndTheJetsAverage) {
  setVehicleName(state, "FALCON");
  setOneTimeSwitch(state, 0);
  setEngine(state, kEngineJet, 0, 0.2);
  setEngine(state, kEngineJet, 0, 0.6);
  terminate(state);
  ASSERT_EQ(kosound::initialize(state, nullptr), kOk);
  EXPECT_EQ(state.oneTimeSwitch, 0);
  EXPECT_EQ(state.profile.vehicleGunType, kGun2) << "the vehicle's profile";
  EXPECT_EQ(state.jetAverageLength, 4) << "the configuration read";
  setEngine(state, kEngineJet, 0, 1.0);
  EXPECT_DOUBLE_EQ(state.requests.enginePower, 0.6) << "the average of 0.2, 0.6 and 1.0";
}

// "A missing or empty sound/ folder is no failure: Initialize returns 0
// with no sound loaded."
TEST(HeaderClaimsBank, AMissingSoundFolderIsNoFailure) {
  ScopedWorkDir dir;
  Recorder recorder;
  ManualClock clock;
  PluginState state{recorder.factory(), clock.clock()};
  EXPECT_EQ(kosound::initialize(state, nullptr), kOk);
  for (const auto& slot : state.engineSlots) EXPECT_FALSE(slot);
  for (const auto& slot : state.alarmSlots) EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace kosound::testing
