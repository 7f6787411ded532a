// The engine sound: the request half (type and power, the jet moving average,
// the fixed afterburner power, the vehicle override) and the engine section of
// the update (pitch and volume from power, the jet/afterburner cross-fade, the
// fade-out or stop of what a change of type left behind).
#include <cmath>

#include "playback/frame_sections.h"
#include "playback/playback.h"
#include "state/numeric.h"

namespace kosound {

namespace {

constexpr double kMinimumAmplitude = 0.00001;  // -10000, silence
constexpr std::int32_t kFadeStep = 10;         // 0.1 dB per update
constexpr std::int32_t kFadeFloor = -2000;     // stopped below this

SoundBuffer* companionOf(PluginState& state, std::int32_t type) {
  if (type == kEngineJet) return state.engineSlots[kEngineAfterburner].get();
  if (type == kEngineAfterburner) return state.engineSlots[kEngineJet].get();
  return nullptr;
}

}  // namespace

void setEngine(PluginState& state, std::int32_t type, std::int32_t /*unused*/, double power) {
  RequestState& requests = state.requests;
  // A power that is no number (NaN, an infinity: a host's physics gone
  // wrong) has no frequency or volume to become: the call changes nothing
  // the device hears, and stays out of the jet's average. The afterburner
  // plays at its fixed power whatever it is given.
  if (!std::isfinite(power) && (type != kEngineAfterburner || state.profile.vehicleEngineType != kEngineNone)) return;
  if (state.profile.vehicleEngineType != kEngineNone) {
    requests.engineType = state.profile.vehicleEngineType;
    requests.enginePower = power;
    return;
  }
  if (type == kEngineJet) {
    PowerHistory& history = requests.jetPowerHistory;
    // The configured length compares as unsigned; the history is bounded all
    // the same, so a negative length cannot grow it without end.
    const std::uint32_t length = static_cast<std::uint32_t>(state.jetAverageLength);
    bool removed = false;
    if (history.size() >= PowerHistory::kMaxValues) {
      history.removeOldest();
      removed = true;
    }
    history.append(power);
    if (!removed && history.size() > length) history.removeOldest();
    requests.enginePower = history.empty() ? power : history.mean();
  } else if (type == kEngineAfterburner) {
    requests.enginePower = 1.0;
  } else {
    requests.enginePower = power;
  }
  requests.engineType = type;
}

void updateEngine(PluginState& state) {
  const std::int32_t type = state.requests.engineType;
  if (type == kEngineNone) return;
  const double power = state.requests.enginePower;

  SoundBuffer* current = nullptr;
  if (type >= kEngineJet && type <= kEngineShip) current = state.engineSlots[type].get();

  if (current != nullptr) {
    if ((queryStatus(*current) & kStatusPlaying) == 0) current->play(kPlayLooping);

    const double base = static_cast<double>(state.engineBaseFrequency[type]);
    const double frequency = ((power + 1.0) * base) * 0.5;
    current->setFrequency(static_cast<std::uint32_t>(truncateToInt32(frequency)));

    double volume = (power - 1.0) * 400.0;
    SoundBuffer* companion = companionOf(state, type);
    if (companion != nullptr && (queryStatus(*companion) & kStatusPlaying) != 0) {
      std::int32_t companionVolume = kVolumeMin;  // unreadable counts as silent
      if (companion->getVolume(&companionVolume) != kOk) companionVolume = kVolumeMin;
      const double a = std::pow(10.0, (power - 1.0) * 0.2) - std::pow(10.0, companionVolume * 0.0005);
      // An amplitude at the floor is silence by definition: -10000 exactly,
      // not whatever a library's log10 of 0.00001 rounds to.
      volume = a > kMinimumAmplitude ? 2000.0 * std::log10(a) : static_cast<double>(kVolumeMin);
    }
    current->setVolume(truncateToInt32(volume));
  }

  for (int k = kEngineJet; k <= kEngineShip; ++k) {
    SoundBuffer* buffer = state.engineSlots[k].get();
    if (buffer == nullptr || buffer == current) continue;
    if ((queryStatus(*buffer) & kStatusPlaying) == 0) continue;
    if (k == kEngineJet || k == kEngineAfterburner) {
      std::int32_t volume = 0;
      if (buffer->getVolume(&volume) != kOk) continue;  // tried again next update
      volume -= kFadeStep;
      if (volume < kFadeFloor)
        buffer->stop();
      else
        buffer->setVolume(volume);
    } else {
      buffer->stop();
    }
  }
}

}  // namespace kosound
