// The watch of the desktop's default output, with the server stood in for:
// it notes a move only when the default becomes another sink than the one
// the device opened on, its end never waits for a server that hangs, and the
// OpenAL device on no server (the null back end) stays where it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/openal/default_output.h"
#include "audio/openal/openal_device.h"

namespace kosound::testing {
namespace {

using namespace std::chrono_literals;

// The default output as a test sets it, and how often it was asked.
struct Desktop {
  std::mutex mutex;
  std::condition_variable asked;
  std::string name;
  int asks = 0;
  DefaultOutputWatch::DefaultName reader() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++asks;
      asked.notify_all();
      return name;
    };
  }
  void set(const std::string& n) {
    std::lock_guard<std::mutex> lock(mutex);
    name = n;
  }
  // Until the watch has asked this often in all.
  void waitAsked(int total) {
    std::unique_lock<std::mutex> lock(mutex);
    asked.wait(lock, [&] { return asks >= total; });
  }
  // Until it has asked n more times (while it goes on asking).
  void waitAsks(int more) {
    std::unique_lock<std::mutex> lock(mutex);
    const int until = asks + more;
    asked.wait(lock, [&] { return asks >= until; });
  }
};

TEST(DefaultOutputWatch, NotesAMoveOnlyToAnotherSink) {
  struct Case {
    const char* name;
    const char* first;  // the default as the device opens
    const char* later;  // the default, once the watch runs
    bool moved;
  };
  const Case cases[] = {
      {"the same sink", "speakers", "speakers", false},
      {"another sink", "speakers", "headphones", true},
      {"the server gone a moment (no answer)", "speakers", "", false},
      {"no server to begin with", "", "headphones", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto desktop = std::make_shared<Desktop>();
    desktop->set(c.first);
    auto watch = DefaultOutputWatch::start(desktop->reader(), 5ms);
    ASSERT_NE(watch, nullptr);
    desktop->waitAsked(1);  // its first question, as the device opens
    if (*c.first == '\0') {
      // No answer as the device opens: nothing to watch, nothing asked again.
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(watch->questions(), 1u);
      desktop->set(c.later);
      std::this_thread::sleep_for(30ms);
      EXPECT_FALSE(watch->moved());
      continue;
    }
    desktop->waitAsks(2);
    EXPECT_FALSE(watch->moved());
    desktop->set(c.later);
    if (c.moved) {
      // Noted by the question that saw it, and kept: the watch is then done.
      while (!watch->moved()) std::this_thread::sleep_for(1ms);
      const unsigned long asked = watch->questions();
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(watch->questions(), asked) << "no question after the move";
    } else {
      desktop->waitAsks(3);
    }
    EXPECT_EQ(watch->moved(), c.moved);
  }
}

// A server that hangs (a wedged one): the watch's end returns while the
// question hangs, and the thread ends on its own once it is answered.
TEST(DefaultOutputWatch, ItsEndNeverWaitsForAnEnumeration) {
  struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, released = false;
  };
  auto hang = std::make_shared<Hang>();
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto watch = DefaultOutputWatch::start(
      [hang, asked] {
        if (asked->fetch_add(1) == 0) return std::string("speakers");
        std::unique_lock<std::mutex> lock(hang->mutex);
        hang->inside = true;
        hang->changed.notify_all();
        hang->changed.wait(lock, [&] { return hang->released; });
        return std::string("headphones");
      },
      1ms);
  ASSERT_NE(watch, nullptr);
  {
    std::unique_lock<std::mutex> lock(hang->mutex);
    hang->changed.wait(lock, [&] { return hang->inside; });
  }
  watch.reset();  // had it waited for the server, this would never return
  {
    std::lock_guard<std::mutex> lock(hang->mutex);
    hang->released = true;
  }
  hang->changed.notify_all();
}

#if !defined(_WIN32)  // Windows ends every other thread first, and tells no one
// A host that exits without releasing the device: the watch, between two
// looks, ends as the process does, and lets go of what it holds (the server's
// connection, here a line written as the question goes) before the
// libraries' destructors run.
TEST(DefaultOutputWatchDeathTest, EndsBetweenTwoLooksAsTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto exitWhileWatching = [] {
    struct Connection {
      ~Connection() { std::fprintf(stderr, "the watch let go\n"); }
    };
    auto connection = std::make_shared<Connection>();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto watch = DefaultOutputWatch::start(
        [connection, asked] {
          asked->store(true);
          return std::string("speakers");
        },
        1h);
    connection.reset();
    while (watch != nullptr && !asked->load()) std::this_thread::sleep_for(1ms);
    std::exit(0);  // the watch never released
  };
  EXPECT_EXIT(exitWhileWatching(), ::testing::ExitedWithCode(0), "the watch let go");
}
#endif

// On no audio server (OpenAL Soft's null back end, as the suite runs, with
// no server to ask) a real-time device stays connected.
TEST(DefaultOutputWatch, ADeviceWithNoServerToAskStaysConnected) {
  DevicePtr device;
  if (openAlDeviceFactory()(&device) != kOk) GTEST_SKIP() << "no OpenAL output";
  for (int i = 0; i < 12; ++i) {  // the watch would look twice a second
    EXPECT_TRUE(device->connected());
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace
}  // namespace kosound::testing
