// The kept originals, their record and the bank's lock (see the header).
#include "tools/analysis/kept_originals.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "audio/wave_data.h"
#include "tools/common/sha256.h"

#ifdef _WIN32
#include <process.h>
#define KOSOUND_PID _getpid()
#else
#include <unistd.h>
#define KOSOUND_PID ::getpid()
#endif

namespace kosound::analysis {

namespace {

using json = nlohmann::json;

constexpr const char* kRecordName = "record.json";
constexpr const char* kLockName = ".lock";
// A record is a few lines a file; anything past this is no record of ours.
constexpr std::uint64_t kRecordBytesMax = 16u << 20;
// A kept original is a sound file: at most a buffer's samples and its chunks.
constexpr std::uint64_t kKeptBytesMax = std::uint64_t{kWaveBytesMax} + (64u << 20);

std::string now() {
  static std::mutex clock;
  std::lock_guard<std::mutex> lock(clock);
  const std::time_t t = std::time(nullptr);
  char text[40] = {};
  if (const std::tm* tm = std::gmtime(&t)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", tm);
  return text;
}

std::string shown(const std::string& leaf) { return std::string(kOriginalsFolder) + "/" + printableName(leaf); }

// What a mend may leave in sound/originals/ that is no kept original.
bool ownFile(const std::string& name) {
  auto endsWith = [&](const char* tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  return name == kRecordName || name == kLockName || endsWith(".partial") || endsWith(".mending");
}

// "gun.wav" as its n-th version's name: "gun~2.wav".
std::string versionName(const std::string& leaf, std::size_t n) {
  if (n <= 1) return leaf;
  const std::size_t dot = leaf.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : leaf.substr(dot);
  return stem + "~" + std::to_string(n) + ext;
}

}  // namespace

std::string printableName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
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

bool MendingBank::enter(const std::string& bank, bool create, int waitMs, const std::string& who,
                        std::string& reason) {
  root_ = platform::HeldFolder::open(bank, reason);
  if (!root_.held()) {
    reason = "the bank " + reason;
    return false;
  }
  std::string why;
  sound_ = root_.child("sound", false, why);
  if (!sound_.held()) {
    reason = "the bank's sound/ folder cannot be held (" + why + "): nothing in it is written";
    return false;
  }
  if (!create && !sound_.look("originals").exists) return true;
  char note[160];
  std::snprintf(note, sizeof note, "%s (process %d), since %s\n", who.c_str(), static_cast<int>(KOSOUND_PID),
                now().c_str());
  // A restore that let the last kept copy go removes the folder, and its
  // lock with it, as this one waits: then it is made anew.
  for (int attempt = 0;; ++attempt) {
    originals_ = sound_.child("originals", create, why);
    if (!originals_.held()) {
      reason = std::string(kOriginalsFolder) + " cannot be used: " + why;
      return false;
    }
    std::string holder;
    lock_ = platform::HeldFolder::FolderLock::take(originals_, kLockName, note, waitMs, holder);
    if (lock_.held()) break;
    if (attempt < 3 && !originals_.look(".").sameFile(sound_.look("originals"))) {
      if (!create && !sound_.look("originals").exists) return true;  // nothing kept any more
      continue;
    }
    char waited[40];
    std::snprintf(waited, sizeof waited, "%.1f s", waitMs / 1000.0);
    reason = holder.rfind("cannot", 0) == 0 || holder.find("no regular file") != std::string::npos
                 ? "the bank's lock: " + holder
                 : "another mend holds the bank: " + holder + "; waited " + waited + ", try again when it is done";
    return false;
  }
  return readRecord(reason);
}

bool MendingBank::readRecord(std::string& reason) {
  record_ = json::object();
  const platform::FileIdentity there = originals_.look(kRecordName);
  if (!there.exists) return true;
  std::vector<std::uint8_t> bytes;
  platform::FileIdentity id;
  std::string why;
  if (!originals_.read(kRecordName, kRecordBytesMax, bytes, id, why)) {
    reason = std::string(kOriginalsFolder) + "/" + kRecordName + " cannot be read (" + why +
             "): nothing is mended or restored without it";
    return false;
  }
  json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_object()) {
    reason = std::string(kOriginalsFolder) + "/" + kRecordName +
             " is not the record of kept originals this tool writes: nothing is mended or restored until it is "
             "moved away";
    return false;
  }
  for (auto& [leaf, e] : parsed["files"].items()) {
    bool good = e.is_object() && e.contains("versions") && e["versions"].is_array();
    if (good)
      for (const json& v : e["versions"])
        good = good && v.is_object() && v.contains("file") && v["file"].is_string() && v.contains("sha256") &&
               v["sha256"].is_string() && v.contains("bytes") && v["bytes"].is_number_unsigned();
    if (!good) {
      reason = std::string(kOriginalsFolder) + "/" + kRecordName + ": the entry of " + printableName(leaf) +
               " is not one this tool writes: nothing is mended or restored until the record is moved away";
      return false;
    }
  }
  record_ = std::move(parsed);
  return true;
}

json* MendingBank::entry(const std::string& leaf) {
  if (!record_.contains("files")) record_["files"] = json::object();
  json& files = record_["files"];
  return files.contains(leaf) ? &files[leaf] : nullptr;
}

bool MendingBank::versions(const std::string& leaf, std::vector<KeptVersion>& out, std::string& reason) {
  out.clear();
  if (!originals_.held()) return true;
  json* e = entry(leaf);
  if (e == nullptr) {
    // An original kept before the record: trusted once it reads as a sound.
    const platform::FileIdentity there = originals_.look(leaf);
    if (!there.exists) return true;
    if (!there.regular) {
      reason = shown(leaf) + ", the kept original, is a link or no regular file: not trusted";
      return false;
    }
    std::vector<std::uint8_t> bytes;
    platform::FileIdentity id;
    WaveData wave;
    if (!originals_.read(leaf, kKeptBytesMax, bytes, id, reason)) return false;
    if (!wave.readWaveBytes(bytes.data(), bytes.size())) {
      reason = shown(leaf) + ", the kept original, does not read as a sound: not trusted";
      return false;
    }
    KeptVersion v{leaf, tools::sha256Hex(bytes.data(), bytes.size()), bytes.size(), "before the record"};
    record_["files"][leaf] = {{"versions", json::array({{{"file", v.file}, {"sha256", v.sha256},
                                                          {"bytes", v.bytes}, {"kept", v.kept}}})},
                              {"mended", ""}};
    out.push_back(v);
    return true;
  }
  for (const json& v : (*e)["versions"]) {
    KeptVersion k{v["file"].get<std::string>(), v["sha256"].get<std::string>(), v["bytes"].get<std::uint64_t>(),
                  v.value("kept", std::string())};
    const platform::FileIdentity there = originals_.look(k.file);
    if (k.file.find_first_of("/\\") != std::string::npos || k.file == "." || k.file == "..") {
      reason = std::string(kOriginalsFolder) + "/" + kRecordName + " names " + printableName(k.file) +
               ", no file of that folder: not trusted";
      return false;
    }
    if (!there.exists) {
      // A restore moves the newest into place, then writes the record: if
      // the record could not be written, the bank's file is that version.
      std::vector<std::uint8_t> current;
      platform::FileIdentity id;
      std::string why;
      const bool restored = &v == &(*e)["versions"].back() && sound_.read(leaf, kKeptBytesMax, current, id, why) &&
                            tools::sha256Hex(current.data(), current.size()) == k.sha256;
      if (restored) {
        (*e)["versions"].erase((*e)["versions"].size() - 1);
        if ((*e)["versions"].empty()) record_["files"].erase(leaf);
        return true;
      }
      reason = shown(k.file) + ", a kept original of sound/" + printableName(leaf) + ", is gone";
      return false;
    }
    if (!there.regular) {
      reason = shown(k.file) + ", a kept original, is a link or no regular file: not trusted";
      return false;
    }
    std::vector<std::uint8_t> bytes;
    platform::FileIdentity id;
    if (!originals_.read(k.file, kKeptBytesMax, bytes, id, reason)) return false;
    if (bytes.size() != k.bytes || tools::sha256Hex(bytes.data(), bytes.size()) != k.sha256) {
      reason = shown(k.file) + " is not the file that was kept (" + std::to_string(bytes.size()) + " bytes, " +
               std::to_string(k.bytes) + " kept; its bytes changed since): not trusted";
      return false;
    }
    out.push_back(k);
  }
  return true;
}

bool MendingBank::readKept(const KeptVersion& version, std::vector<std::uint8_t>& bytes,
                           platform::FileIdentity& identity, std::string& reason) const {
  if (!originals_.held() || !originals_.read(version.file, kKeptBytesMax, bytes, identity, reason)) {
    if (reason.empty()) reason = shown(version.file) + " cannot be read";
    return false;
  }
  if (bytes.size() != version.bytes || tools::sha256Hex(bytes.data(), bytes.size()) != version.sha256) {
    reason = shown(version.file) + " changed as it was read: not trusted";
    return false;
  }
  return true;
}

bool MendingBank::known(const std::string& leaf, const std::string& sha) const {
  const json& files = record_.contains("files") ? record_["files"] : json::object();
  if (!files.contains(leaf)) return false;
  const json& e = files[leaf];
  if (e.value("mended", std::string()) == sha) return true;
  return std::any_of(e["versions"].begin(), e["versions"].end(),
                     [&](const json& v) { return v["sha256"].get<std::string>() == sha; });
}

bool MendingBank::keep(const std::string& leaf, const std::vector<std::uint8_t>& bytes,
                       const platform::FileIdentity& like, std::string& keptName, std::string& reason) {
  json* e = entry(leaf);
  if (e == nullptr) {
    record_["files"][leaf] = {{"versions", json::array()}, {"mended", ""}};
    e = entry(leaf);
  }
  // The next free name: gun.wav first, then gun~2.wav, gun~3.wav, ...
  std::size_t n = (*e)["versions"].size() + 1;
  auto taken = [&](const std::string& name) {
    if (originals_.look(name).exists) return true;
    for (const auto& [other, o] : record_["files"].items())
      for (const json& v : o["versions"])
        if (v["file"].get<std::string>() == name) return true;
    return false;
  };
  while (taken(versionName(leaf, n))) ++n;
  keptName = versionName(leaf, n);
  const std::string partial = keptName + ".partial";
  if (originals_.look(partial).exists && !originals_.remove(partial)) {
    reason = shown(partial) + " is in the way and cannot go";
    return false;
  }
  platform::FileIdentity mode = like;
  if (!originals_.create(partial, bytes.data(), bytes.size(), mode, reason)) return false;
  if (!originals_.rename(partial, keptName, reason)) {
    originals_.remove(partial);
    return false;
  }
  (*e)["versions"].push_back({{"file", keptName},
                              {"sha256", tools::sha256Hex(bytes.data(), bytes.size())},
                              {"bytes", bytes.size()},
                              {"kept", now()}});
  return true;
}

void MendingBank::setMended(const std::string& leaf, const std::string& sha) {
  if (json* e = entry(leaf)) (*e)["mended"] = sha;
}

bool MendingBank::restoreVersion(const std::string& leaf, const std::string& file, const platform::FileIdentity& was,
                                 bool stood, std::string& reason) {
  json* e = entry(leaf);
  json* versions = e ? &(*e)["versions"] : nullptr;
  const auto it = versions ? std::find_if(versions->begin(), versions->end(),
                                          [&](const json& v) { return v["file"].get<std::string>() == file; })
                           : json::iterator();
  if (versions == nullptr || it == versions->end()) {
    reason = "no original kept";
    return false;
  }
  const platform::FileIdentity now = sound_.look(leaf);
  if (stood ? !now.unchanged(was) : now.exists) {
    reason = "sound/" + printableName(leaf) + " changed while it was restored: it is left as it is, run it again";
    return false;
  }
  if (!originals_.renameInto(file, sound_, leaf, reason)) return false;
  versions->erase(it);
  if (versions->empty()) record_["files"].erase(leaf);
  return true;
}

bool MendingBank::save(std::string& reason) {
  if (!originals_.held()) return true;
  const std::string partial = std::string(kRecordName) + ".partial";
  if (originals_.look(partial).exists) originals_.remove(partial);
  if (!record_.contains("files") || record_["files"].empty()) {
    originals_.remove(kRecordName);
    return true;
  }
  const std::string text = record_.dump(2) + "\n";
  platform::FileIdentity plain;
  if (!originals_.create(partial, text.data(), text.size(), plain, reason)) return false;
  if (!originals_.rename(partial, kRecordName, reason)) {
    originals_.remove(partial);
    return false;
  }
  return true;
}

void MendingBank::tidy() {
  if (!originals_.held()) return;
  for (const std::string& name : originals_.names())
    if (name != kLockName) return;
  // Nothing kept: the lock goes with its folder, removed while it is held
  // (a mend waiting on it finds it gone and makes the folder anew), then let
  // go, then the folder.
  originals_.remove(kLockName);
  lock_ = platform::HeldFolder::FolderLock();
  originals_ = platform::HeldFolder();
  sound_.removeFolder("originals");
}

std::vector<std::string> MendingBank::keptFiles() const {
  std::vector<std::string> out;
  if (!originals_.held()) return out;
  std::vector<std::string> recorded;
  if (record_.contains("files"))
    for (const auto& [leaf, e] : record_["files"].items()) {
      out.push_back(leaf);
      for (const json& v : e["versions"]) recorded.push_back(v["file"].get<std::string>());
    }
  // An original kept before the record is a sound's: a .wav file, in any
  // letter case; anything else a maker left there is not the tools'.
  auto isWav = [](const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".wav";
  };
  for (const std::string& name : originals_.names())
    if (!ownFile(name) && isWav(name) && std::find(recorded.begin(), recorded.end(), name) == recorded.end() &&
        std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

bool MendingBank::replace(const std::string& leaf, const std::vector<std::uint8_t>& bytes,
                          const platform::FileIdentity& like, bool stood, std::string& reason) const {
  const std::string partial = leaf + ".mending";
  const std::string where = "sound/" + printableName(partial);
  // What a killed mend left goes (a link itself, never what it leads to); a
  // link made again at once is not followed: the exclusive create refuses it.
  bool made = false;
  for (int attempt = 0; attempt < 3 && !made; ++attempt) {
    const platform::FileIdentity there = sound_.look(partial);
    if (there.exists) {
      if (there.directory || !sound_.remove(partial)) {
        reason = where + " is in the way";
        return false;
      }
    }
    made = sound_.create(partial, bytes.data(), bytes.size(), like, reason);
  }
  if (!made) return false;
  const platform::FileIdentity now = sound_.look(leaf);
  if (stood ? !now.unchanged(like) : now.exists) {
    sound_.remove(partial);
    reason = "sound/" + printableName(leaf) +
             " changed while it was mended (saved again by an editor?): it is left as it is, run the mend again";
    return false;
  }
  if (!sound_.rename(partial, leaf, reason)) {
    sound_.remove(partial);
    return false;
  }
  return true;
}

std::string newestOriginal(const std::string& bank, const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string reason;
  platform::HeldFolder root = platform::HeldFolder::open(bank, reason);
  platform::HeldFolder sound = root.child("sound", false, reason);
  platform::HeldFolder originals = sound.child("originals", false, reason);
  if (!originals.held()) return {};
  std::string name = leaf;
  std::vector<std::uint8_t> bytes;
  platform::FileIdentity id;
  if (originals.read(kRecordName, kRecordBytesMax, bytes, id, reason)) {
    const json record = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (record.is_object() && record.contains("files") && record["files"].is_object() &&
        record["files"].contains(leaf)) {
      const json& versions = record["files"][leaf].value("versions", json::array());
      if (versions.is_array() && !versions.empty() && versions.back().contains("file") &&
          versions.back()["file"].is_string())
        name = versions.back()["file"].get<std::string>();
    }
  }
  if (name.find_first_of("/\\") != std::string::npos || !originals.look(name).regular) return {};
  return std::string(kOriginalsFolder) + "/" + name;
}

}  // namespace kosound::analysis
