// The per-vehicle name tables read from the configuration file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kosound {

// Names are byte strings, upper-cased when read; std::string compares them
// byte by byte as unsigned values.
struct VehicleProfileTables {
  std::array<std::set<std::string>, 8> engineTypeVehicles;   // filled 4..7
  std::array<std::set<std::string>, 6> gunTypeVehicles;      // filled 2..5
  std::map<std::string, std::int32_t> gunIntervalByVehicle;  // milliseconds
};

}  // namespace kosound
