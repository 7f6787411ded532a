// The per-frame update allocates nothing: every allocation of this test
// program is counted while a busy flight updates thousands of times.
#include <gtest/gtest.h>

#include "tests/support/plugin_fixture.h"

// Every allocation of this program (tests/support/allocation_counter.cpp).
long allocationCount();

namespace kosound::testing {
namespace {

class UpdateAllocationTest : public PluginFixture {};

TEST_F(UpdateAllocationTest, BusyUpdatesAllocateNothing) {
  writeFullBank();
  dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN GUN2 TIMED 0.05\n");
  initialize();
  setVehicleName(state, "TIMED");
  setMachineGun(state, 1);
  setAlarm(state, kAlarmStallHorn);
  // Warm up: the jet history reaches its length and the cross-fade runs.
  for (int i = 0; i < 200; ++i) setEngine(state, i % 2 ? kEngineJet : kEngineAfterburner, 0, 0.7);
  recorder.clearLog();

  recorder.logging = false;
  const long probe = allocationCount();
  int* volatile probed = new int(1);
  delete probed;
  ASSERT_EQ(allocationCount(), probe + 1) << "the counter sees this program's allocations";
  const long before = allocationCount();
  for (int frame = 0; frame < 5000; ++frame) {
    clock.now += 16;
    recorder.advance(16);
    keepPlaying(state);
    if (frame % 300 == 0) setEngine(state, frame % 600 ? kEngineJet : kEngineAfterburner, 0, 0.9);
    if (frame % 1000 == 500) setAlarm(state, kAlarmGearHorn);
  }
  EXPECT_EQ(allocationCount() - before, 0);

  // And the jet request at its steady length allocates nothing either.
  const long jetBefore = allocationCount();
  for (int i = 0; i < 5000; ++i) setEngine(state, kEngineJet, 0, 0.5);
  EXPECT_EQ(allocationCount() - jetBefore, 0);
}

}  // namespace
}  // namespace kosound::testing
