// kosound-check's vehicle: the profile the plug-in's own lookup gives a name.
#include <algorithm>

#include "profile/vehicle_profile.h"
#include "tools/check/check_parts.h"

namespace kosound::check {

void checkVehicle(const CheckOptions& options, CheckReport& report, const VehicleProfileTables& tables) {
  PluginState state;
  state.profileTables = tables;
  setVehicleName(state, options.vehicle.c_str());
  const VehicleProfile& p = state.profile;
  const std::string& name = options.vehicle;
  auto add = [&](const std::string& text, bool problem) {
    report.vehicle.push_back({"vehicle " + name, "", text, problem, problem ? LineStatus::Ignored : LineStatus::Takes});
    if (problem) ++report.problems;
  };
  if (name.empty()) {
    add("an empty name runs no lookup: no gun sound plays until the host names a vehicle", true);
    return;
  }
  add(p.vehicleEngineType ? std::string("engine: always ") + engineName(p.vehicleEngineType) + " (" +
                                std::to_string(p.vehicleEngineType) + "), whatever the host asks"
                          : "engine: as the host asks (no override)",
      false);
  add("gun sound: " + std::to_string(p.vehicleGunType) + (p.vehicleGunType == 1 ? " (the standard gun)" : ""), false);
  add(p.gunRepeatInterval ? "gun: single shots every " + std::to_string(p.gunRepeatInterval) + " ms"
                          : "gun: loops while it fires",
      false);
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    add("the name has lower-case letters: the configuration holds upper-cased names, so it can match nothing", true);
    return;
  }
  // A name no line gives: the defaults' profile, said as such (a name
  // mistyped in the host or the configuration reads the same).
  bool named = tables.gunIntervalByVehicle.count(name) > 0;
  for (const auto& set : tables.engineTypeVehicles) named = named || set.count(name) > 0;
  for (const auto& set : tables.gunTypeVehicles) named = named || set.count(name) > 0;
  if (!named) add("no line of the configuration names " + name + ": it flies with the defaults' profile", false);
}

}  // namespace kosound::check
