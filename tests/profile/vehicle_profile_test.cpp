// The vehicle profile lookup, with the profile's fields checked after each call.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

// Sets vehicle names one after another and checks which engine type, gun type, repeat interval and
// last shot tick the profile then holds. The fixture writes one configuration before it
// initializes the plug-in, and the tests draw their names from it. They plant marker values in the
// profile to tell a lookup that ran from one that was skipped.
struct Profile {
  std::int32_t engine;
  std::int32_t gun;
  std::uint32_t interval;
  std::uint32_t lastTick;
};

class VehicleProfileTest : public PluginFixture {
 protected:
  void SetUp() override {
    // The reader upper-cases names, so scout is stored as SCOUT. TIMED has an unknown gun word and
    // gets an interval but no gun type.
    dir.file("plugin/sndTarnwick.cfg",
             "ENGINETYPE TURBOPROP scout\n"
             "ENGINETYPE SHIP BOTH\nENGINETYPE CAR BOTH\n"
             "MACHINEGUN CANNON BOTH\nMACHINEGUN GUN3 BOTH\n"
             "MACHINEGUN UNKNOWN TIMED 0.1\n"
             "MACHINEGUN GUN2 NEGATIVE -0.5\n"
             "MACHINEGUN GUNWW2 ABCDEFGHIJKLMNOPQRSTUVWXYZ01234 0.2\n"
             "MACHINEGUN GUNWW2 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD 0.3\n");
    initialize();
  }
  void name(const char* n) { setVehicleName(state, n); }
  void expectProfile(const Profile& p) {
    EXPECT_EQ(state.profile.vehicleEngineType, p.engine);
    EXPECT_EQ(state.profile.vehicleGunType, p.gun);
    EXPECT_EQ(state.profile.gunRepeatInterval, p.interval);
    EXPECT_EQ(state.profile.lastGunTriggerTick, p.lastTick);
  }
};

TEST_F(VehicleProfileTest, Lookups) {
  // An arbitrary marker: it survives until a lookup resets the tick.
  state.profile.lastGunTriggerTick = 777;
  name("");
  expectProfile({0, 0, 0, 777});  // empty first name changes nothing
  name("NOBODY");
  expectProfile({0, 1, 0, 777});  // defaults, tick unchanged
  name("SCOUT");
  expectProfile({4, 1, 0, 777});
  name("scout");
  expectProfile({0, 1, 0, 777});  // names are matched as given
  name("BOTH");
  expectProfile({6, 3, 0, 777});  // lowest type wins
  name("TIMED");
  expectProfile({0, 1, 100, 0});  // interval with the standard gun resets the tick
  name("NEGATIVE");
  // The interval is unsigned, so -500 wraps to 4294966796.
  expectProfile({0, 2, 4294967296u - 500u, 0});
  EXPECT_STREQ(state.profile.lastVehicleName, "NEGATIVE");
}

TEST_F(VehicleProfileTest, RepeatedNamesLeaveTheTickAlone) {
  for (const char* n : {"TIMED", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD"}) {
    SCOPED_TRACE(n);
    // The two long names agree in their first 31 characters, all that lastVehicleName can hold, so
    // another name has to come between them to make the second one count as new.
    name("NOBODY");
    name(n);
    EXPECT_EQ(state.profile.lastGunTriggerTick, 0u);
    state.profile.lastGunTriggerTick = 5000;  // a shot of the update
    name(n);
    EXPECT_EQ(state.profile.lastGunTriggerTick, 5000u) << "a repeated name runs no lookup";
    // The 31-character name just fits before the terminating NUL; the 40-character one is cut to
    // 31 and must still be recognized as repeated.
    EXPECT_EQ(std::strlen(state.profile.lastVehicleName), std::min<std::size_t>(std::strlen(n), 31));
    EXPECT_EQ(state.profile.lastVehicleName[31], '\0');
  }
  EXPECT_EQ(state.profile.gunRepeatInterval, 300u) << "the whole 40-byte name was looked up";
}

TEST_F(VehicleProfileTest, AnotherNameAndBackResetsTheTick) {
  name("TIMED");
  state.profile.lastGunTriggerTick = 1234;
  name("NOBODY");
  EXPECT_EQ(state.profile.lastGunTriggerTick, 1234u);
  // Only the last name is remembered, so coming back to TIMED runs the lookup again and resets the
  // tick.
  name("TIMED");
  EXPECT_EQ(state.profile.lastGunTriggerTick, 0u);
}

TEST_F(VehicleProfileTest, TheProfileSurvivesTerminateAndANewInitialize) {
  name("BOTH");
  terminate(state);
  initialize();
  expectProfile({6, 3, 0, 0});
  state.profile.vehicleGunType = 99;  // marks that no lookup runs for the same name
  name("BOTH");
  EXPECT_EQ(state.profile.vehicleGunType, 99);
}

}  // namespace
}  // namespace kosound::testing
