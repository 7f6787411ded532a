// kosound-check --mend: what can be mended in a sound is mended in the file
// itself, in its own format, and the original is kept: which file, which
// finding, where the original goes. The arithmetic is mend_arithmetic.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/check/check.h"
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
constexpr const char* kMendableKinds[] = {"dc", "loudness", "seam-jump", "seam-dip", "late-head", "hard-start"};
bool mendableKind(const std::string& kind);

// The folder, inside sound/, where a mend keeps a file's original.
constexpr const char* kOriginalsFolder = "sound/originals";

// Mends every mendable finding (or those of one kind) in every file the
// bank plays, or in those named ("sound/gun.wav" or "gun.wav"). A file is
// written only where it stands in the bank's sound/ folder, reached through
// no link; the first original is kept in sound/originals/.
MendReport mendBank(const CheckOptions& options, const std::vector<std::string>& files, const std::string& kind = {});
// Puts the kept originals back (every one, or those named) and lets the
// kept copy go once the file is it again, byte for byte.
MendReport restoreBank(const CheckOptions& options, const std::vector<std::string>& files);

std::string formatMend(const MendReport& report);
nlohmann::ordered_json mendJson(const MendReport& report);

}  // namespace kosound::check
