// The record of kept originals read as the hostile input a stranger's pack
// makes it: every entry taken or distrusted on its own, with its reason,
// never a crash; what is distrusted written back as it was found; a record
// the tools wrote before read as it was.
#include <gtest/gtest.h>

#include <string>

#include "tools/analysis/kept_record.h"

namespace kosound::analysis {
namespace {

// 64 hex digits, the length of a SHA-256 written as hex, so it passes for a well-formed digest
// though it was computed from nothing. The row whose digest is "x" shows the shape being refused.
const std::string kSha(64, 'a');

// Hands the parser a pointer and a length, so the empty string goes in as zero bytes.
bool parse(const std::string& text, KeptRecord& record, std::string& reason) {
  return parseKeptRecord(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), record, reason);
}

// Builds one version's JSON by pasting text. extra lands after the size, so it must bring its own
// leading comma: `, "kept": 7` ends the object as `"bytes": 10, "kept": 7}`. Nothing is escaped,
// so a file name with a quote or backslash would break the JSON.
std::string version(const std::string& file, const std::string& extra = "") {
  return R"({"file": ")" + file + R"(", "sha256": ")" + kSha + R"(", "bytes": 10)" + extra + "}";
}

TEST(KeptRecord, EachEntryIsTakenOrDistrustedOnItsOwn) {
  struct Case {
    // For a distrusted row, why is a fragment to be found in the reason, not its full wording.
    const char* name;
    std::string key, entry;
    const char* why;  // nullptr: taken
  };
  const Case cases[] = {
      {"a record the tools wrote", "gearhorn.wav",
       R"({"versions": [)" + version("gearhorn.wav", R"(, "kept": "2026-01-01 10:00:00 UTC")") + ", " +
           version("gearhorn~2.wav", R"(, "kept": "")") + R"(], "mended": ")" + kSha + R"("})",
       nullptr},
      {"an absolute key", "/tmp/victim.txt", R"({"versions": [)" + version("victim.txt") + "]}",
       "no sound of the bank"},
      {"a key that climbs out", "../../outside/new.txt", R"({"versions": []})", "no sound of the bank"},
      {"a Windows key that climbs out", "..\\..\\wc1_out\\new.txt", R"({"versions": []})", "no sound of the bank"},
      {"a drive", "C:gun.wav", R"({"versions": []})", "no sound of the bank"},
      {"a file the bank does not play", "notes.wav", R"({"versions": []})", "no sound of the bank"},
      {"a version outside the folder", "gun.wav", R"({"versions": [)" + version("../../x.wav") + "]}",
       "no name of its kept versions"},
      {"another sound's version", "gun.wav", R"({"versions": [)" + version("gearhorn~2.wav") + "]}",
       "no name of its kept versions"},
      {"another sound's own name", "gun.wav", R"({"versions": [)" + version("gearhorn.wav") + "]}",
       "no name of its kept versions"},
      {"a version named twice", "gun.wav", R"({"versions": [)" + version("gun.wav") + ", " + version("gun.wav") + "]}",
       "named twice"},
      {"the date a number", "gun.wav", R"({"versions": [)" + version("gun.wav", R"(, "kept": 7)") + "]}",
       "date is no text"},
      {"the date null", "gun.wav", R"({"versions": [)" + version("gun.wav", R"(, "kept": null)") + "]}",
       "date is no text"},
      {"the last mend a number", "gun.wav", R"({"versions": [], "mended": 5})", "last mend is no SHA-256"},
      {"the entry a number", "gearhorn.wav", "5", "no object"},
      {"no versions", "gearhorn.wav", R"({"mended": ""})", "without its versions"},
      {"a size below zero", "gun.wav",
       R"({"versions": [{"file": "gun.wav", "sha256": ")" + kSha + R"(", "bytes": -1}]})", "without its size"},
      {"a SHA-256 that is none", "gun.wav", R"({"versions": [{"file": "gun.wav", "sha256": "x", "bytes": 1}]})",
       "without its SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptRecord record;
    std::string reason;
    // The key is set through the JSON library rather than pasted into text, so dump() escapes the
    // backslashes of the Windows key. The entry is parsed first, so even a faulty row must be
    // valid JSON, as the bare 5 is.
    nlohmann::json doc = {{"files", nlohmann::json::object()}};
    doc["files"][c.key] = nlohmann::json::parse(c.entry);
    // One bad entry does not fail the parse: it returns true for every row, and the fault shows in
    // record.distrusted instead.
    ASSERT_TRUE(parse(doc.dump(), record, reason)) << reason;
    // The checks in this branch are fitted to the first row, with its two versions and its date.
    // Another row with nullptr would have to match them too.
    if (c.why == nullptr) {
      ASSERT_EQ(record.files.count(c.key), 1u);
      EXPECT_TRUE(record.distrusted.empty());
      EXPECT_EQ(record.files.at(c.key).versions.size(), 2u);
      EXPECT_EQ(record.files.at(c.key).versions[0].kept, "2026-01-01 10:00:00 UTC");
      // Both sides are compared as parsed JSON, so spacing in the written text does not matter.
      EXPECT_EQ(nlohmann::json::parse(keptRecordText(record)), doc) << "written as it was read";
      continue;
    }
    EXPECT_TRUE(record.files.empty());
    // Must stop the test on failure, since begin() of an empty container cannot be dereferenced
    // below.
    ASSERT_EQ(record.distrusted.size(), 1u);
    EXPECT_NE(record.distrusted.begin()->second.find(c.why), std::string::npos) << record.distrusted.begin()->second;
    // Written back, the distrusted entry is as it was found: nothing lost.
    EXPECT_EQ(nlohmann::json::parse(keptRecordText(record))["files"][c.key], doc["files"][c.key]);
  }
}

TEST(KeptRecord, WhatIsNoRecordIsRefusedWholeAndAHeadroomMendIsTakenOnlyWhole) {
  // In turn: no bytes, an array at the top, files as an array, an object cut short, and 1000
  // nested arrays never closed, which tries the parser's depth.
  for (const std::string& text : {std::string(""), std::string("[]"), std::string("{\"files\": []}"),
                                  std::string("{\"files\": {"), std::string(1000, '[')}) {
    KeptRecord record;
    std::string reason;
    EXPECT_FALSE(parse(text, record, reason)) << text.substr(0, 20);
    EXPECT_NE(reason.find("not the record"), std::string::npos);
  }
  const std::string step =
      R"({"file": "gun.wav", "before": ")" + kSha + R"(", "after": ")" + std::string(64, 'b') + R"("})";
  KeptRecord record;
  std::string reason;
  ASSERT_TRUE(parse(R"({"files": {}, "headroom": {"lowerByDb": 2.5, "since": "then", "files": [)" + step + "]}}",
                    record, reason));
  ASSERT_TRUE(record.headroom);
  EXPECT_EQ(record.headroom->files.at(0).file, "gun.wav");
  EXPECT_DOUBLE_EQ(record.headroom->lowerByDb, 2.5);
  // A gain given as text, an empty file list, a path in place of a bank file, and one file listed
  // twice. Each spoils the whole headroom block, even where a step in it is good.
  for (const std::string& bad :
       {std::string(R"({"lowerByDb": "x", "files": [)") + step + "]}", std::string(R"({"lowerByDb": 1, "files": []})"),
        std::string(R"({"lowerByDb": 1, "files": [{"file": "/etc/passwd", "before": ")") + kSha + R"(", "after": ")" +
            kSha + R"("}]})",
        std::string(R"({"lowerByDb": 1, "files": [)") + step + "," + step + "]}"}) {
    KeptRecord r;
    // The record itself still parses, as its files object is sound; only the headroom is set
    // aside.
    ASSERT_TRUE(parse(R"({"files": {}, "headroom": )" + bad + "}", r, reason));
    EXPECT_FALSE(r.headroom) << bad;
    EXPECT_FALSE(r.headroomDistrusted.empty());
    EXPECT_EQ(nlohmann::json::parse(keptRecordText(r))["headroom"], nlohmann::json::parse(bad)) << "kept as found";
  }
}

}  // namespace
}  // namespace kosound::analysis
