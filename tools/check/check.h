// kosound-check: explains a sound bank and a configuration file the way the
// plug-in reads them, with the plug-in's own reader and loader, so that a user
// learns why a sound is silent or a configuration line does nothing.
#pragma once

#include <string>
#include <vector>

namespace kosound::check {

struct CheckOptions {
  std::string bank = ".";
  std::string config;        // default: BANK/plugin/sndTarnwick.cfg
  bool configGiven = false;
  std::string vehicle;
  bool vehicleGiven = false;
  bool json = false;
};

// One line of the report.
struct Finding {
  std::string where;    // "engine 4 (turboprop)", "plugin/sndTarnwick.cfg:3", "vehicle"
  std::string file;     // the sound file, or the configuration line's text
  std::string text;     // what it does, or why it does nothing
  bool problem = false;
  std::string status;   // bank: loaded, fallback, missing, refused; config: takes, ignored, comment, note
};

struct CheckReport {
  std::string playback;  // the back end, and what resamples a file's rate
  std::vector<Finding> bank;
  std::vector<Finding> config;
  std::vector<Finding> vehicle;
  int problems = 0;
};

CheckReport runCheck(const CheckOptions& options);
std::string formatText(const CheckReport& report);
std::string formatJson(const CheckReport& report);

// The keyword a mistyped first token most likely meant, or empty.
std::string nearestKeyword(const std::string& token);

}  // namespace kosound::check
