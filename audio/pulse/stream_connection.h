// One connection to the sound server, one stream on it and their main
// loop, turned by the render thread alone (stream_thread.h); closed as it
// goes, never waiting on the server. [render thread]
#pragma once

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
#include <chrono>
#include <cstddef>
#include <string>

#include "audio/pulse/pulse_library.h"
#include "audio/pulse/stream_thread.h"

namespace kosound {

class ServerStream {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ServerStream(const PulseCalls& pa) : pa_(pa) {}
  ~ServerStream();
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  // Connects by the deadline, and learns the server's name (into s) and the
  // rate its default sink plays at (0 when it does not say).
  bool connect(StreamShared& s, Clock::time_point deadline, int* rate);
  // Opens the stream on no named sink at the mixer's rate, by the deadline.
  bool open(StreamShared& s, Clock::time_point deadline);
  // Renders what the server asks for, until told to stop or the stream fails.
  void play(StreamShared& s);

 private:
  template <typename Stopped, typename Ask>
  void ask(Clock::time_point deadline, Stopped stopped, bool& done, Ask ask);
  // The server's name and version, or a plain word when it does not say in
  // time, and its default sink's rate.
  template <typename Stopped>
  void askServer(Clock::time_point deadline, Stopped stopped, std::string* name, int* rate);
  // What of the granted buffer is left unfilled, so that only the target's
  // worth, in whole requests of the server's, waits in it.
  std::size_t heldBack(const pa_buffer_attr* granted, int rate) const;
  void setAttributes(int rate);
  // Corked through a long silence (what waits in the server dropped), and
  // uncorked with the next sound.
  void cork(bool corked);

  const PulseCalls& pa_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_buffer_attr attributes_{};
  std::string name_;  // the host program's, for the mixer
  std::chrono::milliseconds target_{10};
};

}  // namespace kosound
#endif
