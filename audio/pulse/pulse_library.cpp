// The PulseAudio library's calls, looked up once (see the header).
#include "audio/pulse/pulse_library.h"

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
#include <dlfcn.h>

#include <type_traits>

namespace kosound {

// Fills one process-wide table of function pointers from the shared library on the first call and
// hands every caller the same address. The static's initialiser runs once even when threads race
// here, and its result is kept either way: after a null, later calls return null without trying
// again.
const PulseCalls* PulseCalls::get() {
  static const PulseCalls* const calls = []() -> const PulseCalls* {
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // Static, so that the address returned below outlives the lambda.
    static PulseCalls c{};
    bool all = true;
    auto find = [&](auto& slot, const char* name) {
      // The cast takes its type from the field, and the compiler cannot check it against the
      // string: each name below must be the function that the field's decltype names in the
      // header.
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
    find(c.contextNewWithProplist, "pa_context_new_with_proplist");
    find(c.connect, "pa_context_connect");
    find(c.disconnect, "pa_context_disconnect");
    find(c.contextUnref, "pa_context_unref");
    find(c.state, "pa_context_get_state");
    find(c.serverInfo, "pa_context_get_server_info");
    find(c.sinkInfoByName, "pa_context_get_sink_info_by_name");
    find(c.operationState, "pa_operation_get_state");
    find(c.cancel, "pa_operation_cancel");
    find(c.operationUnref, "pa_operation_unref");
    find(c.proplistNew, "pa_proplist_new");
    find(c.proplistSets, "pa_proplist_sets");
    find(c.proplistFree, "pa_proplist_free");
    // The variant taking a property list, despite the shorter field name; contextNew above is the
    // plain one.
    find(c.streamNew, "pa_stream_new_with_proplist");
    find(c.connectPlayback, "pa_stream_connect_playback");
    find(c.streamDisconnect, "pa_stream_disconnect");
    find(c.streamUnref, "pa_stream_unref");
    find(c.streamState, "pa_stream_get_state");
    find(c.writableSize, "pa_stream_writable_size");
    find(c.write, "pa_stream_write");
    find(c.setUnderflowCallback, "pa_stream_set_underflow_callback");
    find(c.setBufferAttr, "pa_stream_set_buffer_attr");
    find(c.bufferAttr, "pa_stream_get_buffer_attr");
    find(c.streamIndex, "pa_stream_get_index");
    find(c.cork, "pa_stream_cork");
    find(c.flush, "pa_stream_flush");
    // One missing symbol, even one a caller never uses, gives null for the whole table, so a
    // non-null result needs no check per field.
    return all ? &c : nullptr;
  }();
  return calls;
}

}  // namespace kosound
#endif
