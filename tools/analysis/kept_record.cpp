// The record of kept originals, read field by field (see the header).
#include "tools/analysis/kept_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "audio/sound_bank.h"

namespace kosound::analysis {

namespace {

using json = nlohmann::json;

// Upper-case hex digits are refused, so a hash has one spelling in the record and can be compared
// as plain text.
bool isSha256(const json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One version of an entry, or why it is not one this tool writes.
bool takeVersion(const std::string& leaf, const json& v, RecordVersion& out, std::string& why) {
  // The comma operator sets why and then yields false, so each refusal leaves its reason in the
  // same statement that returns. The other readers below do the same.
  if (!v.is_object()) return why = "a version that is no object", false;
  const auto file = v.find("file");
  if (file == v.end() || !file->is_string()) return why = "a version without a file name", false;
  out.file = file->get<std::string>();
  // A version may only bear a name derived from its own leaf: under "gun.wav" both "gun.wav" and
  // "gun~2.wav" pass, while "horn.wav" is refused. An entry thus can't claim a file kept for
  // another sound.
  if (!plainFileName(out.file) || !isVersionNameOf(leaf, out.file))
    return why = "a version named " + printableName(out.file) + ", no name of its kept versions", false;
  const auto sha = v.find("sha256");
  if (sha == v.end() || !isSha256(*sha)) return why = "a version without its SHA-256", false;
  out.sha256 = sha->get<std::string>();
  const auto bytes = v.find("bytes");
  // Only a whole number written without sign or fraction counts as unsigned here: 1200 passes, -1
  // and 1200.0 do not.
  if (bytes == v.end() || !bytes->is_number_unsigned()) return why = "a version without its size", false;
  out.bytes = bytes->get<std::uint64_t>();
  // The date alone may be missing, and is then read as empty; a date of another type still refuses
  // the version.
  const auto kept = v.find("kept");
  if (kept != v.end() && !kept->is_string()) return why = "a version whose date is no text", false;
  out.kept = kept != v.end() ? kept->get<std::string>() : std::string();
  return true;
}

// One bad version or field refuses the whole entry. By then out may be partly filled, so the
// caller must drop it on false, as parseKeptRecord does with its local entry.
bool takeEntry(const std::string& leaf, const json& e, RecordEntry& out, std::string& why) {
  if (!plainFileName(leaf) || !bankSoundLeaf(leaf)) return why = "no sound of the bank", false;
  if (!e.is_object()) return why = "an entry that is no object", false;
  const auto versions = e.find("versions");
  if (versions == e.end() || !versions->is_array()) return why = "an entry without its versions", false;
  std::set<std::string> seen;
  for (const json& v : *versions) {
    RecordVersion version;
    if (!takeVersion(leaf, v, version, why)) return false;
    // insert() gives false in second when the name is already in the set; two versions of one name
    // would give one file two hashes and sizes.
    if (!seen.insert(version.file).second) return why = "a version named twice", false;
    out.versions.push_back(std::move(version));
  }
  const auto mended = e.find("mended");
  // An empty string is accepted as well as a hash, because keptRecordText writes "mended" for
  // every entry, also where no hash is held.
  if (mended != e.end() &&
      !(mended->is_string() && (mended->get_ref<const std::string&>().empty() || isSha256(*mended))))
    return why = "an entry whose last mend is no SHA-256", false;
  out.mended = mended != e.end() ? mended->get<std::string>() : std::string();
  const auto kinds = e.find("mendedKinds");
  if (kinds != e.end()) {
    if (!kinds->is_array()) return why = "an entry whose mended kinds are no list", false;
    for (const json& k : *kinds) {
      if (!k.is_string() || k.get_ref<const std::string&>().size() > 64)
        return why = "an entry whose mended kinds are not names", false;
      out.mendedKinds.push_back(k.get<std::string>());
    }
  }
  return true;
}

// The journal is taken whole or not at all: a single bad step refuses it, and so does an empty
// list of files, so an accepted journal names at least one file.
bool takeJournal(const json& h, HeadroomJournal& out, std::string& why) {
  if (!h.is_object()) return why = "no object", false;
  const auto gain = h.find("lowerByDb");
  if (gain == h.end() || !gain->is_number() || !std::isfinite(gain->get<double>())) return why = "no gain", false;
  out.lowerByDb = gain->get<double>();
  const auto since = h.find("since");
  if (since != h.end() && !since->is_string()) return why = "a date that is no text", false;
  out.since = since != h.end() ? since->get<std::string>() : std::string();
  const auto files = h.find("files");
  if (files == h.end() || !files->is_array() || files->empty()) return why = "no files", false;
  std::set<std::string> seen;
  for (const json& f : *files) {
    // contains() has to come before f["file"]: f is const, and indexing a const object with a
    // missing key is undefined in this JSON library. The hashes below are guarded in the same way.
    if (!f.is_object() || !f.contains("file") || !f["file"].is_string()) return why = "a file without its name", false;
    HeadroomStep step{f["file"].get<std::string>(), "", ""};
    if (!plainFileName(step.file) || !bankSoundLeaf(step.file))
      return why = printableName(step.file) + ", no sound of the bank", false;
    if (!f.contains("before") || !isSha256(f["before"]) || !f.contains("after") || !isSha256(f["after"]))
      return why = "a file without its SHA-256s", false;
    if (!seen.insert(step.file).second) return why = "a file named twice", false;
    step.before = f["before"].get<std::string>();
    step.after = f["after"].get<std::string>();
    out.files.push_back(std::move(step));
  }
  return true;
}

}  // namespace

bool parseKeptRecord(const std::uint8_t* data, std::size_t size, KeptRecord& record, std::string& reason) {
  record = KeptRecord();
  // With exceptions turned off, text that is no JSON, empty input included, comes back as a
  // discarded value, which the next test turns into false. The record was reset first, so a failed
  // read leaves it empty.
  json parsed = json::parse(data, data + size, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_object()) {
    reason = "is not the record of kept originals this tool writes";
    return false;
  }
  for (auto& [leaf, e] : parsed["files"].items()) {
    RecordEntry entry;
    std::string why;
    if (takeEntry(leaf, e, entry, why)) {
      record.files.emplace(leaf, std::move(entry));
    } else {
      // The reason is filed under the printable name, for messages, but the JSON itself under the
      // raw leaf, so that keptRecordText writes the refused entry back under its own key.
      record.distrusted[printableName(leaf)] = why;
      record.untrusted[leaf] = e;
    }
  }
  for (auto& [key, value] : parsed.items()) {
    if (key == "files") continue;
    if (key == "headroom") {
      HeadroomJournal journal;
      std::string why;
      if (takeJournal(value, journal, why)) {
        record.headroom = std::move(journal);
        continue;
      }
      // No continue here: a refused journal falls through to others and is written back by the
      // next save, whereas an accepted one lives only in record.headroom.
      record.headroomDistrusted = why;
    }
    record.others[key] = value;
  }
  return true;
}

std::string keptRecordText(const KeptRecord& record) {
  // The order matters: unknown top-level keys go in first, then the files, then the journal. A
  // valid journal therefore replaces a refused "headroom" carried in others, and trusted entries
  // replace a refused one of the same leaf.
  json out = record.others;
  json files = record.untrusted;
  for (const auto& [leaf, e] : record.files) {
    json versions = json::array();
    for (const RecordVersion& v : e.versions)
      versions.push_back({{"file", v.file}, {"sha256", v.sha256}, {"bytes", v.bytes}, {"kept", v.kept}});
    files[leaf] = {{"versions", versions}, {"mended", e.mended}};
    if (!e.mendedKinds.empty()) files[leaf]["mendedKinds"] = e.mendedKinds;
  }
  out["files"] = files;
  if (record.headroom) {
    json steps = json::array();
    for (const HeadroomStep& s : record.headroom->files)
      steps.push_back({{"file", s.file}, {"before", s.before}, {"after", s.after}});
    out["headroom"] = {{"lowerByDb", record.headroom->lowerByDb}, {"since", record.headroom->since}, {"files", steps}};
  }
  // A distrusted key may hold bytes that are no UTF-8: written back as they came.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool bankSoundLeaf(const std::string& leaf) {
  auto names = [&](const char* const* files, int count) {
    // The tables hold paths with their folder, and "sound/" is 6 characters, so "sound/gun.wav" +
    // 6 is compared as "gun.wav". Null slots are skipped; the match is exact, case included.
    for (int i = 0; i < count; ++i)
      if (files[i] != nullptr && leaf == files[i] + 6) return true;  // after "sound/"
    return false;
  };
  const char* const single[] = {kEngineFallbackFile, kGunFallbackFile, kBlastSecondEntryFile};
  return names(kEngineFiles, kEngineSlotCount) || names(kGunFiles, kGunSlotCount) ||
         names(kAlarmFiles, kAlarmSlotCount) || names(kOneTimeFiles, kOneTimePoolCount) || names(single, 3);
}

// With separators, the colon and the two dot names refused, the name can only mean an entry
// directly inside the folder it is used in.
bool plainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20; the
    // cast lets accented names pass.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
  });
}

std::string versionName(const std::string& leaf, std::size_t n) {
  if (n <= 1) return leaf;
  const std::size_t dot = leaf.find_last_of('.');
  // The split is at the last dot, so "gun.wav" with n = 2 gives "gun~2.wav". A name without a dot,
  // or with only a leading one, has no extension and takes the number at its end. isVersionNameOf
  // must split in the same way.
  const std::string stem = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : leaf.substr(dot);
  return stem + "~" + std::to_string(n) + ext;
}

bool isVersionNameOf(const std::string& leaf, const std::string& file) {
  if (file == leaf) return true;
  const std::size_t dot = leaf.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : leaf.substr(dot);
  // For "gun.wav" the stem is 3 long and the extension 4, so the file must be longer than 8:
  // "gun~2.wav" has 9, leaving one digit. "gun~.wav" stops here, which keeps number non-empty for
  // the number[0] below.
  if (file.size() <= stem.size() + 1 + ext.size() || file.compare(0, stem.size(), stem) != 0 ||
      file[stem.size()] != '~' || file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  const std::string number = file.substr(stem.size() + 1, file.size() - stem.size() - 1 - ext.size());
  // Nine digits at most keep the number within 32 bits, and refusing a leading zero gives each
  // number one spelling, so "gun~02.wav" is no version.
  return number.size() <= 9 && number[0] != '0' &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string printableName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Control bytes are spelled out, a line feed as \x0A, so a name from the record can't break up
    // a message. Bytes from 0x80 up pass unchanged, leaving UTF-8 readable.
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kosound::analysis
