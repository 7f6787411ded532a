// Hosts load a plug-in once and run for hours: a thousand initialize and
// terminate cycles, and a thousand initializations without terminate, on the
// demo bank and the OpenAL loopback renderer, leave nothing behind. Leaks are
// LeakSanitizer's to find (the sanitizer build); growth is measured here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "audio/openal/openal_device.h"
#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "tests/support/recording_device.h"
#include "tests/support/resident_memory.h"
#include "tests/support/wav_builder.h"
#include "tools/demo_bank/demo_bank.h"

#if defined(__SANITIZE_ADDRESS__)
#define KOSOUND_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOSOUND_UNDER_ASAN 1
#endif
#endif

namespace kosound::testing {
namespace {

class LeakCyclesTest : public ::testing::TestWithParam<bool> {};

TEST_P(LeakCyclesTest, ResidentMemoryStaysPut) {
  const bool terminateEachTime = GetParam();
  auto loopback = OpenAlLoopback::open();
  if (!loopback) GTEST_SKIP() << "OpenAL Soft offers no loopback device";
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  ManualClock clock;
  PluginState state(loopback->factory(), clock.clock());
  std::fflush(stdout);
  ASSERT_NE(std::freopen("/dev/null", "w", stdout), nullptr);  // 93 trace lines a cycle

  auto cycle = [&] {
    ASSERT_EQ(initialize(state, nullptr), kOk);
    setOneTime(state, kOneTimeDamage);
    setOneTime(state, kOneTimeDamage);  // a duplicate too
    setEngine(state, kEngineJet, 0, 0.5);
    keepPlaying(state);
    if (terminateEachTime) terminate(state);
  };
  cycle();
  const long afterFirst = residentBytes();
  for (int i = 1; i < 1000; ++i) cycle();
  const long afterLast = residentBytes();
  terminate(state);
  std::fprintf(stderr, "resident after the first cycle %ld KiB, after the last %ld KiB\n", afterFirst / 1024,
               afterLast / 1024);
#ifndef KOSOUND_UNDER_ASAN
  EXPECT_LT(afterLast - afterFirst, 1024 * 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cycles, LeakCyclesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InitializeThenTerminate" : "InitializeWithoutTerminate";
                         });

}  // namespace
}  // namespace kosound::testing
