// libFuzzer target: any bytes as the configuration file, read twice into the
// same tables, then a lookup of every name it filed.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "playback/playback.h"
#include "profile/vehicle_configuration.h"
#include "profile/vehicle_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kosound-fuzz-config-" + std::to_string(getpid()) + ".cfg";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  kosound::PluginState state;
  kosound::ConfigReport report;
  kosound::readVehicleConfiguration(path.c_str(), state.profileTables, state.jetAverageLength, &report);
  const auto before = state.profileTables.gunIntervalByVehicle;
  kosound::readVehicleConfiguration(path.c_str(), state.profileTables, state.jetAverageLength);
  // A second read keeps the first intervals.
  if (state.profileTables.gunIntervalByVehicle != before) __builtin_trap();
  for (const kosound::ConfigLine& line : report.lines) {
    if (!line.name.empty()) kosound::setVehicleName(state, line.name.c_str());
    for (const std::string& token : line.tokens) kosound::setVehicleName(state, token.c_str());
  }
  kosound::setEngine(state, kosound::kEngineJet, 0, 0.5);
  return 0;
}
