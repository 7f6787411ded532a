// A stream's mixer, and the one a released stream leaves for the next.
#pragma once

#include <memory>
#include <mutex>

#include "audio/openal/openal_device.h"

namespace kosound {

// A stream's mixer: OpenAL Soft's loopback device the voices play on, and
// the output stage after it.
struct Mixer {
  std::shared_ptr<OpenAlLoopback> loopback;  // the voices' mix
  std::unique_ptr<OpenAlOutputStage> stage;  // its limiter, as a render's
};

// The mixer of a released stream device, kept for the next one. Together
// its two devices hold some 17 MB (OpenAL Soft's voices and mixing buffers),
// made in the heap of the thread that opens them: opened anew at each server
// restart they left a player's memory higher after every restart, glibc
// keeping a heap for each thread. One is kept, as a recovery opens the new
// device while the old one is still there and then releases the old.
//
// An opening's thread may still run as the module is unloaded or the process
// exits: the spare's place is never destroyed, and only the mixer in it is
// closed then; one kept after that is closed by its keeper. [any thread]
class SpareMixer {
 public:
  static SpareMixer& get();
  Mixer take();
  // Kept when none is, and no voice of another stream is left in it.
  void keep(Mixer mixer);
  // Closes the one kept, and keeps none from now on (the module unloaded).
  void close();

 private:
  SpareMixer() = default;
  std::mutex mutex_;
  Mixer mixer_;
  bool closed_ = false;
};

}  // namespace kosound
