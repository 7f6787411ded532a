// The record of kept originals, sound/originals/record.json, read and
// written. A bank is a stranger's download, so its record is hostile input:
// every field is checked before it is used, every name in it must be a plain
// file name that the bank's own sounds and their kept versions can have, and
// an entry that is not one this tool writes is distrusted on its own, said,
// and written back as it was found, never used. Nothing the record holds can
// make a tool crash, write outside sound/, or take one file's kept version
// for another's.
//
// The format (fields are added, never renamed, so that an old record keeps
// working):
//   {"files": {"gun.wav": {"versions": [{"file": "gun.wav", "sha256": "…",
//                                         "bytes": 1234, "kept": "…"}, …],
//                          "mended": "<SHA-256 of what the last mend wrote>",
//                          "mendedKinds": ["seam-dip", ...]}},
//    "headroom": {…}}   (a headroom mend under way, see HeadroomJournal)
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kosound::analysis {

struct RecordVersion {
  std::string file;  // its name in sound/originals/
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string kept;  // when, in words
};

struct RecordEntry {
  std::vector<RecordVersion> versions;  // oldest first
  std::string mended;                   // what the last mend wrote, or empty
  // The kinds of finding the last mend mended ("seam-dip", ...): while the
  // file is what it wrote, a finding of these kinds is what that mend left,
  // and is not offered again.
  std::vector<std::string> mendedKinds;
};

// A headroom mend between its first file swapped in and its last: every file
// the bank plays is lowered by one gain, so that their balance stays, and a
// mend cut short is rolled back (or, when every file was swapped, finished)
// by the next tool that holds the bank.
struct HeadroomStep {
  std::string file;    // a sound of the bank ("gun.wav")
  std::string before;  // the SHA-256 of the file as the mend read it
  std::string after;   // the SHA-256 of the lowered file
};
struct HeadroomJournal {
  double lowerByDb = 0.0;
  std::string since;  // when it began, in words
  std::vector<HeadroomStep> files;
};

struct KeptRecord {
  std::map<std::string, RecordEntry> files;  // the trusted entries, by the sound's name
  // The entries not trusted: why, by their key (shown printable), and their
  // JSON as found, written back with the record.
  std::map<std::string, std::string> distrusted;
  nlohmann::json untrusted = nlohmann::json::object();
  std::optional<HeadroomJournal> headroom;
  std::string headroomDistrusted;                    // why a "headroom" field was not taken, or empty
  nlohmann::json others = nlohmann::json::object();  // fields of newer tools, kept as they are
};

// The most a record may hold: a few lines a file, far below this.
constexpr std::uint64_t kRecordBytesMax = 16u << 20;

// Reads a record's bytes. False, with the reason, when they are no record of
// kept originals at all (not JSON, not an object, no "files" object); then
// nothing is mended or restored until it is moved away. Otherwise every
// entry is taken or distrusted on its own.
bool parseKeptRecord(const std::uint8_t* data, std::size_t size, KeptRecord& record, std::string& reason);
// The record as written: its trusted entries, then those distrusted as found.
std::string keptRecordText(const KeptRecord& record);

// Whether leaf is the name of a sound the bank plays ("gun.wav", as
// sound/gun.wav is named in the bank's tables).
bool bankSoundLeaf(const std::string& leaf);
// A plain file name of a folder: not empty, no separator of either platform,
// no drive or stream (':'), no NUL or control byte, not "." or "..", at most
// 255 bytes.
bool plainFileName(const std::string& name);
// The name of leaf's n-th kept version: "gun.wav", then "gun~2.wav", ...
std::string versionName(const std::string& leaf, std::size_t n);
// Whether file is one of leaf's version names (leaf itself, or its stem,
// "~", a number, its extension): no other sound's, no sound's own.
bool isVersionNameOf(const std::string& leaf, const std::string& file);

// A name as it may be printed: control characters and bytes that are no text
// shown as \xNN, so that a file's name cannot move a terminal's cursor.
std::string printableName(const std::string& name);

}  // namespace kosound::analysis
