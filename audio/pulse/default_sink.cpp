// The audio server's default sink, asked on a connection of its own (see
// the header).
#include "audio/pulse/default_sink.h"

#include <memory>

#include "audio/pulse/pulse_library.h"
#include "platform/background_thread.h"

namespace kosound {

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
namespace {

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
    const bool ready = turnUntil(
        [&] { return PA_CONTEXT_IS_GOOD(pa_.state(context_)) == 0 || pa_.state(context_) == PA_CONTEXT_READY; });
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

  // In steps, so that the process's end is seen within one: given up then.
  template <typename Done>
  bool turnUntil(Done done) {
    return turnPulseLoop<std::chrono::steady_clock>(
               pa_, loop_, std::chrono::steady_clock::now() + patience_,
               [&] { return done() || platform::processEnding(); }, kStep) &&
           !platform::processEnding();
  }

  static constexpr std::chrono::milliseconds kStep{10};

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

DefaultOutputQuestion pulseDefaultSinkQuestion(std::chrono::milliseconds patience) {
  return [patience] { return pulseDefaultSink(patience); };
}

}  // namespace kosound
