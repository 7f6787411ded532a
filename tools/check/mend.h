// kosound-check --mend: what can be mended in a sound is mended in the file
// itself, in its own format, and the original is kept: which file, which
// finding, where the original goes. The arithmetic is mend_arithmetic.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/check/check.h"
#include "tools/check/kept_originals.h"
#include "tools/check/mend_arithmetic.h"

namespace kosound::check {

// The bank's side.
struct MendedFile {
  std::string file, where;
  bool written = false;  // the file was changed (mended or restored)
  bool failed = false;   // it was to be changed and is not
  std::vector<std::string> kinds;  // the findings mended
  std::vector<std::string> lines;  // what was done and what it measures now, in words
};
struct MendReport {
  std::vector<MendedFile> files;
  int failures = 0;
};

// The kinds of finding a mend mends.
constexpr const char* kMendableKinds[] = {"dc",        "loudness",   "seam-jump", "seam-dip",
                                          "late-head", "hard-start", "hard-end"};
bool mendableKind(const std::string& kind);


// Mends every mendable finding (or those of one kind) in every file the
// bank plays, or in those named ("sound/gun.wav" or "gun.wav"), as each file
// is when the bank's lock is held. A file is written only where it stands in
// the bank's sound/ folder, reached through no link, whole, with its
// permissions, and only when the mend leaves no new kind of finding and the
// file did not change while it was mended; the maker's file is kept in
// sound/originals/ first unless it is kept already (kept_originals.h).
MendReport mendBank(const CheckOptions& options, const std::vector<std::string>& files, const std::string& kind = {});
// Puts the newest kept original back (of every file, or those named) once
// it is checked against the record, keeping first a file in the bank that is
// no mend's, and lets the kept copy go; older versions stay kept.
MendReport restoreBank(const CheckOptions& options, const std::vector<std::string>& files);
// The kept versions of every file (or those named), oldest first.
MendReport listKept(const CheckOptions& options, const std::vector<std::string>& files);

std::string formatMend(const MendReport& report);
nlohmann::ordered_json mendJson(const MendReport& report);

}  // namespace kosound::check
