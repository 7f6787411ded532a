// The plug-in's thread: started, it runs its work once; where memory runs out
// on the way, whichever allocation fails, it runs nothing and says so, and no
// thread is left running on memory given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/background_thread.h"

// The program's allocation counter (tests/support/allocation_counter.cpp).
long allocationCount();
void failAllocationAt(long n);

namespace kosound::testing {
namespace {

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(BackgroundThread, RunsOnceOrNotAtAllWhenMemoryRunsOut) {
  bool reachedTheEnd = false;
  for (long n = 1; n < 100 && !reachedTheEnd; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    auto runs = std::make_shared<std::atomic<int>>(0);
    std::function<void()> work = [runs] { ++*runs; };
    const long before = allocationCount();
    failAllocationAt(n);
    const bool started = platform::startDetached(std::move(work));
    failAllocationAt(0);
    reachedTheEnd = allocationCount() - before < n;  // the failure was never reached
    if (started) {
      EXPECT_TRUE(waitFor([&] { return runs->load() == 1; })) << "a started thread runs its work";
    } else {
      EXPECT_FALSE(reachedTheEnd) << "nothing failed, yet no thread started";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(runs->load(), 0) << "a start that failed ran the work all the same";
    }
    // What the work owned goes with the thread.
    EXPECT_TRUE(waitFor([&] { return runs.use_count() == 1; }));
  }
  EXPECT_TRUE(reachedTheEnd) << "starting allocates less than 100 times";
  platform::collectEndedThreads();
}

#if !defined(_WIN32)  // Windows ends every other thread first, and tells no one
// At the process's end the threads still running are told, and given a
// moment to let go of what they hold before the libraries' destructors run:
// one that ends once told finishes its work (here a line written 50 ms
// after), and one that never ends does not keep the process from ending.
TEST(BackgroundThreadDeathTest, TheProcessEndTellsTheThreadsAndWaitsAMomentAtMost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto endWith = [](bool heeds) {
    const bool started = platform::startDetached([heeds] {
      while (!heeds || !platform::processEnding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::fprintf(stderr, "the thread let go\n");
    });
    if (!started) std::fprintf(stderr, "no thread\n");
    EXPECT_FALSE(platform::processEnding());
    std::exit(0);
  };
  EXPECT_EXIT(endWith(true), ::testing::ExitedWithCode(0), "the thread let go");
  EXPECT_EXIT(endWith(false), ::testing::ExitedWithCode(0), "^$");
}
#endif

}  // namespace
}  // namespace kosound::testing
