/*
 * Plays one file at a time on a device that the first play() opens and later ones reuse until
 * release(). A voice is kept as long as the file and the loop mode stay the same. The fields
 * describing the sound are set once a voice exists, and json() reports them beside the voice's
 * live status.
 */
#include "tools/studio/audition.h"

#include <nlohmann/json.hpp>

#include "audio/sound_buffer_loader.h"
#include "tools/common/silenced_stdout.h"

namespace kosound::studio {

void AuditionPlayer::stop() {
  error_.clear();
  if (voice_) voice_->stop();
}

void AuditionPlayer::play(const Audition& a, const std::string& file) {
  error_.clear();
  if (!device_) {
    DevicePtr device;
    if (factory_(&device) != kOk || !device) {
      error_ = "no sound device to audition on";
      return;
    }
    device->setCooperativeLevel(nullptr, kCooperativePriority);
    device_ = std::move(device);
  }
  const bool same = voice_ && file == file_ && a.loop == loop_;
  std::uint32_t status = 0;
  // While it still sounds, the voice only changes rate and is not rewound; once stopped, it starts
  // again from the beginning below.
  if (same && voice_->getStatus(&status) == kOk && (status & kStatusPlaying)) {
    voice_->setFrequency(a.rate);
    rate_ = a.rate;
    return;
  }
  if (!same) {
    voice_.reset();
    tools::SilencedStdout quiet;  // the loader's trace lines
    voice_ = loadSoundBuffer(*device_, file.c_str());
  }
  if (!voice_) {
    error_ = file + " does not load";
    return;
  }
  file_ = file;
  original_ = a.original;
  loop_ = a.loop;
  rate_ = a.rate;
  voice_->setFrequency(a.rate);
  voice_->setCurrentPosition(0);
  voice_->play(a.loop ? kPlayLooping : 0);
}

nlohmann::json AuditionPlayer::json() {
  std::uint32_t status = 0;
  const bool playing = voice_ && voice_->getStatus(&status) == kOk && (status & kStatusPlaying);
  return {{"file", file_},      {"rate", rate_},   {"loop", loop_},
          {"playing", playing}, {"error", error_}, {"original", original_}};
}

void AuditionPlayer::release() {
  // The voice goes before the device that made it.
  voice_.reset();
  device_.reset();
}

}  // namespace kosound::studio
