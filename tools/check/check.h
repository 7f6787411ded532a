// kosound-check: explains a sound bank and a configuration file the way the
// plug-in reads them, with the plug-in's own reader and loader, so that a user
// learns why a sound is silent or a configuration line does nothing.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/check/sound_analysis.h"

namespace kosound::check {

struct CheckOptions {
  std::string bank = ".";
  std::string config;        // default: BANK/plugin/sndTarnwick.cfg
  bool configGiven = false;
  std::string vehicle;
  bool vehicleGiven = false;
  bool json = false;
  bool warningsFail = false;  // findings about the sounds fail too (exit status 1)
  // Only findings of these kinds fail (and then fail without warningsFail);
  // findings of the ignored kinds never do.
  std::vector<std::string> failOn, ignore;
  // The bank's headroom, from a render of a flight: this scenario or
  // recording, or the demo flight built in; none when headroom is false.
  bool headroom = true;
  std::string flight;
  bool quietRender = true;  // the plug-in's trace lines of the render silenced
  // A mend or a restore: which tool holds the bank's lock, and how long one
  // waits for another's.
  std::string tool = "kosound-check";
  int waitMs = 10000;
};

// One line of the report.
struct Finding {
  std::string where;    // "engine 4 (turboprop)", "plugin/sndTarnwick.cfg:3", "vehicle"
  std::string subject;  // the sound file, or the configuration line's text
  std::string text;     // what it does, or why it does nothing
  bool problem = false;
  std::string status;   // bank: loaded, fallback, missing, refused; config: takes, ignored, comment, note
};

// A loaded sound measured, or a finding about the sound itself (a warning,
// not a problem with loading): once a file, for every slot that plays it.
struct SoundFinding {
  std::string where;               // the slots in words: "guns 1-5", "alarm 2: warning"
  std::vector<std::string> slots;  // each slot's name: "gun 1", "alarm 2 (warning)"
  // Each slot as its table ("engine", "gun", "alarm", "oneTime") and selector.
  nlohmann::ordered_json slotKeys = nlohmann::ordered_json::array();
  std::string file;
  std::vector<std::string> files;  // a finding's files: its own, or the headroom's at the flight's peak
  std::string text;  // a finding's line names the file and its slots
  bool warning = false;
  // A finding's kind (see SoundIssue), its figures, and whether --mend mends it.
  std::string kind;
  nlohmann::ordered_json figures = nlohmann::ordered_json::object();
  bool mendable = false;
  nlohmann::ordered_json measures;  // a measured line's measures (null on a finding)
};

// A file the bank plays, in one of the ways it is played, measured: what a
// mend works from.
struct MeasuredFile {
  std::string file;
  SlotUse use = SlotUse::Loops;
  std::uint32_t intervalMs = 0;  // a gun fired in single shots at this interval
  std::vector<std::string> slots;
  nlohmann::ordered_json slotKeys = nlohmann::ordered_json::array();
  std::string where;
  WaveFormat format;  // as the file declares it
  SoundAnalysis analysis;
};

struct CheckReport {
  std::string playback;  // the back end, and what resamples a file's rate
  std::vector<Finding> bank;
  std::vector<Finding> config;
  std::vector<Finding> vehicle;
  std::vector<SoundFinding> sounds;  // each loaded sound measured, and what is wrong with it
  std::vector<MeasuredFile> measured;
  double medianLevel = 0.0;  // the bank's median level (NaN: none measured)
  // The flight's render, what its mix did past full scale (null: none made);
  // a finding about it is among the sounds, kind "headroom".
  nlohmann::ordered_json headroom;
  std::string headroomLine;  // the render in words
  int problems = 0;
  int warnings = 0;
};

CheckReport runCheck(const CheckOptions& options);
// The exit status: 1 when something does not load or take (or, asked for,
// when a sound has a finding), else 0.
int exitStatus(const CheckReport& report, const CheckOptions& options);
std::string formatText(const CheckReport& report);
std::string formatJson(const CheckReport& report);
nlohmann::ordered_json reportJson(const CheckReport& report);
// A measured sound's figures in a line, as the report gives them.
std::string measuredLine(const SoundAnalysis& analysis);

// The keyword a mistyped first token most likely meant, or empty.
std::string nearestKeyword(const std::string& token);

}  // namespace kosound::check
