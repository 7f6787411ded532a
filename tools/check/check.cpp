// The checks behind kosound-check. The bank goes through the plug-in's own
// initialization on the null device (which refuses what DirectSound refuses),
// the configuration through the plug-in's own reader, and a vehicle through the
// plug-in's own lookup: one parser, one set of rules. Each job is a file of
// its own (check_parts.h); this one runs them in turn.
#include "tools/check/check.h"

#include <algorithm>

#include "tools/check/check_parts.h"
#include "tools/check/headroom.h"
#include "tools/common/playback_line.h"

namespace kosound::check {

CheckReport runCheck(const CheckOptions& options) {
  CheckReport report;
  report.playback = tools::playbackLine();
  BankReport loads;
  checkBank(options, report, loads);
  VehicleProfileTables tables;
  std::int32_t jetAverageLength = 100;
  checkConfig(options, report, tables, jetAverageLength);
  analyseBank(options, loads, tables, report);
  if (options.vehicleGiven) checkVehicle(options, report, tables);
  checkHeadroom(options, report);
  return report;
}

int exitStatus(const CheckReport& report, const CheckOptions& options) {
  if (report.problems) return 1;
  if (!options.warningsFail && options.failOn.empty() && options.ignore.empty()) return 0;
  auto listed = [](const std::vector<std::string>& kinds, const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  for (const SoundFinding& f : report.sounds)
    if (f.warning && (options.failOn.empty() || listed(options.failOn, f.kind)) && !listed(options.ignore, f.kind))
      return 1;
  return 0;
}

}  // namespace kosound::check
