// The vehicle profile lookup: a vehicle's name to its engine override, gun
// sound and gun repeat interval.
#include "profile/vehicle_profile.h"

#include <cstring>
#include <string>

namespace kosound {

void setVehicleName(PluginState& state, const char* name) {
  if (name == nullptr) return;
  VehicleProfile& profile = state.profile;
  const std::size_t length = std::strlen(name);

  // The whole name given last is kept beside the 31-byte copy, so that a long
  // name given every frame is recognised too and a timed gun keeps its rhythm.
  if (profile.lastVehicleNameWhole.compare(name) != 0) {
    // The only allocation, made before anything changes: when memory runs
    // out, the profile stays as it was.
    std::string key(name, length);
    const VehicleProfileTables& tables = state.profileTables;

    profile.vehicleEngineType = kEngineNone;
    for (std::int32_t type = kEngineTurboprop; type <= kEngineShip; ++type) {
      if (tables.engineTypeVehicles[type].count(key)) {
        profile.vehicleEngineType = type;
        break;
      }
    }
    profile.vehicleGunType = kGunStandard;
    for (std::int32_t type = kGun2; type <= kGunCannon; ++type) {
      if (tables.gunTypeVehicles[type].count(key)) {
        profile.vehicleGunType = type;
        break;
      }
    }
    profile.gunRepeatInterval = 0;
    auto interval = tables.gunIntervalByVehicle.find(key);
    if (interval != tables.gunIntervalByVehicle.end()) {
      profile.gunRepeatInterval = static_cast<std::uint32_t>(interval->second);
      profile.lastGunTriggerTick = 0;
    }
    profile.lastVehicleNameWhole.swap(key);
  }

  const std::size_t kept = length < sizeof profile.lastVehicleName - 1 ? length : sizeof profile.lastVehicleName - 1;
  std::memset(profile.lastVehicleName, 0, sizeof profile.lastVehicleName);
  std::memcpy(profile.lastVehicleName, name, kept);
}

}  // namespace kosound
