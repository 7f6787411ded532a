// kosound-check: explains a sound bank and a configuration file the way the
// plug-in reads them, with the plug-in's own reader and loader, so that a user
// learns why a sound is silent or a configuration line does nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/analysis/bank_measures.h"
#include "tools/analysis/mend.h"

namespace kosound::check {

struct CheckOptions {
  std::string bank = ".";
  std::string config;  // default: BANK/plugin/sndTarnwick.cfg
  bool configGiven = false;
  std::string vehicle;
  bool vehicleGiven = false;
  bool json = false;
  bool warningsFail = false;  // findings about the sounds fail too (exit status 1)
  // Only findings of these kinds fail (and then fail without warningsFail);
  // findings of the ignored kinds never do.
  std::vector<analysis::FindingKind> failOn, ignore;
  // The bank's headroom, from a render of a flight: this scenario or
  // recording, or the demo flight built in; none when headroom is false.
  bool headroom = true;
  std::string flight;
  bool quietRender = true;  // the plug-in's trace lines of the render silenced
  // A mend or a restore: which tool holds the bank's lock, and how long one
  // waits for another's.
  std::string tool = "kosound-check";
  int waitMs = 10000;
  // What the plug-in loaded of the bank, where a host of the tool's own has
  // loaded it already (the studio's): the check loads it no second time.
  std::shared_ptr<const BankReport> loaded;
};

// What a line of the report says of its subject: a slot's file (loaded, a
// fallback plays, missing, refused), a configuration line or the vehicle's
// lookup (takes, ignored, a comment, a note).
enum class LineStatus { Loaded, Fallback, Missing, Refused, Takes, Ignored, Comment, Note };
// Its name in the JSON: "loaded", "fallback", "missing", "refused", "takes",
// "ignored", "comment", "note".
const char* statusName(LineStatus status);

// One line of the report.
struct Finding {
  std::string where;    // "engine 4 (turboprop)", "plugin/sndTarnwick.cfg:3", "vehicle"
  std::string subject;  // the sound file, or the configuration line's text
  std::string text;     // what it does, or why it does nothing
  bool problem = false;
  LineStatus status = LineStatus::Takes;
};

struct CheckReport {
  std::string playback;  // the back end, and what resamples a file's rate
  std::vector<Finding> bank;
  std::vector<Finding> config;
  std::vector<Finding> vehicle;
  // Each loaded sound measured and what is wrong with it; the flight's mix.
  analysis::BankMeasures measures;
  int problems = 0;
  int warnings = 0;  // findings about the sounds and the mix
};

CheckReport runCheck(const CheckOptions& options);
// The exit status: 1 when something does not load or take (or, asked for,
// when a sound has a finding), else 0.
int exitStatus(const CheckReport& report, const CheckOptions& options);
std::string formatText(const CheckReport& report);
std::string formatJson(const CheckReport& report);
nlohmann::ordered_json reportJson(const CheckReport& report);
// What a mend of the bank works from: the bank measured as this check
// measures it, with options' bank, configuration and flight.
analysis::MendOptions mendOptions(const CheckOptions& options);

// The keyword a mistyped first token most likely meant, or empty.
std::string nearestKeyword(const std::string& token);

}  // namespace kosound::check
