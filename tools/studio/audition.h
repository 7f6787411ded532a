// The audition: one file alone on a voice of its own, on a device of its
// own (from the same back end, so that it plays on the same output beside
// the flight), leaving the plug-in's voices and requests as they are.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "audio/device/sound_device.h"
#include "tools/studio/sound_view.h"

namespace kosound::studio {

class AuditionPlayer {
 public:
  explicit AuditionPlayer(DeviceFactory factory) : factory_(std::move(factory)) {}

  // Plays file as the audition asks (file: the slot's file, or its kept
  // original); the slider moves the rate of the voice that plays, another
  // file or another way of playing it starts it afresh.
  void play(const Audition& audition, const std::string& file);
  void stop();
  // Why the last audition did not play (a slot with no sound, no original).
  void refuse(const std::string& why) { error_ = why; }
  // What plays, for the page's state.
  nlohmann::json json();
  // The device and the voice let go.
  void release();

 private:
  DeviceFactory factory_;
  DevicePtr device_;
  BufferPtr voice_;
  std::string file_;
  std::uint32_t rate_ = 0;
  bool loop_ = false, original_ = false;
  std::string error_;
};

}  // namespace kosound::studio
