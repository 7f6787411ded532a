// The jobs of kosound-check's report, each a file of its own: the bank and
// what its sounds measure (check_bank.cpp), the configuration
// (check_config.cpp), a vehicle's profile (check_vehicle.cpp), the report
// in words (report_text.cpp) and as JSON (report_json.cpp); check.cpp runs
// them in turn. For the check's own files only.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/sound_bank.h"
#include "state/vehicle_profile_tables.h"
#include "tools/check/check.h"

namespace kosound::check {

// Every slot loaded through the plug-in's own initialization on the null
// device, in selector order, with why a file did not load; loads: what it
// loaded, for the bank's measures.
void checkBank(const CheckOptions& options, CheckReport& report, BankReport& loads);
// Every line of the configuration through the plug-in's own reader, and
// what it does; tables and jetAverageLength as the plug-in files them.
void checkConfig(const CheckOptions& options, CheckReport& report, VehicleProfileTables& tables,
                 std::int32_t& jetAverageLength);
// The profile the plug-in's own lookup gives options.vehicle.
void checkVehicle(const CheckOptions& options, CheckReport& report, const VehicleProfileTables& tables);

// An engine type's name ("turboprop").
const char* engineName(int type);

}  // namespace kosound::check
