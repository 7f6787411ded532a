// The engine sound: requests, pitch and volume from power, the cross-fade and
// the fade-out of what a change of type leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

// Drives the engine part of the update against a recording device: a test files a request or
// writes the state directly, runs one update with step and compares the device calls it caused. In
// these logs an update starts the requested engine if it is silent, then sets its frequency and
// volume, and last fades or stops what still plays from another type. The cross-fade depends on
// that order, because it reads the companion's volume before the same update lowers it.
class EngineSoundTest : public PluginFixture {
 protected:
  void SetUp() override {
    writeFullBank();
    dir.file("plugin/sndTarnwick.cfg", "ENGINETYPE HELICOPTER HUEY\n");
    initialize();
    // The primed afterburner would take part in every cross-fade below.
    buffer("burner").setState(false, false);
    buffer("burner").setVolumeDirect(0);
  }
  // The calls of one update, status and volume queries left out.
  Log step() {
    update();
    return recorder.actions();
  }
  void request(std::int32_t type, double power) { setEngine(state, type, 12345, power); }
};

// Frequency is base * (1 + power) / 2 and volume is 400 * (power - 1) in hundredths of a decibel,
// both cut to whole numbers. Base 801 at power 0.5 gives 600.75, hence 600, and -200.
TEST_F(EngineSoundTest, PitchAndVolumeFromPower) {
  struct Case {
    std::uint32_t base;
    double power;
    const char* frequency;
    const char* volume;
  };
  const Case cases[] = {{800, 0.0, "frequency prop9 400", "volume prop9 -400"},
                        {800, 0.5, "frequency prop9 600", "volume prop9 -200"},
                        {800, 1.0, "frequency prop9 800", "volume prop9 0"},
                        {801, 0.5, "frequency prop9 600", "volume prop9 -200"},
                        {8000, -0.75, "frequency prop9 1000", "volume prop9 -700"}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    state.engineBaseFrequency[kEnginePropeller] = c.base;
    request(kEnginePropeller, c.power);
    Log expected;
    // prop9 keeps looping from one row to the next, so only the first update has to start it.
    if (first) expected.push_back("play prop9 looping");
    expected.push_back(c.frequency);
    expected.push_back(c.volume);
    EXPECT_EQ(step(), expected);
    first = false;
  }
}

// The companion's amplitude, 10^(volume / 2000), is subtracted from the engine's own and the rest
// turned back into a volume. At power 0.5 the jet alone is at -200, or 0.794; a companion at -2000
// takes 0.1, and 2000 * log10(0.694) cuts to -316. When the companion is as loud or louder,
// nothing is left to take a logarithm of and the volume is the floor, -10000.
TEST_F(EngineSoundTest, CrossFadeAgainstAPlayingCompanion) {
  struct Case {
    double power;
    std::int32_t companion;
    const char* volume;
  };
  const Case cases[] = {{1.0, 0, "volume engine -10000"},  {1.0, -1000, "volume engine -330"},
                        {1.0, -2000, "volume engine -91"}, {1.0, -10000, "volume engine 0"},
                        {0.5, 0, "volume engine -10000"},  {0.5, -2000, "volume engine -316"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.companion);
    buffer("engine").setState(true, true);
    buffer("burner").setState(true, true);
    buffer("burner").setVolumeDirect(c.companion);
    // Written straight into the state, since a jet request would average the power with those of
    // earlier rows.
    state.requests.engineType = kEngineJet;
    state.requests.enginePower = c.power;
    const Log log = step();
    // The engine already plays, so entry 0 is its frequency and entry 1 its volume.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], c.volume);
  }
}

// A burner at volume 0 would push the jet down to -10000 if it could be read. With the query
// failing, the jet gets its own volume, 0, and the burner is neither lowered nor stopped in this
// update.
TEST_F(EngineSoundTest, UnreadableCompanionCountsAsSilent) {
  buffer("burner").setState(true, true);
  buffer("burner").setVolumeDirect(0);
  buffer("burner").failGetVolume = true;
  request(kEngineJet, 1.0);
  EXPECT_EQ(step(), (Log{"play engine looping", "frequency engine 8000", "volume engine 0"}));
}

TEST_F(EngineSoundTest, JetMovingAverage) {
  request(kEngineJet, 0.8);
  EXPECT_DOUBLE_EQ(state.requests.enginePower, 0.8);
  // These hundred requests push the 0.8 out of the window, leaving 0.002 to 0.101.
  for (int i = 2; i <= 101; ++i) request(kEngineJet, i / 1000.0);
  EXPECT_EQ(state.requests.jetPowerHistory.size(), 100u);
  double sum = 0.0;
  for (int i = 2; i <= 101; ++i) sum += i / 1000.0;
  // Compared exactly, without a tolerance: adding doubles in another order may round differently.
  EXPECT_EQ(state.requests.enginePower, sum / 100.0) << "summed oldest to newest";
}

TEST_F(EngineSoundTest, ZeroLengthUsesThePowerItselfAndNegativeLengthIsBounded) {
  state.jetAverageLength = 0;
  request(kEngineJet, 0.3);
  EXPECT_EQ(state.requests.enginePower, 0.3);
  EXPECT_TRUE(state.requests.jetPowerHistory.empty());

  state.jetAverageLength = -1;  // 4294967295 as a count
  PowerHistory& history = state.requests.jetPowerHistory;
  while (history.size() < 65535) history.append(1.0);
  // The history stands one short of its bound of 65536. The first request fills it and the next
  // two each drop the oldest entry, which leaves 65533 ones and three halves.
  for (int i = 1; i <= 3; ++i) {
    request(kEngineJet, 0.5);
    EXPECT_EQ(history.size(), 65536u);
  }
  EXPECT_EQ(history.at(0), 1.0);
  EXPECT_EQ(history.at(65535), 0.5);
  EXPECT_DOUBLE_EQ(state.requests.enginePower, (65533 * 1.0 + 3 * 0.5) / 65536.0);
}

// An afterburner request stores power 1.0 whatever was passed, while the types in the loop keep
// the power they came with. Only the jet request adds to the history, so its size stays 1.
TEST_F(EngineSoundTest, RequestRules) {
  request(kEngineJet, 0.4);
  request(kEngineAfterburner, 0.3);
  EXPECT_EQ(state.requests.enginePower, 1.0);
  EXPECT_EQ(state.requests.engineType, kEngineAfterburner);
  for (std::int32_t type : {9, -1, 0, 7}) {
    request(type, 0.6);
    EXPECT_EQ(state.requests.engineType, type);
    EXPECT_EQ(state.requests.enginePower, 0.6);
  }
  EXPECT_EQ(state.requests.jetPowerHistory.size(), 1u);

  // HUEY's ENGINETYPE line from SetUp now replaces the requested type, but the power is still the
  // request's.
  setVehicleName(state, "HUEY");
  for (std::int32_t type : {0, 1}) {
    request(type, 0.4);
    EXPECT_EQ(state.requests.engineType, kEngineHelicopter);
    EXPECT_EQ(state.requests.enginePower, 0.4);
  }
  EXPECT_EQ(state.requests.jetPowerHistory.size(), 1u) << "an override leaves the history alone";
}

// Types 9 and -1 start no engine, yet what plays counts as left behind: the jet loses 10 and the
// car stops at once. Both buffers are set again for each type because the first pass changes them.
TEST_F(EngineSoundTest, OutOfRangeTypesFadeTheJetAndStopTheOthers) {
  for (std::int32_t type : {9, -1}) {
    SCOPED_TRACE(type);
    buffer("engine").setState(true, true);
    buffer("engine").setVolumeDirect(-200);
    buffer("car").setState(true, true);
    request(type, 0.6);
    EXPECT_EQ(step(), (Log{"volume engine -210", "stop car"}));
  }
}

// Unlike the out-of-range types, type 0 causes no device call, so the jet plays on at the -200
// that power 0.5 gave it.
TEST_F(EngineSoundTest, TypeZeroLeavesTheEngineAsItPlays) {
  request(kEngineJet, 0.5);
  step();
  request(kEngineNone, 0.9);
  EXPECT_TRUE(step().empty());
  EXPECT_TRUE(buffer("engine").playing());
  EXPECT_EQ(buffer("engine").volume(), -200);
}

TEST_F(EngineSoundTest, PropellerReplacedByHelicopterStopsAtOnce) {
  request(kEnginePropeller, 1.0);
  step();
  request(kEngineHelicopter, 0.5);
  EXPECT_EQ(step(),
            (Log{"play helicopter looping", "frequency helicopter 6000", "volume helicopter -200", "stop prop9"}));
}

// The jet starts at -200 and loses 10 per update, so it stands at -2000 after update 180. An
// update that finds it there stops it instead of lowering it further.
TEST_F(EngineSoundTest, JetLeftBehindFadesAndStopsAtThe181stUpdate) {
  request(kEngineJet, 0.5);
  step();
  request(kEnginePropeller, 0.5);
  EXPECT_EQ(step(), (Log{"play prop9 looping", "frequency prop9 6000", "volume prop9 -200", "volume engine -210"}));
  for (int update = 2; update <= 180; ++update) {
    const Log log = step();
    ASSERT_EQ(log.back(), "volume engine " + std::to_string(-200 - 10 * update)) << update;
  }
  EXPECT_EQ(step().back(), "stop engine");
  EXPECT_EQ(step(), (Log{"frequency prop9 6000", "volume prop9 -200"}));
}

// Update n finds the burner at -10 * (n - 1). Update 101 therefore mixes against -1000, giving
// -330, and then lowers the burner to -1010. Update 201 mixes against -2000, giving -91, and stops
// it; from 202 on the jet has its own volume, 0.
TEST_F(EngineSoundTest, AfterburnerToJetCrossFade) {
  request(kEngineAfterburner, 1.0);
  step();
  ASSERT_EQ(buffer("burner").volume(), 0);
  request(kEngineJet, 1.0);
  std::map<int, Log> seen;
  for (int update = 1; update <= 203; ++update) seen[update] = step();
  EXPECT_EQ(seen[1],
            (Log{"play engine looping", "frequency engine 8000", "volume engine -10000", "volume burner -10"}));
  // At -10 the burner's amplitude is about 0.989, which leaves the jet roughly 0.011, or a volume
  // near -3880.
  const int atUpdate2 = static_cast<int>(2000.0 * std::log10(1.0 - std::pow(10.0, -10 * 0.0005)));
  EXPECT_EQ(seen[2][1], "volume engine " + std::to_string(atUpdate2));
  EXPECT_EQ(seen[101], (Log{"frequency engine 8000", "volume engine -330", "volume burner -1010"}));
  EXPECT_EQ(seen[201], (Log{"frequency engine 8000", "volume engine -91", "stop burner"}));
  EXPECT_EQ(seen[202], (Log{"frequency engine 8000", "volume engine 0"}));
  EXPECT_EQ(seen[203], seen[202]);
}

// The afterburner runs at power 1.0 despite the 0.5 asked for, hence the full 8000. The jet begins
// its fade at -200, not 0, so it is stopped twenty updates sooner than the burner is in the
// opposite change: at 181, not 201.
TEST_F(EngineSoundTest, JetToAfterburnerCrossFade) {
  state.jetAverageLength = 1;
  request(kEngineJet, 0.5);
  step();
  ASSERT_EQ(buffer("engine").volume(), -200);
  request(kEngineAfterburner, 0.5);
  std::map<int, Log> seen;
  for (int update = 1; update <= 183; ++update) seen[update] = step();
  const int atUpdate1 = static_cast<int>(2000.0 * std::log10(1.0 - std::pow(10.0, -200 * 0.0005)));
  EXPECT_EQ(seen[1], (Log{"play burner looping", "frequency burner 8000", "volume burner " + std::to_string(atUpdate1),
                          "volume engine -210"}));
  EXPECT_EQ(seen[181], (Log{"frequency burner 8000", "volume burner -91", "stop engine"}));
  EXPECT_EQ(seen[182], (Log{"frequency burner 8000", "volume burner 0"}));
  EXPECT_EQ(seen[183], seen[182]);
}

// At -10000 the burner's amplitude is 0.00001, too little to move the jet's volume off 0 once cut
// to a whole number. It is also already below -2000, where a fade ends, so its first update stops
// it.
TEST_F(EngineSoundTest, PrimedAfterburnerAsCompanionAndAsLeftBehind) {
  buffer("burner").setState(true, false);
  buffer("burner").setVolumeDirect(-10000);
  request(kEngineJet, 1.0);
  EXPECT_EQ(step(), (Log{"play engine looping", "frequency engine 8000", "volume engine 0", "stop burner"}));
}

// A finite power out of range is passed through as computed, the device
// left to refuse what it cannot take; a power that is no number (NaN, an
// infinity) has no frequency or volume to become: the call changes nothing
// the device hears (the engine keeps its last frequency and volume), and the
// jet's average is not poisoned for the calls after it.
TEST_F(EngineSoundTest, APowerThatIsNoNumberChangesNothingAndAFiniteOneIsPassedThrough) {
  struct Case {
    double power;
    const char* frequency;
    const char* volume;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  state.engineBaseFrequency[kEnginePropeller] = 800;
  // The order of the rows matters: a NaN or infinite power expects the values of the last finite
  // row before it. At power -3.0 the frequency comes to -800, which reads as 4294966496 unsigned.
  // For 1e300 and -1e300 the results stop at the limits of a signed 32-bit number, and the
  // frequency is then taken as unsigned.
  const Case cases[] = {{0.5, "frequency prop9 600", "volume prop9 -200"},
                        {nan, "frequency prop9 600", "volume prop9 -200"},
                        {inf, "frequency prop9 600", "volume prop9 -200"},
                        {-inf, "frequency prop9 600", "volume prop9 -200"},
                        {1.5, "frequency prop9 1000", "volume prop9 200"},
                        {-3.0, "frequency prop9 4294966496", "volume prop9 -1600"},
                        {1e300, "frequency prop9 2147483647", "volume prop9 2147483647"},
                        {-1e300, "frequency prop9 2147483648", "volume prop9 -2147483648"},
                        {0.0, "frequency prop9 400", "volume prop9 -400"},
                        {-nan, "frequency prop9 400", "volume prop9 -400"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    request(kEnginePropeller, c.power);
    const Log log = step();
    // Searched for, not compared whole, because the first row's log also holds the start of prop9.
    EXPECT_NE(std::find(log.begin(), log.end(), c.frequency), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), c.volume), log.end());
  }
  // The jet's average over the powers that are numbers.
  request(kEngineJet, 0.5);
  // Neither this nor the infinity enters the history, so the average is (0.5 + 0.7) / 2.
  request(kEngineJet, nan);
  request(kEngineJet, inf);
  request(kEngineJet, 0.7);
  EXPECT_EQ(state.requests.jetPowerHistory.size(), 2u);
  EXPECT_DOUBLE_EQ(state.requests.enginePower, 0.6);
  EXPECT_EQ(state.requests.engineType, kEngineJet);
}

}  // namespace
}  // namespace kosound::testing
