// The calls of the PulseAudio library (libpulse.so.0) the Linux back end
// makes, looked up at run time, as OpenAL Soft does: the module needs no
// PulseAudio to load, and where the library is missing it plays on OpenAL
// Soft's own device. PipeWire answers them through pipewire-pulse.
#pragma once

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
#include <algorithm>
#include <chrono>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

namespace kosound {

struct PulseCalls {
  decltype(&pa_mainloop_new) mainloopNew;
  decltype(&pa_mainloop_free) mainloopFree;
  decltype(&pa_mainloop_get_api) mainloopApi;
  decltype(&pa_mainloop_prepare) prepare;
  decltype(&pa_mainloop_poll) poll;
  decltype(&pa_mainloop_dispatch) dispatch;
  decltype(&pa_context_new) contextNew;
  decltype(&pa_context_new_with_proplist) contextNewWithProplist;
  decltype(&pa_context_connect) connect;
  decltype(&pa_context_disconnect) disconnect;
  decltype(&pa_context_unref) contextUnref;
  decltype(&pa_context_get_state) state;
  decltype(&pa_context_get_server_info) serverInfo;
  decltype(&pa_context_get_sink_info_by_name) sinkInfoByName;
  decltype(&pa_operation_get_state) operationState;
  decltype(&pa_operation_cancel) cancel;
  decltype(&pa_operation_unref) operationUnref;
  decltype(&pa_proplist_new) proplistNew;
  decltype(&pa_proplist_sets) proplistSets;
  decltype(&pa_proplist_free) proplistFree;
  decltype(&pa_stream_new_with_proplist) streamNew;
  decltype(&pa_stream_connect_playback) connectPlayback;
  decltype(&pa_stream_disconnect) streamDisconnect;
  decltype(&pa_stream_unref) streamUnref;
  decltype(&pa_stream_get_state) streamState;
  decltype(&pa_stream_writable_size) writableSize;
  decltype(&pa_stream_write) write;
  decltype(&pa_stream_set_underflow_callback) setUnderflowCallback;
  decltype(&pa_stream_set_buffer_attr) setBufferAttr;
  decltype(&pa_stream_get_buffer_attr) bufferAttr;
  decltype(&pa_stream_get_index) streamIndex;
  decltype(&pa_stream_cork) cork;
  decltype(&pa_stream_flush) flush;

  // The library, once for the process, or none where it is not there (never
  // let go: a connection of it may still be on its way out on a thread).
  // [any thread]
  static const PulseCalls* get();
};

// Turns a main loop until done() says so, never longer than the time given
// (false then, or when the loop fails), and done() asked at least every step.
// On the thread that owns the loop alone (the render thread, the watch's).
template <typename Clock, typename Done>
bool turnPulseLoop(const PulseCalls& pa, pa_mainloop* loop, typename Clock::time_point deadline, Done done,
                   std::chrono::microseconds step = std::chrono::hours(1)) {
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const auto wait = std::min(left, step);
    if (pa.prepare(loop, static_cast<int>(wait.count())) < 0 || pa.poll(loop) < 0 || pa.dispatch(loop) < 0)
      return false;
  }
  return true;
}

}  // namespace kosound
#endif
