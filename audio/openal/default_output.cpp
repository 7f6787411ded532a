// The default output's watch (see the header).
#include "audio/openal/default_output.h"

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "platform/background_thread.h"

namespace kosound {

struct DefaultOutputWatch::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;  // guarded by mutex
  std::atomic<bool> moved{false};
  std::atomic<unsigned long> questions{0};
};

std::shared_ptr<DefaultOutputWatch> DefaultOutputWatch::start(DefaultName defaultName,
                                                              std::chrono::milliseconds interval) {
  if (!defaultName) return nullptr;
  auto state = std::make_shared<State>();
  const bool started = platform::startDetached([state, defaultName = std::move(defaultName), interval] {
    auto stopped = [&](std::chrono::milliseconds wait) {
      std::unique_lock<std::mutex> lock(state->mutex);
      return state->wake.wait_for(lock, wait, [&] { return state->stop; });
    };
    auto ask = [&] {
      state->questions.fetch_add(1, std::memory_order_relaxed);
      return defaultName();
    };
    // The default the device opened on; no answer: nothing to watch.
    const std::string ours = ask();
    if (ours.empty()) return;
    while (!stopped(interval)) {
      const std::string now = ask();
      if (!now.empty() && now != ours) {
        // The device is replaced by one on the default: this watch is done.
        state->moved.store(true, std::memory_order_release);
        return;
      }
    }
  });
  if (!started) return nullptr;
  return std::shared_ptr<DefaultOutputWatch>(new DefaultOutputWatch(std::move(state)));
}

DefaultOutputWatch::~DefaultOutputWatch() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
}

bool DefaultOutputWatch::moved() const { return state_->moved.load(std::memory_order_acquire); }

unsigned long DefaultOutputWatch::questions() const { return state_->questions.load(std::memory_order_relaxed); }

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
namespace {

// The few calls of the PulseAudio library the watch makes, looked up at run
// time, as OpenAL Soft does: the module needs no PulseAudio to load.
struct PulseCalls {
  decltype(&pa_mainloop_new) mainloopNew;
  decltype(&pa_mainloop_free) mainloopFree;
  decltype(&pa_mainloop_get_api) mainloopApi;
  decltype(&pa_mainloop_prepare) prepare;
  decltype(&pa_mainloop_poll) poll;
  decltype(&pa_mainloop_dispatch) dispatch;
  decltype(&pa_context_new) contextNew;
  decltype(&pa_context_connect) connect;
  decltype(&pa_context_disconnect) disconnect;
  decltype(&pa_context_unref) contextUnref;
  decltype(&pa_context_get_state) state;
  decltype(&pa_context_get_server_info) serverInfo;
  decltype(&pa_operation_get_state) operationState;
  decltype(&pa_operation_cancel) cancel;
  decltype(&pa_operation_unref) operationUnref;

  // The library, once for the process (never let go: a connection of it may
  // still be on its way out on a watch's thread).
  static const PulseCalls* get() {
    static const PulseCalls* const calls = [] () -> const PulseCalls* {
      void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return nullptr;
      static PulseCalls c{};
      bool all = true;
      auto find = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        all = all && slot != nullptr;
      };
      find(c.mainloopNew, "pa_mainloop_new");
      find(c.mainloopFree, "pa_mainloop_free");
      find(c.mainloopApi, "pa_mainloop_get_api");
      find(c.prepare, "pa_mainloop_prepare");
      find(c.poll, "pa_mainloop_poll");
      find(c.dispatch, "pa_mainloop_dispatch");
      find(c.contextNew, "pa_context_new");
      find(c.connect, "pa_context_connect");
      find(c.disconnect, "pa_context_disconnect");
      find(c.contextUnref, "pa_context_unref");
      find(c.state, "pa_context_get_state");
      find(c.serverInfo, "pa_context_get_server_info");
      find(c.operationState, "pa_operation_get_state");
      find(c.cancel, "pa_operation_cancel");
      find(c.operationUnref, "pa_operation_unref");
      return all ? &c : nullptr;
    }();
    return calls;
  }
};

// One connection to the server, on a main loop the watch's thread turns
// itself, a step at a time and never longer than the patience allows.
class PulseConnection {
 public:
  PulseConnection(const PulseCalls& pa, std::chrono::milliseconds patience) : pa_(pa), patience_(patience) {}
  ~PulseConnection() { close(); }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  std::string defaultSink() {
    if (context_ == nullptr && !open()) return {};
    std::string name;
    pa_operation* asking = pa_.serverInfo(
        context_,
        [](pa_context*, const pa_server_info* info, void* into) {
          if (info != nullptr && info->default_sink_name != nullptr)
            *static_cast<std::string*>(into) = info->default_sink_name;
        },
        &name);
    if (asking == nullptr) {
      close();
      return {};
    }
    const bool answered = turnUntil([&] { return pa_.operationState(asking) != PA_OPERATION_RUNNING; });
    if (!answered) pa_.cancel(asking);
    pa_.operationUnref(asking);
    if (!answered) {
      close();  // a server that does not answer is asked afresh next time
      return {};
    }
    return name;
  }

 private:
  bool open() {
    loop_ = pa_.mainloopNew();
    if (loop_ == nullptr) return false;
    context_ = pa_.contextNew(pa_.mainloopApi(loop_), "KoSound (which output is the default)");
    if (context_ == nullptr || pa_.connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      close();
      return false;
    }
    const bool ready = turnUntil([&] { return PA_CONTEXT_IS_GOOD(pa_.state(context_)) == 0 ||
                                              pa_.state(context_) == PA_CONTEXT_READY; });
    if (!ready || pa_.state(context_) != PA_CONTEXT_READY) {
      close();
      return false;
    }
    return true;
  }

  void close() {
    if (context_ != nullptr) {
      pa_.disconnect(context_);
      pa_.contextUnref(context_);
      context_ = nullptr;
    }
    if (loop_ != nullptr) {
      pa_.mainloopFree(loop_);
      loop_ = nullptr;
    }
  }

  template <typename Done>
  bool turnUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pa_.prepare(loop_, static_cast<int>(left.count())) < 0 || pa_.poll(loop_) < 0 || pa_.dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  const PulseCalls& pa_;
  std::chrono::milliseconds patience_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace

DefaultOutputWatch::DefaultName pulseDefaultSink(std::chrono::milliseconds patience) {
  const PulseCalls* pa = PulseCalls::get();
  if (pa == nullptr) return nullptr;
  auto connection = std::make_shared<PulseConnection>(*pa, patience);
  return [connection] { return connection->defaultSink(); };
}
#else
// Built without PulseAudio's headers (libpulse-dev): nothing is watched.
DefaultOutputWatch::DefaultName pulseDefaultSink(std::chrono::milliseconds) { return nullptr; }
#endif

}  // namespace kosound
