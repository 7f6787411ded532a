// Memory running out, one allocation at a time: each call a host makes that
// allocates (initialize on the demo bank, a change of vehicle, a one-time
// report that grows its pool, the update) is run again and again, its 1st,
// 2nd, ... allocation failing in turn, until it runs through without one.
// Every run ends in a state the next calls can use: initialize fails cleanly
// with nothing held, or loads; the other calls leave the state as it was.
// Nothing crashes and (the sanitizer build) nothing leaks.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "audio/openal/openal_device.h"
#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "profile/vehicle_profile.h"
#include "tests/support/recording_device.h"
#include "tests/support/wav_builder.h"
#include "tools/common/silenced_stdout.h"
#include "tools/demo_bank/demo_bank.h"

long allocationCount();
void failAllocationAt(long n);

namespace kosound::testing {
namespace {

enum class Backend { Recording, OpenAlLoopback };

std::size_t buffersHeld(const PluginState& state) {
  std::size_t n = 0;
  for (const auto& slot : state.engineSlots) n += slot != nullptr;
  for (const auto& slot : state.gunSlots) n += slot != nullptr;
  for (const auto& slot : state.alarmSlots) n += slot != nullptr;
  for (const auto& pool : state.oneTimePools)
    for (const auto& voice : pool) n += voice != nullptr;
  return n;
}

class AllocationFailureTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
    if (GetParam() == Backend::OpenAlLoopback) {
      loopback = OpenAlLoopback::open();
      if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
    }
    recorder.logging = false;
  }
  void TearDown() override { failAllocationAt(0); }

  // The plug-in's trace lines (93 a load of the bank) stay out of the output.
  static void quietly(const std::function<void()>& call) {
    const tools::SilencedStdout silenced;
    call();
  }
  std::unique_ptr<PluginState> freshState() {
    DeviceFactory factory = GetParam() == Backend::OpenAlLoopback ? loopback->factory() : recorder.factory();
    return std::make_unique<PluginState>(std::move(factory), clock.clock());
  }

  // Runs call with its nth allocation failing; false once the call made
  // fewer than n allocations (it ran through). An exception out of the call
  // is what the export's guard would absorb; it is counted, not hidden.
  bool runFailing(long n, const std::function<void()>& call, bool* threw) {
    *threw = false;
    long made = 0;
    quietly([&] {
      const long before = allocationCount();
      failAllocationAt(n);
      try {
        call();
      } catch (const std::bad_alloc&) {
        *threw = true;
      }
      failAllocationAt(0);
      made = allocationCount() - before;
    });
    return made >= n;
  }

  ScopedWorkDir dir;
  Recorder recorder;
  ManualClock clock;
  std::unique_ptr<OpenAlLoopback> loopback;
};

TEST_P(AllocationFailureTest, InitializeFailsCleanlyOrLoads) {
  long failures = 0;
  for (long n = 1;; ++n) {
    auto state = freshState();
    setEngine(*state, kEngineJet, 0, 0.5);  // a request initialization must clear
    Result result = kOk;
    bool threw = false;
    if (!runFailing(
            n, [&] { result = initialize(*state, nullptr); }, &threw))
      break;
    ++failures;
    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_FALSE(threw) << "initialize lets no allocation failure out";
    if (result == kOk) {
      // Only a sound's own samples did not fit: that sound is left out.
      EXPECT_NE(state->device, nullptr);
    } else {
      EXPECT_EQ(result, kErrOutOfMemory);
      EXPECT_EQ(state->device, nullptr);
      EXPECT_EQ(buffersHeld(*state), 0u);
      if (GetParam() == Backend::Recording) {
        EXPECT_EQ(recorder.liveBuffers(), 0u);
      }
    }
    EXPECT_EQ(state->requests.engineType, kEngineNone);
    // The next calls behave: a second initialization loads the whole bank.
    Result again = kErrGeneric;
    quietly([&] { again = initialize(*state, nullptr); });
    ASSERT_EQ(again, kOk);
    EXPECT_EQ(buffersHeld(*state), 31u);
    setEngine(*state, kEngineJet, 0, 1.0);
    keepPlaying(*state);
    terminate(*state);
    if (GetParam() == Backend::Recording) {
      EXPECT_EQ(recorder.devicesAlive, 0);
    }
  }
  EXPECT_GT(failures, 31) << "every load allocates, so every load was made to fail";
}

TEST_P(AllocationFailureTest, VehicleOneTimeAndUpdateLeaveTheStateAsItWas) {
  dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN CANNON FALCON 0.25\nENGINETYPE HELICOPTER HUEY\n");
  auto state = freshState();
  Result initialized = kErrGeneric;
  quietly([&] { initialized = initialize(*state, nullptr); });
  ASSERT_EQ(initialized, kOk);

  struct Step {
    const char* name;
    std::function<void()> call;
    std::function<void()> check;  // what the call does once it runs through
  };
  PluginState& s = *state;
  const std::string longName(300, 'F');  // longer than any small-string buffer
  const Step steps[] = {
      {"a change of vehicle", [&] { setVehicleName(s, longName.c_str()); },
       [&] { EXPECT_EQ(s.profile.lastVehicleNameWhole, longName); }},
      {"back to a known one", [&] { setVehicleName(s, "FALCON"); },
       [&] { EXPECT_EQ(s.profile.vehicleGunType, kGunCannon); }},
      {"a one-time report that grows its pool",
       [&] {
         for (auto& voice : s.oneTimePools[kOneTimeDamage])
           if (voice) voice->play(kPlayOnce);
         setOneTime(s, kOneTimeDamage);
       },
       [] {}},
      {"the update",
       [&] {
         setEngine(s, kEngineJet, 0, 0.8);
         setMachineGun(s, 1);
         keepPlaying(s);
       },
       [] {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (long n = 1;; ++n) {
      const std::string nameBefore = s.profile.lastVehicleNameWhole;
      const std::int32_t gunBefore = s.profile.vehicleGunType;
      const std::size_t poolBefore = s.oneTimePools[kOneTimeDamage].size();
      bool threw = false;
      if (!runFailing(n, step.call, &threw)) break;
      SCOPED_TRACE("allocation " + std::to_string(n));
      if (threw) {
        EXPECT_EQ(s.profile.lastVehicleNameWhole, nameBefore);
        EXPECT_EQ(s.profile.vehicleGunType, gunBefore);
        EXPECT_EQ(s.oneTimePools[kOneTimeDamage].size(), poolBefore);
      }
      EXPECT_LE(s.oneTimePools[kOneTimeDamage].size(), poolBefore + 1);
    }
    step.check();
  }
  // The state goes on: every pool holds only live voices, and the bank plays.
  for (const auto& pool : s.oneTimePools)
    for (std::size_t i = 1; i < pool.size(); ++i) EXPECT_NE(pool[i], nullptr);
  setOneTime(s, kOneTimeBlast);
  keepPlaying(s);
  terminate(s);
}

INSTANTIATE_TEST_SUITE_P(Backends, AllocationFailureTest,
                         ::testing::Values(Backend::Recording, Backend::OpenAlLoopback),
                         [](const auto& info) { return info.param == Backend::Recording ? "Recording" : "OpenAl"; });

}  // namespace
}  // namespace kosound::testing
