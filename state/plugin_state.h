// The one process-wide state of the plug-in: switches, the device, the sound
// tables, the host's requests and the current vehicle's profile, plus the two
// services a state is built with (how to create the device, and the tick clock).
// Tests and the replay tool build their own PluginState around a recording
// device or the OpenAL loopback renderer and a manual clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/device/sound_device.h"
#include "state/power_history.h"
#include "state/vehicle_profile_tables.h"

namespace kosound {

enum EngineType : std::int32_t {
  kEngineNone = 0,
  kEngineJet = 1,
  kEngineAfterburner = 2,
  kEnginePropeller = 3,
  kEngineTurboprop = 4,
  kEngineHelicopter = 5,
  kEngineCar = 6,
  kEngineShip = 7,
};

enum GunType : std::int32_t { kGunNone = 0, kGunStandard = 1, kGun2, kGun3, kGunWw2, kGunCannon };

enum AlarmId : std::int32_t { kAlarmNone = 0, kAlarmStallHorn = 1, kAlarmWarning, kAlarmGearHorn };

enum OneTimeId : std::int32_t {
  kOneTimeDamage = 1,
  kOneTimeMissile,
  kOneTimeBang,
  kOneTimeBlast,
  kOneTimeTouchdown,
  kOneTimeHit,
  kOneTimeBlast2,
  kOneTimeGearRetracting,
  kOneTimeGearExtending,
  kOneTimeBombsAway,
  kOneTimeRocket,
  kOneTimeFlapsUp,
  kOneTimeFlapsDown,
  kOneTimeBlast3,
  kOneTimeBlast4,
  kOneTimeBlast5,
};

constexpr int kEngineSlotCount = 8;
constexpr int kGunSlotCount = 6;
constexpr int kAlarmSlotCount = 4;
constexpr int kOneTimePoolCount = 17;

// An owned device buffer, or empty.
using SoundSlot = BufferPtr;
// The voices of one one-time sound: the master first, then (blasts 3 to 5) a
// second entry from "sound/blast.wav", then duplicates of the master.
using VoicePool = std::vector<SoundSlot>;

struct RequestState {
  std::int32_t engineType = kEngineNone;
  double enginePower = 0.0;
  PowerHistory jetPowerHistory;
  std::int32_t selectedGun = kGunNone;
  std::int32_t selectedAlarm = kAlarmNone;
};

struct VehicleProfile {
  char lastVehicleName[32] = {};  // the name given last, cut to 31 bytes
  // The whole name given last, so that a name of 32 bytes or more is still
  // recognised when it is given again.
  std::string lastVehicleNameWhole;
  std::int32_t vehicleEngineType = kEngineNone;
  std::int32_t vehicleGunType = kGunNone;
  std::uint32_t gunRepeatInterval = 0;   // milliseconds; 0 loops
  std::uint32_t lastGunTriggerTick = 0;  // tick counter, milliseconds
};

// The classic linear congruential rand: the same sequence of 0..32767 on every
// platform, starting from seed 1 as an unseeded rand does.
struct RandomGenerator {
  std::uint32_t state = 1;
  int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

struct PluginState {
  std::int32_t masterSwitch = 1;
  std::int32_t environmentalSwitch = 1;
  std::int32_t oneTimeSwitch = 1;
  std::int32_t jetAverageLength = 100;

  // Declared before the slots so that buffers are released before the device.
  DevicePtr device;

  std::array<SoundSlot, kEngineSlotCount> engineSlots;
  std::array<std::uint32_t, kEngineSlotCount> engineBaseFrequency{};
  std::array<SoundSlot, kGunSlotCount> gunSlots;
  std::array<SoundSlot, kAlarmSlotCount> alarmSlots;
  std::array<VoicePool, kOneTimePoolCount> oneTimePools;

  RequestState requests;
  VehicleProfile profile;
  VehicleProfileTables profileTables;
  RandomGenerator random;

  DeviceFactory createDevice;
  TickClock tickClock;

  PluginState() = default;
  PluginState(DeviceFactory factory, TickClock clock) : createDevice(std::move(factory)), tickClock(std::move(clock)) {}
  ~PluginState() = default;
  PluginState(const PluginState&) = delete;
  PluginState& operator=(const PluginState&) = delete;
};

// Any value but 1 counts as off.
inline bool switchOn(std::int32_t value) { return value == 1; }

// The host's requests as a fresh initialization, stop-all and terminate leave
// them; the jet history is not a request and stays.
inline void clearRequests(RequestState& requests) {
  requests.enginePower = 0.0;
  requests.engineType = kEngineNone;
  requests.selectedGun = kGunNone;
  requests.selectedAlarm = kAlarmNone;
}

}  // namespace kosound
