// The checks behind kosound-check. The bank goes through the plug-in's own
// initialization on the null device (which refuses what DirectSound refuses),
// the configuration through the plug-in's own reader, and a vehicle through the
// plug-in's own lookup: one parser, one set of rules. Each job is a file of
// its own (check_parts.h); this one runs them in turn.
#include "tools/check/check.h"

#include <algorithm>

#include "tools/check/check_parts.h"
#include "tools/analysis/headroom.h"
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
  report.measures = analysis::measureBank(options.bank, loads, tables);
  if (options.vehicleGiven) checkVehicle(options, report, tables);
  if (options.headroom &&
      !analysis::measureHeadroom({options.bank, options.flight, options.quietRender}, report.measures))
    ++report.problems;
  report.warnings = static_cast<int>(report.measures.findings().size());
  return report;
}

int exitStatus(const CheckReport& report, const CheckOptions& options) {
  if (report.problems) return 1;
  if (!options.warningsFail && options.failOn.empty() && options.ignore.empty()) return 0;
  auto listed = [](const std::vector<analysis::FindingKind>& kinds, analysis::FindingKind kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  for (const analysis::SoundFinding* f : report.measures.findings())
    if ((options.failOn.empty() || listed(options.failOn, f->kind)) && !listed(options.ignore, f->kind)) return 1;
  return 0;
}

analysis::MendOptions mendOptions(const CheckOptions& options) {
  analysis::MendOptions mend;
  mend.bank = options.bank;
  mend.tool = options.tool;
  mend.waitMs = options.waitMs;
  mend.measure = [options](bool headroom) {
    CheckOptions checking = options;
    checking.vehicleGiven = false;
    checking.headroom = headroom;
    return runCheck(checking).measures;
  };
  return mend;
}

}  // namespace kosound::check
