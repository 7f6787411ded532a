// The stream's target latency, on a clock of the test's: it grows once for a
// hiccup's reports, comes back down by steps once the stream has played
// steadily, and waits longer before the next step where a step down was
// followed by a dry spell, so that one late timer makes it neither stay up
// nor swing.
#include <gtest/gtest.h>

#include <chrono>

#include "audio/pulse/target_latency.h"

namespace kosound::testing {
namespace {

using namespace std::chrono_literals;
using Ms = TargetLatency::Ms;

struct Flight {
  TargetLatency::Clock::time_point t0 = TargetLatency::Clock::time_point{} + 1h;
  TargetLatency latency{10ms, 64ms, t0};
  TargetLatency::Clock::time_point at(Ms ms) const { return t0 + ms; }
  // Turns of the stream every 4 ms from a to b: the targets it stepped to.
  std::vector<long> play(Ms from, Ms to) {
    std::vector<long> steps;
    for (Ms t = from; t < to; t += 4ms)
      if (latency.played(at(t))) steps.push_back(static_cast<long>(latency.target().count()));
    return steps;
  }
};

TEST(TargetLatency, AHiccupGrowsItOnceAndASteadyStreamGivesItBack) {
  Flight f;
  EXPECT_EQ(f.latency.target(), 10ms);
  EXPECT_TRUE(f.latency.ranDry(f.at(1000ms)));
  EXPECT_FALSE(f.latency.ranDry(f.at(1100ms))) << "the same hiccup, said again";
  EXPECT_EQ(f.latency.target(), 16ms);
  EXPECT_TRUE(f.latency.ranDry(f.at(1300ms)));
  EXPECT_EQ(f.latency.target(), 25ms);
  EXPECT_TRUE(f.play(1300ms, 21200ms).empty()) << "not before a hold of steady play";
  // Down a third a hold, to its least, and no further.
  EXPECT_EQ(f.play(21200ms, 90000ms), (std::vector<long>{16, 10}));
  EXPECT_EQ(f.latency.target(), 10ms);
}

TEST(TargetLatency, ItGrowsToItsMostAndNoFurther) {
  Flight f;
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(f.latency.ranDry(f.at(Ms(1000 + 300 * i))));
  EXPECT_EQ(f.latency.target(), 64ms);
}

TEST(TargetLatency, DryRightAfterAStepDownMakesTheNextWaitLonger) {
  Flight f;
  f.latency.ranDry(f.at(0ms));
  f.latency.ranDry(f.at(300ms));  // 25 ms
  ASSERT_EQ(f.play(300ms, 20400ms), (std::vector<long>{16}));
  // Dry 5 s after the step: the step was too far for this machine.
  EXPECT_TRUE(f.latency.ranDry(f.at(25000ms)));
  EXPECT_EQ(f.latency.target(), 25ms);
  EXPECT_EQ(f.latency.hold(), 40000ms);
  EXPECT_TRUE(f.play(25000ms, 64000ms).empty()) << "the hold is twice as long now";
  EXPECT_EQ(f.play(64000ms, 66000ms), (std::vector<long>{16}));
  // Dry long after a step: the hold stays.
  EXPECT_TRUE(f.latency.ranDry(f.at(200000ms)));
  EXPECT_EQ(f.latency.hold(), 40000ms);
}

// In bytes of float stereo at 48 kHz (8 a frame): 10 ms is 3840, one of
// PipeWire's 256-frame quanta 2048, the grant for 10 ms three of them.
TEST(BytesKept, WholeRequestsOfTheServersWhereItGrantedMore) {
  struct Case {
    const char* what;
    std::size_t target, prebuf, granted, request, kept;
  } cases[] = {
      {"PipeWire's grant for 10 ms: two quanta, never 480 frames", 3840, 1920, 6144, 2048, 4096},
      {"a target on a quantum's edge stays there", 4096, 1920, 6144, 2048, 4096},
      {"grown to 25 ms in a grant of 26.7: the whole grant", 9600, 4800, 10240, 2048, 10240},
      {"PulseAudio grants what was asked: the target", 3840, 1920, 3840, 960, 3840},
      {"never less than the server waits for", 1000, 1920, 6144, 2048, 2048},
      {"a server that says no request size: the target", 3840, 1920, 6144, 0, 3840},
      {"never more than the grant", 8000, 1920, 6144, 2048, 6144},
  };
  for (const Case& c : cases) EXPECT_EQ(bytesKept(c.target, c.prebuf, c.granted, c.request), c.kept) << c.what;
}

}  // namespace
}  // namespace kosound::testing
