// Whether the desktop's default output is still the one a device opened on.
//
// OpenAL Soft 1.19's PulseAudio back end opens its stream pinned to the sink
// that was the default when it opened (DONT_MOVE; pipewire-pulse makes it
// node.dont-reconnect): when the player picks headphones or a USB headset as
// the default mid-flight, every other program's sound moves there, and ours
// stays where it was, with nothing to say so (the device stays connected).
//
// The watch asks the audio server which sink is its default, on one
// connection of its own kept open (PulseAudio's, or PipeWire's through
// pipewire-pulse: audio/pulse/default_sink.h, which the device's maker is
// given), on a thread of its own (platform/background_thread.h):
// first as the device opens on the default, then every interval. Once the
// default is another sink, it notes it; the device then says it is no
// longer connected, and the recovering device opens the default again, with
// every sound as it was (recovering_device.h). Reading the note costs an
// atomic load. Where no server answers (no PulseAudio library, no server,
// another back end), nothing is watched.
//
// An enumeration of OpenAL Soft's outputs would show the new default too
// (ALC_ALL_DEVICES_SPECIFIER lists it first), but each one opens a new
// connection to the server: 2.6 ms of PulseAudio's time, 40 ms of
// PipeWire's (its three processes), twice a second 8 % of a core.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kosound {

class DefaultOutputWatch {
 public:
  // Asks the server for its default sink's name; empty when it cannot say
  // (no server, no answer in time). Called on the watch's thread only.
  using DefaultName = std::function<std::string()>;

  // Watches from now on a thread of its own: the default as it first
  // answers is the device's, and every interval it is asked again. None
  // where no thread starts.
  // [any thread]: the opening's that makes the device.
  static std::shared_ptr<DefaultOutputWatch> start(DefaultName defaultName, std::chrono::milliseconds interval);
  ~DefaultOutputWatch();  // stops the watch; never waits for the server. [any thread]
  DefaultOutputWatch(const DefaultOutputWatch&) = delete;
  DefaultOutputWatch& operator=(const DefaultOutputWatch&) = delete;

  // Whether the default has been seen to be another sink than the first.
  // [any thread]: an atomic load.
  bool moved() const;
  // The questions asked so far; for tests and the cost measured.
  unsigned long questions() const;

  struct State;  // shared with the thread, which may outlive the watch

 private:
  explicit DefaultOutputWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Makes the question a new device's watch asks (one connection a device);
// none where nothing is to be watched.
using DefaultOutputQuestion = std::function<DefaultOutputWatch::DefaultName()>;

}  // namespace kosound
