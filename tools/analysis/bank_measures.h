// A bank measured: every file it plays, once for each way it plays it, what
// is wrong with each, and what a flight's mix does through it. What
// kosound-check reports and what a mend works from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/sound_bank.h"
#include "state/vehicle_profile_tables.h"
#include "tools/analysis/finding_kind.h"
#include "tools/analysis/sound_analysis.h"
#include "tools/common/slot.h"

namespace kosound::analysis {

// A finding about a sound (the file and the slots that play it), or about
// the bank's mix (kind Headroom: the slots sounding at the flight's peak).
struct SoundFinding {
  FindingKind kind = FindingKind::Loudness;
  std::string file;                // empty for the mix
  std::vector<std::string> files;  // its own file, or the mix's at the flight's peak
  std::string where;               // the slots in words: "guns 1-5", "alarm 2: warning"; "headroom"
  std::vector<tools::Slot> slots;
  std::vector<std::string> slotNames;  // each slot's name: "gun 1", "engine jet (sound/engine.wav)"
  std::string text;                    // names the file and its slots
  nlohmann::ordered_json figures = nlohmann::ordered_json::object();
  bool mendable = false;
  // What the file's last mend left of this kind (the file is what that mend
  // wrote): not mendable again.
  bool leftByMend = false;
};

// A file the bank plays, in one of the ways it is played, measured, with
// the findings said of it here (a finding two ways share is said once, at
// the first).
struct MeasuredFile {
  std::string file;
  SlotUse use = SlotUse::Loops;
  std::uint32_t intervalMs = 0;  // a gun fired in single shots at this interval
  std::vector<tools::Slot> slots;
  std::string where;  // the slots in words
  WaveFormat format;  // as the file declares it
  SoundAnalysis analysis;
  std::vector<SoundFinding> findings;
};

struct BankMeasures {
  std::vector<MeasuredFile> measured;
  double medianLevel = 0.0;  // the bank's median level (NaN: none measured)
  // The flight's render, what its mix did past full scale (null: none made),
  // in words, and its finding when the mix went past full scale.
  nlohmann::ordered_json headroom;
  std::string headroomLine;
  std::vector<SoundFinding> mix;

  // Every finding, in the order the report says them: each file's after its
  // measures, the mix's last.
  std::vector<const SoundFinding*> findings() const;
  // Whether the file is one the bank plays.
  bool plays(const std::string& file) const;
};

// The interval a gun's shots come at, where they come so for every vehicle
// the configuration gives that gun, else 0: it loops.
std::uint32_t gunInterval(const VehicleProfileTables& tables, int gun);

// Every sound that loaded (bank: the loads of the plug-in's own
// initialization; bankDir: where its sound/ is), measured as the bank plays
// it, with its findings against the bank's median level.
BankMeasures measureBank(const std::string& bankDir, const BankReport& bank, const VehicleProfileTables& tables);

// A measured sound's figures in a line, as the reports give them.
std::string measuredLine(const SoundAnalysis& analysis);
// A measured sound's measures, as the JSON gives them.
nlohmann::ordered_json measuresOf(const SoundAnalysis& a);
// A JSON number, finite: a measure of a silent sound is kSilentDbfs.
double finite(double v);

}  // namespace kosound::analysis
