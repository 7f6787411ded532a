// kosound-check --mend: what can be mended in a sound is mended in the file
// itself, in its own format, and the original is kept: which file, which
// finding, where the original goes. The arithmetic is mend_arithmetic.h.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/analysis/bank_measures.h"
#include "tools/analysis/finding_kind.h"
#include "tools/analysis/kept_originals.h"
#include "tools/analysis/mend_arithmetic.h"

namespace kosound::analysis {

// The bank's side.
struct MendedFile {
  std::string file, where;
  bool written = false;            // the file was changed (mended or restored)
  bool failed = false;             // it was to be changed and is not
  std::vector<FindingKind> kinds;  // the findings mended
  std::vector<std::string> lines;  // what was done and what it measures now, in words
};
struct MendReport {
  std::vector<MendedFile> files;
  int failures = 0;
  bool listing = false;  // a list of what is kept: nothing is written
  int listed = 0;        // files with a kept version, in a list
};

// The bank a mend works on, and how it is measured.
struct MendOptions {
  std::string bank = ".";
  // Who holds the bank's lock, and how long one waits for another's.
  std::string tool = "kosound-check";
  int waitMs = 10000;
  // The bank as it stands now, measured as the check measures it (with
  // headroom: its flight rendered too): what a mend is made from, and what
  // the headroom's mend measures again after.
  std::function<BankMeasures(bool headroom)> measure;
};

// Mends every mendable finding (or those of one kind) in every file the
// bank plays, or in those named ("sound/gun.wav" or "gun.wav"), as each file
// is when the bank's lock is held. A file is written only where it stands in
// the bank's sound/ folder, reached through no link, whole, with its
// permissions, and only when the mend leaves no new kind of finding and the
// file did not change while it was mended; the maker's file is kept in
// sound/originals/ first unless it is kept already (kept_originals.h).
// kind Headroom lowers every file the bank plays by the one gain the
// headroom's finding gives, all of them or none.
MendReport mendBank(const MendOptions& options, const std::vector<std::string>& files,
                    std::optional<FindingKind> kind = std::nullopt);
// Puts the newest kept original back (of every file, or those named) once
// it is checked against the record, keeping first a file in the bank that is
// no mend's, and lets the kept copy go; older versions stay kept.
MendReport restoreBank(const MendOptions& options, const std::vector<std::string>& files);
// The kept versions of every file (or those named), oldest first.
MendReport listKept(const MendOptions& options, const std::vector<std::string>& files);

std::string formatMend(const MendReport& report);
nlohmann::ordered_json mendJson(const MendReport& report);

}  // namespace kosound::analysis
