// The per-frame update allocates nothing: every allocation of this test
// program is counted while a busy flight updates thousands of times.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/plugin_fixture.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
  const long probe = allocations.load();
  int* volatile probed = new int(1);
  delete probed;
  ASSERT_EQ(allocations.load(), probe + 1) << "the counter sees this program's allocations";
  const long before = allocations.load();
  for (int frame = 0; frame < 5000; ++frame) {
    clock.now += 16;
    recorder.advance(16);
    keepPlaying(state);
    if (frame % 300 == 0) setEngine(state, frame % 600 ? kEngineJet : kEngineAfterburner, 0, 0.9);
    if (frame % 1000 == 500) setAlarm(state, kAlarmGearHorn);
  }
  EXPECT_EQ(allocations.load() - before, 0);

  // And the jet request at its steady length allocates nothing either.
  const long jetBefore = allocations.load();
  for (int i = 0; i < 5000; ++i) setEngine(state, kEngineJet, 0, 0.5);
  EXPECT_EQ(allocations.load() - jetBefore, 0);
}

}  // namespace
}  // namespace kosound::testing
