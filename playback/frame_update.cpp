// The per-frame update: the gate, then the gun, alarm and engine sections in
// that order. Requests are compared with what the buffers are doing now; the
// update remembers nothing but the tick of the last timed shot, and allocates
// nothing.
#include "playback/frame_sections.h"
#include "playback/playback.h"

namespace kosound {

namespace {

void updateGun(PluginState& state) {
  VehicleProfile& profile = state.profile;
  const std::uint32_t interval = profile.gunRepeatInterval;
  // The tick counter is read at most once per update, and only when a row
  // asks whether the interval has elapsed.
  bool haveNow = false;
  std::uint32_t now = 0;
  auto elapsed = [&]() {
    if (!haveNow) {
      now = state.tickClock ? state.tickClock() : 0;
      haveNow = true;
    }
    return static_cast<std::uint32_t>(now - profile.lastGunTriggerTick) >= interval;
  };

  for (int i = kGunStandard; i <= kGunCannon; ++i) {
    SoundBuffer* gun = state.gunSlots[i].get();
    if (gun == nullptr) continue;
    const std::uint32_t status = queryStatus(*gun);
    const bool playing = (status & kStatusPlaying) != 0;
    const bool looping = (status & kStatusLooping) != 0;
    if (i == state.requests.selectedGun) {
      if (playing && looping) continue;
      if (playing) {
        if (interval == 0) {
          // A timed shot still sounding when the vehicle lost its interval
          // becomes the loop from where it stands.
          gun->play(kPlayLooping);
        } else if (elapsed()) {
          gun->setCurrentPosition(0);
          profile.lastGunTriggerTick = now;
        }
      } else if (interval == 0) {
        gun->play(kPlayLooping);
      } else if (elapsed()) {
        gun->play(kPlayOnce);
        profile.lastGunTriggerTick = now;
      }
    } else if (playing && looping) {
      gun->stop();  // a single shot that sounds plays to its end
    }
  }
}

void updateAlarms(PluginState& state) {
  for (int j = kAlarmStallHorn; j <= kAlarmGearHorn; ++j) {
    SoundBuffer* alarm = state.alarmSlots[j].get();
    if (alarm == nullptr) continue;
    const bool playing = (queryStatus(*alarm) & kStatusPlaying) != 0;
    const bool selected = j == state.requests.selectedAlarm;
    if (!playing && selected) {
      if (j == kAlarmStallHorn) {
        const std::int32_t type = state.requests.engineType;
        alarm->setVolume(type == kEngineCar || type == kEngineShip ? kVolumeMin : kVolumeMax);
      }
      alarm->play(kPlayLooping);
    } else if (playing && !selected) {
      alarm->stop();
    }
  }
}

}  // namespace

void setMachineGun(PluginState& state, std::int32_t flag) {
  state.requests.selectedGun = flag != 0 ? state.profile.vehicleGunType : kGunNone;
}

void setAlarm(PluginState& state, std::int32_t id) { state.requests.selectedAlarm = id; }

void keepPlaying(PluginState& state) {
  if (!switchOn(state.masterSwitch) || !switchOn(state.environmentalSwitch)) return;
  updateGun(state);
  updateAlarms(state);
  updateEngine(state);
}

}  // namespace kosound
