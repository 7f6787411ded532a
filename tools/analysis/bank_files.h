// The bank's sound files as a mend and a restore name them and read them:
// for tools/analysis's own files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/wave_data.h"
#include "tools/analysis/mend.h"

namespace kosound::analysis {

// "sound/gun.wav" or "gun.wav" as the bank's name of a file in sound/: one
// name, no folder, nothing that climbs out.
inline bool bankSoundName(const std::string& given, std::string& name, std::string& reason) {
  std::string rest = given;
  for (const char* prefix : {"sound/", "sound\\"})
    if (rest.rfind(prefix, 0) == 0) rest.erase(0, 6);
  if (rest.empty() || rest == "." || rest == ".." || rest == "originals" ||
      rest.find_first_of("/\\:") != std::string::npos) {
    reason = "not the name of a file in the bank's sound/ folder";
    return false;
  }
  name = "sound/" + rest;
  return true;
}

// The names given, as the bank's names; each one that is none is said and
// counted as a failure.
inline std::vector<std::string> bankSoundNames(const std::vector<std::string>& given, MendReport& out) {
  std::vector<std::string> names;
  for (const std::string& g : given) {
    std::string name, reason;
    if (bankSoundName(g, name, reason)) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      continue;
    }
    out.files.push_back({g, "", false, true, {}, {reason}});
    ++out.failures;
  }
  return names;
}

// What entering the bank put right, and what its record holds that is not
// trusted (a failure each, when every file is asked for).
inline void sayEntering(const MendingBank& bank, bool all, MendReport& out) {
  if (!bank.settled().empty()) out.files.push_back({"headroom", "", false, false, {}, bank.settled()});
  if (!all) return;
  for (const std::string& line : bank.distrusted()) {
    out.files.push_back({std::string(kOriginalsFolder) + "/record.json", "", false, true, {}, {line}});
    ++out.failures;
  }
}

// The most a mend reads of a file: a buffer's samples and its chunks.
constexpr std::uint64_t kSoundFileBytesMax = std::uint64_t{kWaveBytesMax} + (64u << 20);

}  // namespace kosound::analysis
