// Soak: seeded random host-call sequences, every export with valid and invalid
// arguments, switches flipping, vehicles changing, frames at 60 Hz with the
// tick counter wrapping past 2^32, and invariants checked after every call.
// KOSOUND_SOAK_CALLS sets the number of calls (100,000 by default) and
// KOSOUND_SOAK_SEED replays one seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "audio/openal/openal_device.h"
#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

// A value with no leading digits parses to 0, which runs no host calls.
std::size_t soakCalls(std::size_t fallback) {
  const char* text = std::getenv("KOSOUND_SOAK_CALLS");
  return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : fallback;
}

// The recording-device test divides its calls among the seeds: by default 100,000 / 4 = 25,000
// each. A single seed from the environment gets all 100,000, so a replay covers the original
// sequence and then goes on past it.
std::vector<std::uint32_t> soakSeeds() {
  if (const char* text = std::getenv("KOSOUND_SOAK_SEED"))
    return {static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))};
  return {1, 2, 3, 4};
}

// HostCalls draws an index from 0 to 8, so the bound there must follow the length of this table.
// The empty name, SCOUT and its lower-case form have no line in the configuration SoakTest writes.
const char* const kNames[] = {"",       "SCOUT",  "scout", "HAULER",
                              "CUTTER", "FALCON", "TIMED", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789LONGNAME",
                              "MUSTANG"};

// One random host call; returns false when it was KeepPlaying.
class HostCalls {
 public:
  explicit HostCalls(std::uint32_t seed) : random_(seed) {}

  // Returns the name of the call it drew. "KeepPlaying" and "Initialize" are only named, not made:
  // the caller must make them itself, because each test adds its own clock step, rendering or
  // checks around them.
  template <typename State>
  std::string call(State& state) {
    const int pick = pick_(random_);
    auto any = [this](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); };
    // The limits are cumulative over a draw from 0 to 99: below 30 is KeepPlaying (30 in 100), 30
    // to 49 SetEngine (20 in 100), and 96 to 99 Initialize (4 in 100). Widening one band takes
    // from the next unless the later limits move too.
    if (pick < 30) return "KeepPlaying";
    if (pick < 50) {
      const double powers[] = {0.0,
                               0.5,
                               1.0,
                               -0.3,
                               2.0,
                               1e300,
                               -1e300,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
      // Three draws in four give a power from 0 up to 1; the fourth picks from the table of
      // limits, out-of-range and non-finite values.
      const double power = any(0, 3) ? std::uniform_real_distribution<double>(0, 1)(random_) : powers[any(0, 8)];
      setEngine(state, any(-2, 9), any(-5, 5), power);
      return "SetEngine";
    }
    if (pick < 62) {
      setOneTime(state, any(-1, 18));
      return "SetOneTime";
    }
    if (pick < 68) {
      setMachineGun(state, any(-1, 2));
      return "SetMachineGun";
    }
    if (pick < 73) {
      setAlarm(state, any(-1, 5));
      return "SetAlarm";
    }
    if (pick < 78) {
      setVehicleName(state, kNames[any(0, 8)]);
      return "SetVehicleName";
    }
    if (pick < 86) {
      // Half the entries are 1, the only value that counts as on, so the update's gate is open
      // often enough for the other calls to reach the device.
      const std::int32_t values[] = {1, 1, 1, 0, 2, -1};
      const std::int32_t v = values[any(0, 5)];
      switch (any(0, 2)) {
        case 0: setMasterSwitch(state, v); break;
        case 1: setEnvironmentalSwitch(state, v); break;
        default: setOneTimeSwitch(state, v); break;
      }
      return "Switch";
    }
    if (pick < 92) {
      stopAll(state);
      return "StopAll";
    }
    if (pick < 96) {
      // Terminate and Initialize are equally likely, so the bank is loaded for about half of a
      // long run, and the other calls also meet a terminated state.
      terminate(state);
      return "Terminate";
    }
    return "Initialize";
  }

 private:
  std::mt19937 random_;
  std::uniform_int_distribution<int> pick_{0, 99};
};

class SoakTest : public PluginFixture {
 protected:
  void SetUp() override {
    writeFullBank(3000);
    // These names must match entries of kNames; otherwise SetVehicleName never reaches the line.
    dir.file("plugin/sndTarnwick.cfg",
             "ENGINETYPE TURBOPROP HAULER\nENGINETYPE SHIP CUTTER\nMACHINEGUN CANNON FALCON 0.25\n"
             "MACHINEGUN GUN2 TIMED 0.05\nMACHINEGUN GUNWW2 MUSTANG\n"
             "MACHINEGUN GUN3 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789LONGNAME 0.1\n");
  }

  // The pointers are borrowed, empty slots are skipped, and a buffer held in two places is listed
  // twice, which invariants relies on.
  std::vector<const SoundBuffer*> everyBuffer() const {
    std::vector<const SoundBuffer*> all;
    for (const auto& s : state.engineSlots)
      if (s) all.push_back(s.get());
    for (const auto& s : state.gunSlots)
      if (s) all.push_back(s.get());
    for (const auto& s : state.alarmSlots)
      if (s) all.push_back(s.get());
    for (const auto& pool : state.oneTimePools)
      for (const auto& v : pool)
        if (v) all.push_back(v.get());
    return all;
  }

  // The checks after every call; an empty string when all hold.
  std::string invariants(const std::string& call, std::size_t logBefore) {
    const std::vector<const SoundBuffer*> all = everyBuffer();
    // This comes before the count below, since a buffer held twice could hide one that is held
    // nowhere: the totals would still agree.
    if (std::set<const SoundBuffer*>(all.begin(), all.end()).size() != all.size()) return "a buffer in two places";
    if (all.size() != recorder.liveBuffers()) return "a buffer held nowhere or released but held";
    const bool gateClosed = !switchOn(state.masterSwitch) || !switchOn(state.environmentalSwitch);
    // Only the update is held to silence here. The callers clear the log before each call and pass
    // 0, so a single logged line is enough to fail.
    if (call == "KeepPlaying" && gateClosed && recorder.logSize() != logBefore)
      return "a device call while the update's gate is closed";
    if (call == "Initialize" || call == "Terminate") {
      // Both calls may replace or empty the pools, so the old masters and sizes no longer apply
      // and a new baseline is taken. An empty pool is recorded as a null master of size 0.
      masters_.clear();
      for (int id = 1; id < kOneTimePoolCount; ++id) {
        const auto& pool = state.oneTimePools[id];
        masters_[id] = {pool.empty() ? nullptr : pool.front().get(), pool.size()};
      }
      return {};
    }
    for (int id = 1; id < kOneTimePoolCount; ++id) {
      const auto& pool = state.oneTimePools[id];
      // These are references into the map, so the assignment to size at the end of the loop moves
      // the baseline. A pool growing from 1 to 2 has only voice 1 checked now, and the next call
      // starts at index 2.
      auto& [master, size] = masters_[id];
      if (pool.size() < size) return "pool " + std::to_string(id) + " shrank";
      if (!pool.empty() && pool.front().get() != master) return "pool " + std::to_string(id) + " lost its master";
      for (std::size_t i = size; i < pool.size(); ++i) {
        const RecordingBuffer* voice = recorder.byAddress(pool[i].get());
        const RecordingBuffer* first = recorder.byAddress(master);
        // A duplicate is recognised by sharing its master's sample storage, not by having equal
        // bytes.
        if (voice == nullptr || first == nullptr || voice->sharedSamples() != first->sharedSamples())
          return "pool " + std::to_string(id) + " grew by something other than a duplicate of its master";
      }
      size = pool.size();
    }
    return {};
  }

  // For each one-time id, the first voice of its pool and the pool's size after the last checked
  // call.
  std::map<int, std::pair<const SoundBuffer*, std::size_t>> masters_;
};

TEST_F(SoakTest, RandomHostCallsKeepEveryInvariant) {
  const std::size_t calls = soakCalls(100000);
  const std::vector<std::uint32_t> seeds = soakSeeds();
  for (std::uint32_t seed : seeds) {
    SCOPED_TRACE("replay with KOSOUND_SOAK_SEED=" + std::to_string(seed));
    // The previous seed may have ended with the bank loaded; each seed starts from a fresh load.
    terminate(state);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(kosound::initialize(state, nullptr), kOk);
    // Called to fill masters_ from this load, so that the first random call has a baseline.
    invariants("Initialize", 0);
    HostCalls host(seed);
    // The counter wraps after 20,001 ticks, about 1,200 updates of 16 or 17 ticks. With 30 updates
    // in 100 calls that is roughly call 4,000, so a much smaller KOSOUND_SOAK_CALLS ends before
    // the wrap.
    clock.now = 0xFFFFFFFFu - 20000u;  // wraps within the first seconds
    std::string failure;
    for (std::size_t i = 0; i < calls / seeds.size() && failure.empty(); ++i) {
      recorder.clearLog();
      const std::string call = host.call(state);
      if (call == "KeepPlaying") {
        keepPlaying(state);
        // Steps of 16 and 17 by the parity of i average about 16.5 ticks, near a 60 Hz frame.
        clock.now += 16 + (i & 1);
        recorder.advance(16);
      } else if (call == "Initialize") {
        kosound::initialize(state, nullptr);
      }
      const std::string broken = invariants(call, 0);
      if (!broken.empty()) failure = "call " + std::to_string(i) + " (" + call + "): " + broken;
    }
    ::testing::internal::GetCapturedStdout();
    // Not fatal, so the remaining seeds still run after one has failed.
    EXPECT_EQ(failure, "");
  }
}

TEST(SoakOpenAl, RandomHostCallsRenderFiniteAudio) {
  auto loopback = OpenAlLoopback::open();
  if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
  ScopedWorkDir dir;
  for (const std::string& name : bankSoundNames()) dir.sound(name, 4000, 11025);
  ManualClock clock;
  // Set once, outside the seed loop: the clock runs on from seed to seed and wraps after 313
  // updates of 16 ticks.
  clock.now = 0xFFFFFFFFu - 5000u;
  // Declared after loopback, so it is destroyed first, while the device it came from still exists.
  PluginState state(loopback->factory(), clock.clock());
  const std::size_t calls = soakCalls(100000) / 5;
  std::vector<float> block(735 * 2);
  for (std::uint32_t seed : soakSeeds()) {
    SCOPED_TRACE("replay with KOSOUND_SOAK_SEED=" + std::to_string(seed));
    ::testing::internal::CaptureStdout();
    // No terminate between seeds: from the second seed on, this may initialize over a bank that is
    // still loaded.
    ASSERT_EQ(initialize(state, nullptr), kOk);
    HostCalls host(seed);
    std::string failure;
    // By default 100,000 / 5 / 4 = 5,000 calls a seed; the divisor stays 4 even when one seed is
    // replayed.
    for (std::size_t i = 0; i < calls / 4 && failure.empty(); ++i) {
      const std::string call = host.call(state);
      if (call == "Initialize") initialize(state, nullptr);
      // Audio is rendered only after an update, so the effect of the other calls is heard at the
      // next KeepPlaying.
      if (call != "KeepPlaying") continue;
      keepPlaying(state);
      clock.now += 16;
      loopback->render(block.data(), 735);
      for (float v : block)
        if (!std::isfinite(v)) failure = "call " + std::to_string(i) + ": a sample that is not finite";
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, "");
    std::size_t voices = 0;
    for (const auto& pool : state.oneTimePools) voices += pool.size();
    EXPECT_LT(voices, 600u) << "pools grow only as far as the sources the device grants";
  }
  terminate(state);
}

}  // namespace
}  // namespace kosound::testing
