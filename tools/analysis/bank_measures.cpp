#include "tools/analysis/bank_measures.h"
#include "tools/analysis/bank_files.h"
#include "tools/analysis/kept_originals.h"
#include "tools/common/sha256.h"

#include <map>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "tools/common/levels.h"

namespace kosound::analysis {

namespace {

namespace fs = std::filesystem;

SlotUse useOf(BankTable table) {
  switch (table) {
    case BankTable::Engine: return SlotUse::LoopsAsEngine;
    case BankTable::OneTime: return SlotUse::Once;
    case BankTable::Gun: return SlotUse::LoopsAsGun;  // for every vehicle without an interval
    default: return SlotUse::Loops;                   // alarms loop
  }
}

}  // namespace

std::vector<const SoundFinding*> BankMeasures::findings() const {
  std::vector<const SoundFinding*> out;
  for (const MeasuredFile& m : measured)
    for (const SoundFinding& f : m.findings) out.push_back(&f);
  for (const SoundFinding& f : mix) out.push_back(&f);
  return out;
}

bool BankMeasures::plays(const std::string& file) const {
  return std::any_of(measured.begin(), measured.end(), [&](const MeasuredFile& m) { return m.file == file; });
}

// The interval a gun's shots come at, where they come so for every vehicle
// the configuration gives that gun (the first such vehicle's, by name), else
// 0: it loops. The standard gun loops for every vehicle not configured.
std::uint32_t gunInterval(const VehicleProfileTables& tables, int gun) {
  if (gun < 2 || gun >= static_cast<int>(tables.gunTypeVehicles.size())) return 0;
  const std::set<std::string>& vehicles = tables.gunTypeVehicles[static_cast<std::size_t>(gun)];
  std::uint32_t first = 0;
  for (const std::string& name : vehicles) {
    const auto interval = tables.gunIntervalByVehicle.find(name);
    // An interval of a minute or more is a gun that fires once.
    if (interval == tables.gunIntervalByVehicle.end() || interval->second <= 0 || interval->second >= 60000) return 0;
    if (first == 0) first = static_cast<std::uint32_t>(interval->second);
  }
  return first;
}

// Every sound that loaded (its own file, or the fallback that plays in its
// place), read again with the plug-in's reader, measured once for each way
// it is played, however many slots it fills (a fallback stands in five):
// one file's samples in memory at a time. Then what is wrong with each, once
// a file, naming every slot that plays it; the bank's spread against its
// median level.
BankMeasures measureBank(const std::string& bankDir, const BankReport& bank, const VehicleProfileTables& tables) {
  struct Group {
    std::string file;
    SlotUse use;
    std::uint32_t intervalMs = 0;
    std::vector<tools::Slot> slots;
  };
  std::vector<Group> groups;
  for (const BankLoad& load : bank.loads) {
    if (!load.loaded) continue;
    // A fallback is listed under the slot it stands in.
    const tools::Slot slot{load.table, load.index, load.entry};
    const SlotUse use = useOf(load.table);
    const std::uint32_t interval = load.table == BankTable::Gun ? gunInterval(tables, load.index) : 0;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.file == load.file && g.use == use && g.intervalMs == interval;
    });
    if (group == groups.end()) group = groups.insert(groups.end(), {load.file, use, interval, {}});
    if (std::find(group->slots.begin(), group->slots.end(), slot) == group->slots.end()) group->slots.push_back(slot);
  }
  BankMeasures out;
  for (const Group& g : groups) {
    WaveData wave;
    if (!wave.readWaveFile((fs::path(bankDir) / g.file).string().c_str())) continue;
    const WaveFormat format = wave.format();
    MeasuredFile m;
    m.file = g.file;
    m.use = g.use;
    m.slots = g.slots;
    m.where = tools::slotsInWords(g.slots);
    m.format = format;
    m.intervalMs = g.intervalMs;
    m.analysis =
        analyseSound(format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength), g.use, g.intervalMs);
    out.measured.push_back(std::move(m));
  }
  std::vector<double> levels;
  for (const MeasuredFile& m : out.measured)
    if (!tools::silentLevel(m.analysis.level())) levels.push_back(m.analysis.level());
  out.medianLevel = std::nan("");
  if (!levels.empty()) {
    std::sort(levels.begin(), levels.end());
    out.medianLevel = levels.size() % 2 ? levels[levels.size() / 2]
                                        : (levels[levels.size() / 2 - 1] + levels[levels.size() / 2]) / 2.0;
  }
  // A file played two ways (a loop and a one-time sound) is measured for
  // each, but a finding both ways share (its DC, its loudness) is said once.
  std::set<std::pair<std::string, FindingKind>> said;
  // A file that is what its last mend wrote: the kinds that mend mended are
  // not offered again (a second cross-fade, trim or gain cuts more of the
  // recording, and what the first one left it would leave again).
  const std::map<std::string, LastMend> last = lastMends(bankDir);
  std::map<std::string, std::vector<std::string>> leftKinds;
  for (const MeasuredFile& m : out.measured) {
    const auto it = last.find(m.file.substr(m.file.find('/') + 1));
    if (it == last.end() || leftKinds.count(m.file)) continue;
    // Read as a mend reads it: a regular file only, never waited on (a FIFO
    // put there since it loaded), bounded in size.
    std::string why;
    const platform::HeldFolder sound = platform::HeldFolder::open(bankDir, why).child("sound", false, why);
    std::vector<std::uint8_t> bytes;
    platform::FileIdentity id;
    if (!sound.read(it->first, kSoundFileBytesMax, bytes, id, why) ||
        tools::sha256Hex(bytes.data(), bytes.size()) != it->second.sha256)
      continue;
    leftKinds[m.file] = it->second.kinds;
  }
  for (MeasuredFile& m : out.measured) {
    for (const SoundIssue& issue : soundIssues(m.analysis, out.medianLevel)) {
      if (!said.insert({m.file, issue.kind}).second) continue;
      SoundFinding w;
      w.kind = issue.kind;
      w.file = m.file;
      w.files = {m.file};
      w.where = m.where;
      w.slots = m.slots;
      for (const tools::Slot& s : m.slots) w.slotNames.push_back(tools::slotName(s));
      w.text = m.file + " (" + m.where + "): " + issue.text;
      for (const auto& [name, value] : issue.figures) w.figures[name] = finite(value);
      w.mendable = issue.mendable;
      const auto left = leftKinds.find(m.file);
      if (w.mendable && left != leftKinds.end() &&
          std::find(left->second.begin(), left->second.end(), kindName(issue.kind)) != left->second.end()) {
        w.mendable = false;
        w.leftByMend = true;
        w.text +=
            "; this is what its last mend left: not mended again (kosound-check --restore puts its original back)";
      }
      m.findings.push_back(std::move(w));
    }
  }
  return out;
}

double finite(double v) { return std::isfinite(v) ? v : tools::kSilentDbfs; }

nlohmann::ordered_json measuresOf(const SoundAnalysis& a) {
  nlohmann::ordered_json m;
  m["peakDbfs"] = finite(a.peakDbfs);
  m["silent"] = a.silent();
  m["extremeSamples"] = a.extremeSamples;
  m["flatTops"] = a.flatTops;
  m["peakSamples"] = a.peakSamples;
  m["stepBits"] = a.stepBits;
  m["peakSteps"] = a.peakSteps;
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

std::string measuredLine(const SoundAnalysis& a) {
  std::string line;
  char text[400];
  if (a.silent()) {
    std::snprintf(text, sizeof text, "silent (every sample 0), %llu at full scale",
                  static_cast<unsigned long long>(a.extremeSamples));
    line = text;
  } else {
    const std::string kind = a.loudnessMeasured ? "LUFS " + loudnessMethodWords(a)
                             : loudnessByR128() ? "dBFS RMS (no loudness below 8000 Hz)"
                                                : "dBFS RMS";
    std::snprintf(text, sizeof text, "peak %.1f dBFS, %llu at full scale, DC %+.3f, ", a.peakDbfs,
                  static_cast<unsigned long long>(a.extremeSamples), a.dcOffset);
    line = text;
    if (!tools::silentLevel(a.level()))
      std::snprintf(text, sizeof text, "%.1f %s", a.level(), kind.c_str());
    else
      std::snprintf(text, sizeof text, "too quiet for a loudness");
    line += text;
  }
  if (a.notNumbers > 0) line += "; " + std::to_string(a.notNumbers) + " samples no numbers";
  if (a.flatTops > 0) line += "; " + std::to_string(a.flatTops) + (a.flatTops == 1 ? " flat top" : " flat tops");
  if (a.peakSamples > 0) line += "; " + std::to_string(a.peakSamples) + " samples cut off at its peak";
  // A 16-bit file whose samples move in steps of 16 or more was made at
  // 12 bits or fewer (an 8-bit recording stored as 16: steps of 256).
  if (a.storedBits == 16 && a.stepBits <= 12 && !a.silent())
    line += "; " + std::to_string(a.stepBits) + "-bit steps stored as 16-bit";
  if (a.tooCoarse() && !a.silent())
    line += "; its peak spans " + std::to_string(a.peakSteps) + " of its steps: too coarse to tell a clip";
  if (a.holdFactor > 1)
    line += "; samples in runs of " + std::to_string(a.holdFactor) + " (made at " + std::to_string(a.heldRate) + " Hz)";
  if (a.loops) {
    if (a.usualStep > 0)
      std::snprintf(text, sizeof text, "; loop seam %.3f (%.1fx its usual step)", a.seamJump, a.seamJump / a.usualStep);
    else
      std::snprintf(text, sizeof text, "; loop seam %.3f (out of silence)", a.seamJump);
    line += text;
    if (a.turnMeasured) {
      std::snprintf(text, sizeof text, "; its turn %.1f dBFS, its quiet %.1f", a.turnDbfs, a.quietDbfs);
      line += text;
    }
  }
  if (a.once) {
    std::snprintf(text, sizeof text, "; starts after %.0f ms, with a step of %.3f", a.headSilenceMs, a.firstStep);
    line += text;
  }
  if (a.engine) {
    // Nothing above half the rate a voice plays at reaches the ear.
    std::snprintf(text, sizeof text, "; plays at %u to %u Hz (power 0 to 1), so its highest %u to %u Hz", a.lowestRate,
                  a.highestRate, a.lowestRate / 2, a.highestRate / 2);
    line += text;
  }
  return line;
}

}  // namespace kosound::analysis
