// std::threads that hold a reference to the module while they run.
//
// The dynamic loader has no FreeLibraryAndExitThread: a thread cannot let go
// of the module that holds its own code on its way out. So each thread's
// reference (a dlopen of this module) is let go of by the caller's side once
// the thread has ended, from inside a call the host makes into the module:
// the host then holds the module itself, so this is never the last
// reference, and a thread still on its way out keeps its code. A host that
// unloads the module while a thread runs leaves it loaded, its state with it,
// until the process ends.
#include "platform/background_thread.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kosound::platform {

namespace {

struct Running {
  std::shared_ptr<std::atomic<bool>> ended;
  void* module = nullptr;  // the thread's reference to this module
};

// Never destroyed: a thread may end after the other statics have gone, and
// one still running at the process's end is left to it.
struct Registry {
  std::mutex mutex;
  std::vector<Running> running;
};

Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const instance = new (storage) Registry;  // allocates nothing
  return *instance;
}

std::atomic<bool> ending{false};
// The process that registered the wait: a child of a fork has none of its
// parent's threads (and a lock one of them held stays held there).
std::atomic<pid_t> waitingProcess{0};

// How long the process's end waits for the threads still running: an
// opening awaiting a socket or an answer, a stream's last turn, each of
// which ends within milliseconds once told.
constexpr std::chrono::milliseconds kEndingPatience{1000};

// At exit, before the libraries' destructors (OpenAL Soft's closes the
// devices left open and destroys its locks, libpulse's frees its pools):
// the threads told to end, and waited for a moment.
void endThreadsAtExit() {
  ending.store(true, std::memory_order_release);
  if (getpid() != waitingProcess.load()) return;
  Registry& r = registry();
  const auto deadline = std::chrono::steady_clock::now() + kEndingPatience;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(r.mutex);
      bool all = true;
      for (const Running& t : r.running) all = all && t.ended->load(std::memory_order_acquire);
      if (all) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void* referenceThisModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&referenceThisModule), &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

void collectEndedThreads() {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  for (auto it = r.running.begin(); it != r.running.end();) {
    if (!it->ended->load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    if (it->module != nullptr) dlclose(it->module);
    it = r.running.erase(it);
  }
  // Nothing held on the heap while no thread runs: the registry lives in the
  // module's own storage, which goes when the module is unloaded.
  if (r.running.empty()) std::vector<Running>().swap(r.running);
}

bool processEnding() { return ending.load(std::memory_order_acquire); }

bool startDetached(std::function<void()> work) {
  if (processEnding()) return false;
  // Registered with the first thread, so that it runs before the destructors
  // of what was made before it; at the module's unloading (no thread runs
  // then) it finds nothing to wait for.
  static std::once_flag atExit;
  std::call_once(atExit, [] {
    waitingProcess.store(getpid());
    std::atexit(endThreadsAtExit);
  });
  collectEndedThreads();
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  void* module = nullptr;
  try {
    r.running.reserve(r.running.size() + 1);  // nothing can fail once the thread runs
    auto ended = std::make_shared<std::atomic<bool>>(false);
    module = referenceThisModule();
    std::thread thread([work = std::move(work), ended]() mutable {
      work();
      work = nullptr;  // what the work owns goes here, with the module still held
      ended->store(true, std::memory_order_release);
    });
    thread.detach();
    r.running.push_back(Running{std::move(ended), module});
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (module != nullptr) dlclose(module);
  if (r.running.empty()) std::vector<Running>().swap(r.running);
  return false;
}

}  // namespace kosound::platform
