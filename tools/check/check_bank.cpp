// kosound-check's bank: every slot through the plug-in's own
// initialization on the null device (which refuses what DirectSound
// refuses), and every sound that loaded measured as the bank plays it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "audio/sound_bank.h"
#include "tools/check/check_parts.h"
#include "tools/check/sound_analysis.h"
#include "tools/common/levels.h"
#include "tools/common/silenced_stdout.h"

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

}  // namespace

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
    f.subject = own.file;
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

}  // namespace kosound::check
