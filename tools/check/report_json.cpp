// kosound-check's report as JSON.
#include <cmath>

#include "tools/check/check_parts.h"
#include "tools/common/slot.h"

namespace kosound::check {

// Turns a finished CheckReport into one JSON object, then into text. Bank, configuration and
// vehicle findings share one row shape, with the status written as a word. The sounds are
// flattened into a single array instead: a row for a measured file is followed by rows for its
// findings, and the mix's findings close the list. Rows of both sorts start from the same common
// fields, so a reader can walk the array without knowing which sort comes next. The object keeps
// its keys in the order they are assigned here.
const char* statusName(LineStatus status) {
  // Indexed by the enumerator's value, so the names must stay in LineStatus order, and a new
  // status needs its name at the same position.
  static const char* const kNames[] = {"loaded", "fallback", "missing", "refused",
                                       "takes",  "ignored",  "comment", "note"};
  return kNames[static_cast<int>(status)];
}

namespace {

nlohmann::ordered_json findingsJson(const std::vector<Finding>& findings) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Finding& f : findings)
    out.push_back({{"where", f.where},
                   {"subject", f.subject},
                   {"status", statusName(f.status)},
                   {"problem", f.problem},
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
  // The sounds in the order the text says them: each file's measures, its
  // findings, and the mix's last.
  nlohmann::ordered_json sounds = nlohmann::ordered_json::array();
  // What a measured line and a finding both say first: where, the slots by
  // name and by key, the file, the status.
  auto line = [](const std::string& where, const std::vector<std::string>& names, const std::vector<tools::Slot>& slots,
                 const std::string& file, bool warning) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const tools::Slot& s : slots)
      keys.push_back({{"table", tools::tableWord(s.table)}, {"index", s.index}, {"entry", s.entry}});
    // The file is also given as "subject", the key the other sections' rows use. The status words
    // here are the sounds' own, not statusName's.
    return nlohmann::ordered_json{{"where", where},    {"slots", names},  {"slotKeys", keys},
                                  {"file", file},      {"subject", file}, {"status", warning ? "warning" : "measured"},
                                  {"warning", warning}};
  };
  // Appends to sounds by reference, so it must not be called once sounds has been moved into out.
  auto finding = [&](const analysis::SoundFinding& f) {
    nlohmann::ordered_json s = line(f.where, f.slotNames, f.slots, f.file, true);
    s["kind"] = analysis::kindName(f.kind);
    s["figures"] = f.figures;
    s["mendable"] = f.mendable;
    // Without a list of files, the single file becomes a list of one: "a.wav" gives ["a.wav"].
    // With neither, the array is empty.
    s["files"] = f.files.empty() && !f.file.empty() ? std::vector<std::string>{f.file} : f.files;
    s["text"] = f.text;
    sounds.push_back(std::move(s));
  };
  const analysis::BankMeasures& measures = report.measures;
  for (const analysis::MeasuredFile& m : measures.measured) {
    // A measured file carries slots without names, so they are worked out here; a finding brings
    // its own slotNames.
    std::vector<std::string> names;
    for (const tools::Slot& slot : m.slots) names.push_back(tools::slotName(slot));
    nlohmann::ordered_json s = line(m.where, names, m.slots, m.file, false);
    s["text"] = analysis::measuredLine(m.analysis);
    s["measures"] = analysis::measuresOf(m.analysis);
    sounds.push_back(std::move(s));
    for (const analysis::SoundFinding& f : m.findings) finding(f);
  }
  for (const analysis::SoundFinding& f : measures.mix) finding(f);
  out["sounds"] = std::move(sounds);
  out["loudness"] = analysis::loudnessByR128() ? "EBU R128 (libebur128)" : "RMS in dBFS (this build has no libebur128)";
  // JSON has no NaN or infinity, so a median that is not finite is stored as null. Both arms are
  // wrapped to give the conditional one type.
  out["medianLevel"] =
      std::isfinite(measures.medianLevel) ? nlohmann::ordered_json(measures.medianLevel) : nlohmann::ordered_json();
  out["headroom"] = measures.headroom;
  out["problems"] = report.problems;
  out["warnings"] = report.warnings;
  return out;
}

// A pack's names are bytes: what is not UTF-8 is written as the replacement
// character, never refused.
std::string formatJson(const CheckReport& report) {
  // Indents by two spaces and leaves non-ASCII characters unescaped. The library's default handler
  // would throw on invalid UTF-8.
  return reportJson(report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kosound::check
