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
#include "profile/vehicle_profile_tables.h"
#include "tools/check/check.h"

namespace kosound::check {

// Every slot loaded through the plug-in's own initialization on the null
// device, in selector order, with why a file did not load; loads: what it
// loaded, for analyseBank.
void checkBank(const CheckOptions& options, CheckReport& report, BankReport& loads);
// Every sound that loaded, measured for each way it is played (a gun at the
// interval the configuration's tables give it), and its findings.
void analyseBank(const CheckOptions& options, const BankReport& bank, const VehicleProfileTables& tables,
                 CheckReport& report);
// Every line of the configuration through the plug-in's own reader, and
// what it does; tables and jetAverageLength as the plug-in files them.
void checkConfig(const CheckOptions& options, CheckReport& report, VehicleProfileTables& tables,
                 std::int32_t& jetAverageLength);
// The profile the plug-in's own lookup gives options.vehicle.
void checkVehicle(const CheckOptions& options, CheckReport& report, const VehicleProfileTables& tables);

// A measured sound's measures, as the JSON gives them.
nlohmann::ordered_json measuresOf(const SoundAnalysis& a);
// A JSON number, finite: a measure of a silent sound is kSilentDbfs.
double finite(double v);
// An engine type's name ("turboprop").
const char* engineName(int type);

}  // namespace kosound::check
