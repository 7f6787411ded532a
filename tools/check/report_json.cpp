// kosound-check's report as JSON, and a measured sound's measures.
#include <cmath>

#include "tools/check/check_parts.h"
#include "tools/common/levels.h"

namespace kosound::check {

double finite(double v) { return std::isfinite(v) ? v : tools::kSilentDbfs; }

nlohmann::ordered_json measuresOf(const SoundAnalysis& a) {
  nlohmann::ordered_json m;
  m["peakDbfs"] = finite(a.peakDbfs);
  m["silent"] = a.silent();
  m["extremeSamples"] = a.extremeSamples;
  m["flatTops"] = a.flatTops;
  m["holdFactor"] = a.holdFactor;
  if (a.holdFactor > 1) m["heldRate"] = a.heldRate;
  m["lowShare"] = a.lowShare;
  m["notNumbers"] = a.notNumbers;
  m["dcOffset"] = finite(a.dcOffset);
  m["rmsDbfs"] = finite(a.rmsDbfs);
  m["loudness"] = a.loudnessMeasured ? nlohmann::ordered_json(finite(a.loudnessLufs)) : nlohmann::ordered_json();
  m["loudnessKind"] = loudnessKindName(a);
  m["seconds"] = a.seconds;
  if (a.loops) {
    m["seamJump"] = a.seamJump;
    m["usualStep"] = a.usualStep;
    if (a.turnMeasured) {
      m["turnDbfs"] = finite(a.turnDbfs);
      m["quietDbfs"] = finite(a.quietDbfs);
      m["turnDipMs"] = a.turnDipMs;
    }
  }
  if (a.once) {
    m["headSilenceMs"] = a.headSilenceMs;
    m["firstStep"] = a.firstStep;
    m["headStep"] = a.headStep;
    m["lastStep"] = a.lastStep;
    m["endStep"] = a.endStep;
    m["endPeak"] = a.endPeak;
  }
  if (a.engine) {
    m["lowestRate"] = a.lowestRate;
    m["highestRate"] = a.highestRate;
  }
  return m;
}

namespace {

nlohmann::ordered_json findingsJson(const std::vector<Finding>& findings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Finding& f : findings)
    out.push_back({{"where", f.where}, {"subject", f.subject}, {"status", f.status}, {"problem", f.problem},
                   {"text", f.text}});
  return out;
}

}  // namespace

nlohmann::ordered_json reportJson(const CheckReport& report) {
  nlohmann::ordered_json out;
  out["playback"] = report.playback;
  out["bank"] = findingsJson(report.bank);
  out["config"] = findingsJson(report.config);
  out["vehicle"] = findingsJson(report.vehicle);
  nlohmann::ordered_json sounds = nlohmann::ordered_json::array();
  for (const SoundFinding& f : report.sounds) {
    nlohmann::ordered_json s;
    s["where"] = f.where;
    s["slots"] = f.slots;
    s["slotKeys"] = f.slotKeys;
    s["file"] = f.file;
    s["subject"] = f.file;
    s["status"] = f.warning ? "warning" : "measured";
    s["warning"] = f.warning;
    if (f.warning) {
      s["kind"] = f.kind;
      s["figures"] = f.figures;
      s["mendable"] = f.mendable;
      s["files"] = f.files.empty() && !f.file.empty() ? std::vector<std::string>{f.file} : f.files;
    }
    s["text"] = f.text;
    if (!f.warning) s["measures"] = f.measures;
    sounds.push_back(std::move(s));
  }
  out["sounds"] = std::move(sounds);
  out["loudness"] = loudnessByR128() ? "EBU R128 (libebur128)" : "RMS in dBFS (this build has no libebur128)";
  out["medianLevel"] = std::isfinite(report.medianLevel) ? nlohmann::ordered_json(report.medianLevel)
                                                         : nlohmann::ordered_json();
  out["headroom"] = report.headroom;
  out["problems"] = report.problems;
  out["warnings"] = report.warnings;
  return out;
}

// A pack's names are bytes: what is not UTF-8 is written as the replacement
// character, never refused.
std::string formatJson(const CheckReport& report) {
  return reportJson(report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kosound::check
