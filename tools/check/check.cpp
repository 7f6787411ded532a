// The checks behind kosound-check. The bank goes through the plug-in's own
// initialization on the null device (which refuses what DirectSound refuses),
// the configuration through the plug-in's own reader, and a vehicle through the
// plug-in's own lookup: one parser, one set of rules.
#include "tools/check/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "audio/sound_bank.h"
#include "profile/vehicle_configuration.h"
#include "profile/vehicle_profile.h"
#include "state/power_history.h"
#include "tools/check/headroom.h"
#include "tools/check/sound_analysis.h"
#include "tools/common/playback_line.h"
#include "tools/common/silenced_stdout.h"
#include "tools/common/levels.h"

namespace kosound::check {

namespace {

namespace fs = std::filesystem;

std::string describeFormat(const WaveFormat& f, std::int32_t bytes) {
  char line[160];
  const char* kind = f.formatTag == kFormatIeeeFloat ? "float" : "PCM";
  // The length from the frames and the rate: the byte rate a header states
  // is not what a device plays by (it may say 0).
  const double frameRate = static_cast<double>(f.blockAlign) * f.samplesPerSec;
  const double seconds = frameRate > 0 ? static_cast<double>(bytes) / frameRate : 0.0;
  std::snprintf(line, sizeof line, "%s %u-bit %s %u Hz, %.3f s", kind, f.bitsPerSample,
                f.channels == 1 ? "mono" : f.channels == 2 ? "stereo" : "multichannel", f.samplesPerSec, seconds);
  return line;
}

// Why a load gave no buffer (or gave one with samples missing), in words.
std::string whyRefused(const LoadReport& r, bool& missing) {
  missing = false;
  char text[256];
  if (r.failedAt == LoadStage::Reader) {
    const WaveReadReport& w = r.wave;
    switch (w.problem) {
      case WaveProblem::CannotOpen:
        // A folder in the file's place, or nothing, is a missing sound whose
        // fallback plays; what cannot be read is refused.
        missing = w.fileRefusal == platform::FileRefusal::Missing || w.fileRefusal == platform::FileRefusal::Directory;
        return platform::describeFileRefusal(w.fileRefusal);
      case WaveProblem::NotWave: return "not a WAVE file (no \"WAVEfmt \" at byte 8)";
      case WaveProblem::ChunkBeforeFormat:
        return "a chunk stands before the format chunk; the plug-in needs \"fmt \" right after \"WAVE\"";
      case WaveProblem::HeaderTruncated: return "truncated inside its header";
      case WaveProblem::FormatTooShort:
        std::snprintf(text, sizeof text, "format chunk of %u bytes, fewer than the 16 of PCM", w.formatLength);
        return text;
      case WaveProblem::FormatTooLong:
        if (w.formatTag == 0xFFFE || w.formatLength == 40)
          std::snprintf(text, sizeof text,
                        "format chunk of %u bytes, WAVE_FORMAT_EXTENSIBLE is not supported, save as plain PCM "
                        "(sox in.wav -b 16 out.wav)",
                        w.formatLength);
        else
          std::snprintf(text, sizeof text, "format chunk of %u bytes, more than the 20 the plug-in reads; save as plain PCM",
                        w.formatLength);
        return text;
      case WaveProblem::NoDataChunk: return "no data chunk";
      case WaveProblem::TooLarge:
        std::snprintf(text, sizeof text,
                      "%llu bytes of samples, more than the %u a sound buffer takes; shorten it or lower its rate",
                      static_cast<unsigned long long>(std::min<std::uint64_t>(w.declaredDataLength, w.fileSize)),
                      static_cast<unsigned>(kBufferBytesMax));
        return text;
      case WaveProblem::BankFull:
        std::snprintf(text, sizeof text,
                      "%llu bytes of samples, more than the bank has room for: the plug-in holds at most %llu bytes "
                      "of samples for all its files together (1 GiB), and the files loaded before it took the rest",
                      static_cast<unsigned long long>(std::min<std::uint64_t>(w.declaredDataLength, w.fileSize)),
                      static_cast<unsigned long long>(kBankBytesMax));
        return text;
      case WaveProblem::OutOfMemory: return "not enough memory for its samples";
      case WaveProblem::None: break;
    }
    return "unreadable";
  }
  if (r.failedAt == LoadStage::Create) {
    if (r.dataLength <= 0) return "0 bytes of samples";
    return "";  // the format is explained by the caller, which has it
  }
  if (r.failedAt == LoadStage::Upload && r.deviceResult == kErrBadFormat)
    return "float samples that are no numbers (NaN, infinite or past +96 dBFS), which can only play as noise "
           "(export it again from the editor)";
  if (r.failedAt == LoadStage::Upload) {
    char text[96];
    std::snprintf(text, sizeof text, "the device refused its samples (0x%08X)", static_cast<unsigned>(r.deviceResult));
    return text;
  }
  return "the device could not lock the buffer";
}

std::string slotName(const BankLoad& load) {
  char where[64];
  switch (load.table) {
    case BankTable::Engine:
      std::snprintf(where, sizeof where, "engine %d (%s)", load.index, kEngineNames[load.index]);
      break;
    case BankTable::Gun: std::snprintf(where, sizeof where, "gun %d", load.index); break;
    case BankTable::Alarm:
      std::snprintf(where, sizeof where, "alarm %d (%s)", load.index, kAlarmNames[load.index]);
      break;
    case BankTable::OneTime:
      std::snprintf(where, sizeof where, "one-time %d (%s)%s", load.index, kOneTimeNames[load.index],
                    load.entry == 1 ? " second entry" : "");
      break;
  }
  return where;
}

// What one load came to, in words; problem when it gave no usable sound.
std::string describeLoad(const BankLoad& load, bool& problem, bool& missing) {
  problem = false;
  missing = false;
  if (load.loaded) {
    const WaveFormat& f = load.load.format;
    std::string text = "loaded: " + describeFormat(f, load.load.dataLength);
    if (load.load.wave.missingBytes > 0) {
      text += "; truncated, " + std::to_string(load.load.wave.missingBytes) + " bytes missing";
      problem = true;
    }
    return text;
  }
  problem = true;
  std::string why = whyRefused(load.load, missing);
  if (why.empty()) {
    const WaveFormat& f = load.load.format;
    const FormatProblem p = checkFormat(f);
    if (p != FormatProblem::None)
      why = std::string("a format the device refuses: ") + describeFormatProblem(p) + " (tag " +
            std::to_string(f.formatTag) + ", " + std::to_string(f.channels) + " channels, " +
            std::to_string(f.bitsPerSample) + " bits, block align " + std::to_string(f.blockAlign) + ")";
    else if (!rateInRange(f.samplesPerSec))
      why = "a sample rate of " + std::to_string(f.samplesPerSec) +
            " per second, outside the 100 to 200000 that DirectSound plays; resample it (sox in.wav -r 44100 out.wav)";
    else
      why = "the device refuses a buffer of " + std::to_string(load.load.dataLength) + " bytes";
  }
  return (missing ? "missing: " : "refused: ") + why;
}

SlotUse useOf(BankTable table) {
  switch (table) {
    case BankTable::Engine: return SlotUse::LoopsAsEngine;
    case BankTable::OneTime: return SlotUse::Once;
    default: return SlotUse::Loops;  // guns loop for every vehicle without an interval; alarms loop
  }
}

// A JSON number, finite: a measure of a silent sound is kSilentDbfs.
double finite(double v) { return std::isfinite(v) ? v : tools::kSilentDbfs; }

// The slots that play one file, in words: a table's one slot by its name
// ("alarm 2: warning"), several by their numbers ("guns 1-5", "one-time 3, 6").
std::string slotsInWords(std::vector<const BankLoad*> slots) {
  std::string out;
  for (BankTable table : {BankTable::Engine, BankTable::Gun, BankTable::Alarm, BankTable::OneTime}) {
    std::vector<const BankLoad*> in;
    for (const BankLoad* s : slots)
      if (s->table == table) in.push_back(s);
    if (in.empty()) continue;
    std::sort(in.begin(), in.end(), [](const BankLoad* a, const BankLoad* b) {
      return a->index != b->index ? a->index < b->index : a->entry < b->entry;
    });
    std::string part;
    if (in.size() == 1) {
      const BankLoad& s = *in[0];
      part = table == BankTable::Engine ? "engine " + std::to_string(s.index) + ": " + kEngineNames[s.index]
             : table == BankTable::Gun  ? "gun " + std::to_string(s.index)
             : table == BankTable::Alarm
                 ? "alarm " + std::to_string(s.index) + ": " + kAlarmNames[s.index]
                 : "one-time " + std::to_string(s.index) + ": " + kOneTimeNames[s.index] +
                       (s.entry == 1 ? " (second entry)" : "");
    } else {
      part = table == BankTable::Engine ? "engines " : table == BankTable::Gun ? "guns " : table == BankTable::Alarm
                                                                                    ? "alarms "
                                                                                    : "one-time ";
      // Runs of consecutive numbers as ranges.
      std::vector<int> numbers;
      for (const BankLoad* s : in)
        if (numbers.empty() || numbers.back() != s->index) numbers.push_back(s->index);
      for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        part += (i ? ", " : "") + std::to_string(numbers[i]) +
                (j > i ? (j == i + 1 ? ", " : "-") + std::to_string(numbers[j]) : std::string());
        i = j + 1;
      }
    }
    out += (out.empty() ? "" : "; ") + part;
  }
  return out;
}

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

}  // namespace

std::string measuredLine(const SoundAnalysis& a) {
  std::string line;
  char text[400];
  if (a.silent()) {
    std::snprintf(text, sizeof text, "silent (every sample 0), %llu at full scale",
                  static_cast<unsigned long long>(a.extremeSamples));
    line = text;
  } else {
    const std::string kind = a.loudnessMeasured ? "LUFS " + loudnessMethodWords(a)
                             : loudnessByR128()  ? "dBFS RMS (no loudness below 8000 Hz)"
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

namespace {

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
void analyseBank(const CheckOptions& options, const BankReport& bank, const VehicleProfileTables& tables,
                 CheckReport& report) {
  struct Group {
    std::string file;
    SlotUse use;
    std::uint32_t intervalMs = 0;
    std::vector<const BankLoad*> slots;
  };
  std::vector<Group> groups;
  for (const BankLoad& load : bank.loads) {
    if (!load.loaded) continue;
    const BankLoad* slot = &load;
    for (const BankLoad& own : bank.loads)
      if (!own.fallback && own.table == load.table && own.index == load.index && own.entry == load.entry) {
        slot = &own;
        break;
      }
    const SlotUse use = useOf(load.table);
    const std::uint32_t interval = load.table == BankTable::Gun ? gunInterval(tables, load.index) : 0;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.file == load.file && g.use == use && g.intervalMs == interval;
    });
    if (group == groups.end()) group = groups.insert(groups.end(), {load.file, use, interval, {}});
    if (std::find(group->slots.begin(), group->slots.end(), slot) == group->slots.end()) group->slots.push_back(slot);
  }
  for (const Group& g : groups) {
    WaveData wave;
    if (!wave.readWaveFile((fs::path(options.bank) / g.file).string().c_str())) continue;
    const WaveFormat format = readWaveFormat(wave.formatBlock, wave.formatLength);
    MeasuredFile m;
    m.file = g.file;
    m.use = g.use;
    m.where = slotsInWords(g.slots);
    m.format = format;
    for (const BankLoad* s : g.slots) {
      m.slots.push_back(slotName(*s));
      static const char* const tables[] = {"engine", "gun", "alarm", "oneTime"};
      m.slotKeys.push_back({{"table", tables[static_cast<int>(s->table)]}, {"index", s->index}, {"entry", s->entry}});
    }
    m.intervalMs = g.intervalMs;
    m.analysis = analyseSound(format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength), g.use,
                              g.intervalMs);
    report.measured.push_back(std::move(m));
  }
  std::vector<double> levels;
  for (const MeasuredFile& m : report.measured)
    if (!tools::silentLevel(m.analysis.level())) levels.push_back(m.analysis.level());
  report.medianLevel = std::nan("");
  if (!levels.empty()) {
    std::sort(levels.begin(), levels.end());
    report.medianLevel = levels.size() % 2 ? levels[levels.size() / 2]
                                           : (levels[levels.size() / 2 - 1] + levels[levels.size() / 2]) / 2.0;
  }
  // A file played two ways (a loop and a one-time sound) is measured for
  // each, but a finding both ways share (its DC, its loudness) is said once.
  std::set<std::pair<std::string, std::string>> said;
  for (const MeasuredFile& m : report.measured) {
    SoundFinding f;
    f.where = m.where;
    f.slots = m.slots;
    f.slotKeys = m.slotKeys;
    f.file = m.file;
    f.text = measuredLine(m.analysis);
    f.measures = measuresOf(m.analysis);
    report.sounds.push_back(f);
    for (const SoundIssue& issue : soundIssues(m.analysis, report.medianLevel)) {
      if (!said.insert({m.file, issue.kind}).second) continue;
      SoundFinding w;
      w.where = m.where;
      w.slots = m.slots;
      w.slotKeys = m.slotKeys;
      w.file = m.file;
      w.files = {m.file};
      w.warning = true;
      w.kind = issue.kind;
      w.text = m.file + " (" + m.where + "): " + issue.text;
      for (const auto& [name, value] : issue.figures) w.figures[name] = finite(value);
      w.mendable = issue.mendable;
      report.sounds.push_back(std::move(w));
      ++report.warnings;
    }
  }
}

void checkBank(const CheckOptions& options, CheckReport& report, BankReport& loads) {
  PluginState state(nullDeviceFactory(), [] { return 0u; });
  BankReport bank;
  std::error_code error;
  const fs::path previous = fs::current_path(error);
  fs::current_path(options.bank, error);
  if (error) {
    report.bank.push_back({"bank", options.bank, "no such directory", true, "refused"});
    ++report.problems;
    return;
  }
  {
    // The plug-in's trace lines are not part of the report.
    tools::SilencedStdout silenced;
    initialize(state, nullptr, &bank);
  }
  // The buffers are let go before the files are measured, one at a time.
  terminate(state);
  fs::current_path(previous, error);

  // Group the loads by slot: a fallback or second entry belongs to the slot
  // whose own file came first.
  for (std::size_t i = 0; i < bank.loads.size(); ++i) {
    const BankLoad& own = bank.loads[i];
    if (own.fallback) continue;
    Finding f;
    f.where = slotName(own);
    f.file = own.file;
    bool problem = false, missing = false;
    f.text = describeLoad(own, problem, missing);
    f.status = own.loaded ? "loaded" : missing ? "missing" : "refused";
    // Its fallback, if one was tried.
    const BankLoad* fallback = nullptr;
    for (const BankLoad& other : bank.loads)
      if (other.fallback && other.table == own.table && other.index == own.index) fallback = &other;
    if (fallback != nullptr) {
      bool fbProblem = false, fbMissing = false;
      const std::string fbText = describeLoad(*fallback, fbProblem, fbMissing);
      const bool second = own.table == BankTable::OneTime;
      f.text += std::string("; ") + (second ? "second entry " : "fallback ") + fallback->file + " " + fbText;
      if (fallback->loaded) {
        f.status = "fallback";
        problem = !missing;  // a refused file is a problem even when the fallback plays
      }
    }
    f.problem = problem;
    if (problem) ++report.problems;
    report.bank.push_back(std::move(f));
  }
  loads = std::move(bank);
}

std::string joinWords(const ConfigWord (&words)[4]) {
  std::string s;
  for (const ConfigWord& w : words) s += std::string(s.empty() ? "" : ", ") + w.word;
  return s;
}

int editDistance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

const char* engineName(int type) { return kEngineNames[type]; }

// Whether an integer token reads whole (an optional sign and digits), or only
// its leading digits count ("1e99", "12abc", "1.5").
bool readsWhole(const std::string& token) {
  std::size_t i = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
  if (i == token.size()) return false;
  for (; i < token.size(); ++i)
    if (token[i] < '0' || token[i] > '9') return false;
  return true;
}

void checkConfig(const CheckOptions& options, CheckReport& report, VehicleProfileTables& tables,
                 std::int32_t& jetAverageLength) {
  const std::string path =
      options.configGiven ? options.config : (fs::path(options.bank) / kConfigurationFile).string();
  // The lines are explained as they are read, none kept: a long file's
  // report costs only its findings, and a run of comment lines is one.
  ConfigReport config;
  std::map<std::string, std::vector<int>> engineSets, gunSets;  // which sets hold each name
  std::map<std::string, int> firstInterval;
  int commentRunStart = 0, commentRunEnd = 0;
  // Lines with bytes no text file holds (control bytes but tab and the line
  // ends): a file that is not text at all, said once.
  int binaryLines = 0, firstBinaryLine = 0;
  bool utf16 = false;
  config.onLine = [&](ConfigLine&& line) {
    const bool binary = std::any_of(line.tokens.begin(), line.tokens.end(), [](const std::string& t) {
      return std::any_of(t.begin(), t.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t' && b != '\r') || b == 0x7F;
      });
    });
    if (binary && binaryLines++ == 0) firstBinaryLine = line.number;
    // A text editor's encodings that the plug-in, reading bytes, cannot see
    // through: said once, at the top.
    if (line.number == 1 && !line.tokens.empty() &&
        (line.tokens[0].rfind("\xFF\xFE", 0) == 0 || line.tokens[0].rfind("\xFE\xFF", 0) == 0)) {
      utf16 = true;
      report.config.push_back({path, "", "the file is UTF-16 (it starts with a UTF-16 byte-order mark): the plug-in "
                                        "reads bytes, so none of its lines means anything to it; save it as plain text "
                                        "(ASCII or UTF-8)", true, "ignored"});
      ++report.problems;
    }
    Finding f;
    f.where = path + ":" + std::to_string(line.number);
    for (const std::string& t : line.tokens) f.file += (f.file.empty() ? "" : " ") + t;
    f.status = "takes";
    const std::string keyword = line.tokens.empty() ? "" : line.tokens[0];
    switch (line.kind) {
      case ConfigLineKind::NoToken: return;
      case ConfigLineKind::TooLong:
        f.status = "ignored";
        f.problem = true;
        f.text = "a line of " + std::to_string(line.length) + " bytes, longer than the " +
                 std::to_string(kConfigLineBytesMax) + " the plug-in reads: ignored whole";
        break;
      case ConfigLineKind::NotKeyword: {
        // What the keyword would be without a byte-order mark or the zero
        // bytes of UTF-16, which the plug-in reads as part of the word.
        std::string bare = keyword;
        const bool bom = line.number == 1 && bare.rfind("\xEF\xBB\xBF", 0) == 0;
        if (bom) bare.erase(0, 3);
        const bool zeros = bare.find('\0') != std::string::npos;
        bare.erase(std::remove(bare.begin(), bare.end(), '\0'), bare.end());
        const std::string near = nearestKeyword(keyword);
        if ((bom || zeros) && !nearestKeyword(bare).empty()) {
          f.status = "ignored";
          f.problem = true;
          f.text = bom ? "the line starts with a UTF-8 byte-order mark, which the plug-in reads as part of the first "
                         "word, so it finds no keyword: the line is ignored; save the file as UTF-8 without a "
                         "signature (BOM)"
                       : "the line holds zero bytes (a UTF-16 file?), which the plug-in reads as part of the word, "
                         "so it finds no keyword: the line is ignored; save the file as plain text";
        } else if (near.empty()) {
          f.status = "comment";
          f.text = "no keyword: a comment";
        } else {
          f.status = "ignored";
          f.problem = true;
          f.text = "unknown keyword '" + keyword + "', the line is ignored (did you mean " + near + "?)";
        }
        break;
      }
      case ConfigLineKind::TooFewTokens:
        f.status = "ignored";
        f.problem = true;
        f.text = "too few words: " + keyword +
                 (keyword == "JETMOVEAVE" ? " takes a number" : " takes a word and a vehicle name") +
                 ", the line is ignored";
        break;
      case ConfigLineKind::JetAverage:
        f.text = "the jet power is averaged over the last " + std::to_string(line.jetAverageLength) + " requests";
        // The line takes, but not as written: a problem, so that it is seen.
        if (line.jetAverageLength > static_cast<std::int32_t>(PowerHistory::kMaxValues)) {
          f.problem = true;
          f.text = "the jet power is averaged over the last " + std::to_string(PowerHistory::kMaxValues) +
                   " requests, the most the plug-in keeps (" + line.tokens[1] + " asked)";
        }
        if (!readsWhole(line.tokens[1])) {
          f.problem = true;
          f.text += " ('" + line.tokens[1] + "' reads as " + std::to_string(line.jetAverageLength) +
                    ": only its leading digits count)";
        }
        if (line.jetAverageLength <= 0) {
          f.problem = true;
          f.status = "ignored";
          f.text = "JETMOVEAVE of " + std::to_string(line.jetAverageLength) +
                   (line.jetAverageLength == 0 ? ": no average, each jet request is used as it comes"
                                               : ": negative, read as a huge count (the average is capped at 65536)");
        }
        break;
      case ConfigLineKind::EngineType:
        f.text = line.name + " plays the " + engineName(line.type) + " engine sound (" + std::to_string(line.type) + ")";
        engineSets[line.name].push_back(line.type);
        if (line.alreadyInSet) f.text += " (already said above)";
        break;
      case ConfigLineKind::EngineWordUnknown:
        f.status = "ignored";
        f.problem = true;
        f.text = "'" + line.tokens[1] + "' is no engine word (words: " + joinWords(kEngineWords) +
                 "; case matters), the line does nothing";
        break;
      case ConfigLineKind::MachineGun:
      case ConfigLineKind::GunWordUnknown:
        if (line.kind == ConfigLineKind::MachineGun) {
          f.text = line.name + " fires gun sound " + std::to_string(line.type) + " (" + line.tokens[1] + ")";
          gunSets[line.name].push_back(line.type);
        } else {
          f.status = "ignored";
          f.problem = true;
          f.text = "'" + line.tokens[1] + "' is no gun word (words: " + joinWords(kGunWords) +
                   "; case matters): " + line.name + " keeps the standard gun";
        }
        if (line.hasInterval) {
          char seconds[64];
          std::snprintf(seconds, sizeof seconds, "%d ms", line.intervalMs);
          if (!line.intervalKept) {
            f.problem = true;
            f.text += "; the interval " + line.tokens[3] + " is ignored: the first one read for " + line.name +
                      " (line " + std::to_string(firstInterval[line.name]) + ") stays";
          } else {
            firstInterval[line.name] = line.number;
            if (line.intervalMs == 0) {
              f.problem = true;
              f.text += "; the interval '" + line.tokens[3] +
                        "' reads as 0 ms: the gun loops, and no later interval for " + line.name + " counts";
            } else if (line.intervalMs < 0) {
              f.problem = true;
              f.text += "; the interval " + line.tokens[3] + " is negative (" + seconds +
                        "): read as a wait of about 49 days, the gun fires once";
            } else if (line.intervalMs == std::numeric_limits<std::int32_t>::max()) {
              f.problem = true;
              f.text += "; the interval " + line.tokens[3] +
                        " s is more than an interval holds: read as 2147483647 ms (about 24.9 days), the gun fires "
                        "once";
            } else {
              f.text += std::string(", single shots every ") + seconds;
            }
          }
        } else if (line.kind == ConfigLineKind::MachineGun) {
          f.text += ", looping while it fires";
        }
        break;
    }
    if (line.tokens.size() > 2 && line.tokens[2] != line.name && !line.name.empty() &&
        (line.kind == ConfigLineKind::EngineType || line.kind == ConfigLineKind::MachineGun))
      f.text += " (the name is read as " + line.name + ")";
    if (f.status == "comment" && !report.config.empty() && report.config.back().status == "comment" &&
        commentRunEnd == line.number - 1) {
      Finding& run = report.config.back();
      run.where = path + ":" + std::to_string(commentRunStart) + "-" + std::to_string(line.number);
      run.file = std::to_string(line.number - commentRunStart + 1) + " lines";
      run.text = "no keyword: comments";
      commentRunEnd = line.number;
      return;
    }
    if (f.status == "comment") commentRunStart = commentRunEnd = line.number;
    if (f.problem) ++report.problems;
    report.config.push_back(std::move(f));
  };
  readVehicleConfiguration(path.c_str(), tables, jetAverageLength, &config);
  if (!config.opened) {
    const bool missing = config.refusal == platform::FileRefusal::Missing;
    Finding f{path, "", "", options.configGiven || !missing, missing ? (options.configGiven ? "missing" : "note") : "refused"};
    f.text = missing ? "no configuration file"
                     : std::string("the configuration is not read: ") + platform::describeFileRefusal(config.refusal);
    f.text += ": every vehicle keeps the host's engine sound and the standard gun, looping";
    if (f.problem) ++report.problems;
    report.config.push_back(f);
    return;
  }
  if (binaryLines > 0 && !utf16) {
    Finding f{path, "", "", true, "ignored"};
    f.text = "the file is not text: " + std::to_string(binaryLines) + (binaryLines == 1 ? " line holds" : " lines hold") +
             " bytes no text file holds (control bytes), the first at line " + std::to_string(firstBinaryLine) +
             "; the plug-in reads only what lines it finds keywords on: is this the configuration file?";
    ++report.problems;
    report.config.insert(report.config.begin(), f);
  }
  if (config.cutAtLine > 0) {
    Finding f{path, "", "", true, "ignored"};
    f.text = "the file is " + std::to_string(config.fileSize) + " bytes, more than the " +
             std::to_string(kConfigurationBytesMax) + " the plug-in reads: line " + std::to_string(config.cutAtLine) +
             " (cut there) and every line after it are ignored";
    ++report.problems;
    report.config.push_back(f);
  }
  // A name in two sets of one table: the lowest type wins.
  for (const auto* sets : {&engineSets, &gunSets}) {
    for (const auto& [name, types] : *sets) {
      std::set<int> distinct(types.begin(), types.end());
      if (distinct.size() < 2) continue;
      const bool engine = sets == &engineSets;
      Finding f{path, name, "", true, "ignored"};
      std::string all;
      for (int t : distinct) all += (all.empty() ? "" : ", ") + std::to_string(t);
      f.text = name + " stands in " + (engine ? "engine" : "gun") + " types " + all + "; type " +
               std::to_string(*distinct.begin()) + " wins, the others do nothing";
      ++report.problems;
      report.config.push_back(f);
    }
  }
}

void checkVehicle(const CheckOptions& options, CheckReport& report, const VehicleProfileTables& tables) {
  PluginState state;
  state.profileTables = tables;
  setVehicleName(state, options.vehicle.c_str());
  const VehicleProfile& p = state.profile;
  const std::string& name = options.vehicle;
  auto add = [&](const std::string& text, bool problem) {
    report.vehicle.push_back({"vehicle " + name, "", text, problem, problem ? "ignored" : "takes"});
    if (problem) ++report.problems;
  };
  if (name.empty()) {
    add("an empty name runs no lookup: no gun sound plays until the host names a vehicle", true);
    return;
  }
  add(p.vehicleEngineType ? std::string("engine: always ") + engineName(p.vehicleEngineType) + " (" +
                                std::to_string(p.vehicleEngineType) + "), whatever the host asks"
                          : "engine: as the host asks (no override)",
      false);
  add("gun sound: " + std::to_string(p.vehicleGunType) + (p.vehicleGunType == 1 ? " (the standard gun)" : ""),
      false);
  add(p.gunRepeatInterval ? "gun: single shots every " + std::to_string(p.gunRepeatInterval) + " ms"
                          : "gun: loops while it fires",
      false);
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    add("the name has lower-case letters: the configuration holds upper-cased names, so it can match nothing", true);
}

}  // namespace

std::string nearestKeyword(const std::string& token) {
  static const char* const keywords[] = {"JETMOVEAVE", "ENGINETYPE", "MACHINEGUN"};
  std::string upper = token;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const char* k : keywords)
    if (editDistance(upper, k) <= 2) return k;
  return {};
}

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

// A pack's bytes as a terminal shows them safely: control characters (a zero
// byte, an escape sequence) as \xHH, everything else as it stands.
std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

std::string formatText(const CheckReport& report) {
  std::ostringstream out;
  auto section = [&out](const char* title, const std::vector<Finding>& findings, bool withFile) {
    out << title << "\n";
    for (const Finding& f : findings) {
      if (f.status == "comment") continue;  // only in the JSON report
      out << (f.problem ? "  ! " : "    ") << visible(f.where);
      if (withFile && !f.file.empty()) out << "  " << visible(f.file);
      out << ": " << visible(f.text) << "\n";
    }
  };
  out << "playback\n    " << visible(report.playback) << "\n";
  section("sound bank", report.bank, true);
  section("configuration", report.config, false);
  if (!report.vehicle.empty()) section("vehicle", report.vehicle, false);
  if (!report.sounds.empty()) {
    out << "sounds\n";
    for (const SoundFinding& f : report.sounds) {
      if (f.kind == "headroom") continue;  // under headroom
      if (f.warning)
        out << "  ~ " << visible(f.text) << (f.mendable ? " [--mend]" : "") << "\n";
      else
        out << "    " << visible(f.where) << "  " << visible(f.file) << ": " << visible(f.text) << "\n";
    }
  }
  if (!report.headroomLine.empty()) {
    out << "headroom\n    " << visible(report.headroomLine) << "\n";
    for (const SoundFinding& f : report.sounds)
      if (f.kind == "headroom") out << "  ~ " << visible(f.text) << (f.mendable ? " [--mend]" : "") << "\n";
  }
  out << (report.problems ? std::to_string(report.problems) + " problem" + (report.problems == 1 ? "" : "s")
                          : std::string("no problems"));
  if (report.warnings)
    out << ", " << report.warnings << " finding" << (report.warnings == 1 ? "" : "s") << " about the sounds";
  out << "\n";
  return out.str();
}

namespace {

nlohmann::ordered_json findingsJson(const std::vector<Finding>& findings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Finding& f : findings)
    out.push_back({{"where", f.where}, {"subject", f.file}, {"status", f.status}, {"problem", f.problem},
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
