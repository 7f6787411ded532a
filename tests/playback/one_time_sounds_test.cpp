// One-time sound events: voice pools, overlap by duplication, random blasts.
#include <gtest/gtest.h>

#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

// The generator state whose next draw is r (the multiplier is odd, so the
// step can be undone modulo 2^32).
std::uint32_t stateBefore(int r) {
  // Any odd multiplier and 1 agree in at least the lowest bit, and each pass doubles the number of
  // correct low bits: 1, 2, 4, 8, 16, 32. Five passes therefore reach the full 32-bit inverse.
  std::uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;  // Newton's step, mod 2^32
  // A draw is read from the bits above the low 16, so r is placed there and the low bits are left
  // zero. They do not change this draw but do enter the following one. r has to lie in 0 to 32767.
  const std::uint32_t after = static_cast<std::uint32_t>(r) << 16;
  return (after - 2531011u) * inverse;
}

class OneTimeTest : public PluginFixture {
 protected:
  void SetUp() override {
    writeFullBank(1600);  // 200 ms each
    // Both files must be gone before initialize() loads the bank; that is what gives the hit and
    // blast 3 pools an empty first entry.
    std::filesystem::remove(dir.path() / "sound" / "hit.wav");
    std::filesystem::remove(dir.path() / "sound" / "blast3.wav");
    initialize();
  }
  Log report(std::int32_t id) {
    // Clearing first keeps the lines of earlier calls, such as stopAll or a switch, out of the
    // returned log.
    recorder.clearLog();
    setOneTime(state, id);
    return recorder.log();
  }
  void nextDraw(int r) { state.random.state = stateBefore(r); }
};

TEST(RandomGenerator, ClassicRandSequence) {
  RandomGenerator random;
  // A braced list is evaluated from left to right, so the draws land in order. From state 1 the
  // first step gives 214013 + 2531011 = 2745024, and 2745024 >> 16 is 41.
  EXPECT_EQ((std::vector<int>{random.next(), random.next(), random.next(), random.next(), random.next()}),
            (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  for (int r : {0, 15, 16, 12345, 32767}) {
    random.state = stateBefore(r);
    EXPECT_EQ(random.next(), r);
  }
}

TEST_F(OneTimeTest, IdsAndSwitchesThatPlayNothing) {
  for (std::int32_t id : {0, 17, -1}) EXPECT_TRUE(report(id).empty()) << id;
  setOneTimeSwitch(state, 0);
  EXPECT_TRUE(report(kOneTimeDamage).empty());
  setOneTimeSwitch(state, 1);
  // With the one-time switch back on, the master switch alone silences the event, and 2 shows that
  // a nonzero value other than 1 does not count as on.
  setMasterSwitch(state, 2);
  EXPECT_TRUE(report(kOneTimeDamage).empty());
  setMasterSwitch(state, 1);
  // The environmental switch has no say over one-time events: damage still plays with it off.
  setEnvironmentalSwitch(state, 0);
  EXPECT_EQ(report(kOneTimeDamage), (Log{"status damage", "play damage once"}));
}

TEST_F(OneTimeTest, EventsThatMayNotOverlapAreDropped) {
  for (std::int32_t id : {5, 7, 8, 9, 12, 13}) {
    SCOPED_TRACE(id);
    const std::string name = recorder.byAddress(state.oneTimePools[id].front().get())->name();
    EXPECT_EQ(report(id), (Log{"status " + name, "play " + name + " once"}));
    // 50 ms into a 200 ms sound the voice is still busy and its position has moved, so a restart
    // would show as a changed position.
    recorder.advance(50);
    const std::uint32_t position = buffer(name).position();
    EXPECT_EQ(report(id), (Log{"status " + name}));
    EXPECT_EQ(buffer(name).position(), position) << "nothing restarts";
    EXPECT_EQ(state.oneTimePools[id].size(), 1u);
  }
}

TEST_F(OneTimeTest, OverlappingEventsDuplicateTheMasterAndReuseIdleVoices) {
  EXPECT_EQ(report(kOneTimeDamage), (Log{"status damage", "play damage once"}));
  recorder.advance(20);
  EXPECT_EQ(report(kOneTimeDamage), (Log{"status damage", "duplicate damage -> damage+1", "play damage+1 once"}));
  recorder.advance(20);
  // Busy voices are asked in pool order before a new one is made, and the copy is taken from the
  // master again, not from damage+1.
  EXPECT_EQ(report(kOneTimeDamage),
            (Log{"status damage", "status damage+1", "duplicate damage -> damage+2", "play damage+2 once"}));
  EXPECT_EQ(state.oneTimePools[kOneTimeDamage].size(), 3u);
  for (const char* v : {"damage", "damage+1", "damage+2"}) EXPECT_TRUE(buffer(v).playing()) << v;

  // The voices started at 0, 20 and 40 ms and last 200 ms, so the last ends at 240; the clock now
  // stands at 290.
  recorder.advance(250);  // all three have ended
  EXPECT_EQ(report(kOneTimeDamage), (Log{"status damage", "play damage once"}));
  EXPECT_EQ(state.oneTimePools[kOneTimeDamage].size(), 3u);
  // The first idle voice in pool order is chosen.
  recorder.advance(10);
  EXPECT_EQ(report(kOneTimeDamage), (Log{"status damage", "status damage+1", "play damage+1 once"}));
}

TEST_F(OneTimeTest, FailedDuplicatePlaysNothingAndTheOthersGoOn) {
  report(kOneTimeRocket);
  recorder.failDuplicates = 1;
  EXPECT_EQ(report(kOneTimeRocket), (Log{"status rocket", "duplicate refused rocket"}));
  // The refused copy leaves no entry behind, so a later report does not meet a voice without a
  // buffer.
  EXPECT_EQ(state.oneTimePools[kOneTimeRocket].size(), 1u);
  EXPECT_TRUE(buffer("rocket").playing());
}

TEST_F(OneTimeTest, EmptyMasterNeverPlaysNorGrows) {
  // With no buffer there is nothing to ask for its status, hence not even a status line, and an
  // empty master is not duplicated either.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(report(kOneTimeHit).empty());
  EXPECT_EQ(state.oneTimePools[kOneTimeHit].size(), 1u);
}

TEST_F(OneTimeTest, SecondEntryPlaysAndDropsWhileItSounds) {
  ASSERT_EQ(state.oneTimePools[kOneTimeBlast3].size(), 2u);
  nextDraw(0);
  EXPECT_EQ(report(kOneTimeBlast3), (Log{"status blast", "volume blast 0", "play blast once"}));
  // The first entry is empty and the second still sounds, so no voice is idle, and the empty
  // master cannot supply another.
  EXPECT_EQ(report(kOneTimeBlast3), (Log{"status blast"}));
  EXPECT_EQ(state.oneTimePools[kOneTimeBlast3].size(), 2u);
  EXPECT_NE(state.oneTimePools[kOneTimeBlast3][1], state.oneTimePools[kOneTimeBlast].front());
}

TEST_F(OneTimeTest, BlastChoiceByTheFirstDraw) {
  // The pool follows from r / 16 modulo 4, in the order 4, 14, 15, 16. For r = 47 that is 2, pool
  // 15; for r = 64 the quotient 4 wraps to 0, pool 4 again.
  const std::pair<int, std::int32_t> cases[] = {{0, 4},   {15, 4},  {16, 14}, {31, 14}, {32, 15},
                                                {47, 15}, {48, 16}, {63, 16}, {64, 4},  {79, 4}};
  for (const auto& [r, pool] : cases) {
    SCOPED_TRACE(r);
    // Pool 4 comes up four times. Its first voice has to be idle each time, or the report would go
    // to another voice than the one checked below.
    stopAll(state);
    recorder.advance(1000);
    nextDraw(r);
    report(kOneTimeBlast);
    const auto& voices = state.oneTimePools[pool];
    const SoundBuffer* played = pool == kOneTimeBlast3 ? voices[1].get() : voices.front().get();
    EXPECT_TRUE(recorder.byAddress(played)->playing());
    EXPECT_EQ(recorder.log().back(), "play " + recorder.byAddress(played)->name() + " once");
  }
}

TEST_F(OneTimeTest, BlastVolumeByItsDraw) {
  // The volume is minus (r / 16 modulo 1000). For r = 32767 the quotient is 2047, which leaves 47
  // and so -47; 16000 gives 1000 and wraps to 0.
  const std::pair<int, std::int32_t> cases[] = {{0, 0},           {15, 0},        {16, -1},
                                                {999 * 16, -999}, {1000 * 16, 0}, {32767, -47}};
  for (const auto& [r, volume] : cases) {
    SCOPED_TRACE(r);
    stopAll(state);
    recorder.advance(1000);
    nextDraw(r);
    EXPECT_EQ(report(kOneTimeBlast5),
              (Log{"status blast5", "volume blast5 " + std::to_string(volume), "play blast5 once"}));
  }
}

TEST_F(OneTimeTest, DrawsPerReport) {
  struct Case {
    std::int32_t id;
    int draws;
  };
  // Blast 4 picks blast 3 (empty master, second entry busy): it ends in the
  // duplicate step after one draw.
  report(kOneTimeBlast3);
  // A plain event draws nothing, a fixed blast draws once for its volume, and the random blast
  // draws once for the pool and once for the volume.
  for (const Case c : {Case{kOneTimeDamage, 0}, Case{kOneTimeBlast5, 1}, Case{kOneTimeBlast, 2}}) {
    nextDraw(0);  // blast 4 then plays from pool 4
    RandomGenerator before = state.random;
    report(c.id);
    int draws = 0;
    // The draws are counted by stepping a copy of the earlier generator until it meets the present
    // state; the limit of 5 ends the loop if it does not.
    while (before.state != state.random.state && draws < 5) {
      before.next();
      ++draws;
    }
    EXPECT_EQ(draws, c.draws) << c.id;
  }
  nextDraw(16);  // pool 14, whose only voice is busy
  RandomGenerator before = state.random;
  // The draw for the pool is spent, but no voice is free to play, so the volume draw does not
  // happen.
  EXPECT_EQ(report(kOneTimeBlast), (Log{"status blast"}));
  before.next();
  EXPECT_EQ(before.state, state.random.state) << "one draw";
}

TEST_F(OneTimeTest, VoiceStoppedPartWayResumesWhereItStopped) {
  report(kOneTimeMissile);
  recorder.advance(60);
  stopAll(state);
  const std::uint32_t at = buffer("missile").position();
  // At position 0 a rewound voice and a resumed one would look the same, so the check below needs
  // a start above 0.
  ASSERT_GT(at, 0u);
  EXPECT_EQ(report(kOneTimeMissile), (Log{"status missile", "play missile once"}));
  EXPECT_EQ(buffer("missile").position(), at);
}

}  // namespace
}  // namespace kosound::testing
