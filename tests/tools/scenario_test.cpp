// The scenario parser: ramps, repeats, times and frames.
#include <gtest/gtest.h>

#include "tools/replay/scenario.h"

namespace kosound::replay {
namespace {

// EXPECT_TRUE does not stop the caller, so after a parse error the test goes on with whatever s
// holds.
Scenario parse(const std::string& text) {
  Scenario s;
  ScenarioError e;
  EXPECT_TRUE(parseScenario(text, s, e)) << e.line << ": " << e.message;
  return s;
}

TEST(Scenario, RampsRepeatsAndOrder) {
  const Scenario s = parse(
      "fps 10\n"
      "1:00.5 SetOneTime 3   # minutes and seconds\n"
      "0..1 SetEngine 1 0 0.0..1.0\n"
      "2..3 every 0.5 SetAlarm 1\n"
      "0.5 SetVehicleName Scout\n");
  EXPECT_EQ(s.fps, 10.0);
  // The last call is at 60.5 s, and the scenario runs 2 s past it.
  EXPECT_DOUBLE_EQ(s.end, 62.5);
  EXPECT_EQ(s.frames(), 625u);
  // Both ends of a range count: 0..1 at 10 fps gives 11 calls, 2..3 every 0.5 gives 3.
  ASSERT_EQ(s.calls.size(), 11u + 3u + 1u + 1u);
  EXPECT_EQ(s.calls.front().kind, CallKind::SetEngine);
  EXPECT_DOUBLE_EQ(s.calls.front().power, 0.0);
  EXPECT_DOUBLE_EQ(s.calls[5].power, 0.5);  // at 0.5 s, before the name given at 0.5 s (stable order)
  // Engine calls 0 to 5 cover 0 to 0.5 s; the name sorts after the sixth, and the ramp ends at
  // index 11.
  EXPECT_EQ(s.calls[6].kind, CallKind::SetVehicleName);
  EXPECT_EQ(s.calls[6].text, "Scout");
  EXPECT_DOUBLE_EQ(s.calls[11].power, 1.0);
  EXPECT_EQ(s.calls[12].kind, CallKind::SetAlarm);
  EXPECT_DOUBLE_EQ(s.calls[14].time, 3.0);
  EXPECT_EQ(s.calls.back().kind, CallKind::SetOneTime);
  EXPECT_EQ(s.calls.back().ints[0], 3);
}

TEST(Scenario, EmptyScenarioLastsTwoSeconds) {
  const Scenario s = parse("# nothing\n");
  EXPECT_EQ(s.frames(), 120u);
  EXPECT_TRUE(s.calls.empty());
}

}  // namespace
}  // namespace kosound::replay
