// The kept originals, their record and the bank's lock (see the header).
#include "tools/analysis/kept_originals.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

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

using platform::FileIdentity;

constexpr const char* kRecordName = "record.json";
constexpr const char* kLockName = ".lock";
// A kept original is a sound file: at most a buffer's samples and its chunks.
constexpr std::uint64_t kKeptBytesMax = std::uint64_t{kWaveBytesMax} + (64u << 20);
// A file read for a mend is taken once nothing has written to it for this
// long (an editor saving it in parts), waiting in steps, for a second at most.
constexpr std::int64_t kQuietNs = 50'000'000;
constexpr int kQuietRounds = 40;

std::string now() {
  static std::mutex clock;
  std::lock_guard<std::mutex> lock(clock);
  const std::time_t t = std::time(nullptr);
  char text[40] = {};
  if (const std::tm* tm = std::gmtime(&t)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", tm);
  return text;
}

std::string shown(const std::string& leaf) { return std::string(kOriginalsFolder) + "/" + printableName(leaf); }
std::string inSound(const std::string& leaf) { return "sound/" + printableName(leaf); }

bool endsWith(const std::string& name, const char* tail) {
  const std::size_t n = std::char_traits<char>::length(tail);
  return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
}

// What a mend may leave in sound/originals/ that is no kept original.
bool ownFile(const std::string& name) {
  return name == kRecordName || name == kLockName || endsWith(name, ".partial") || endsWith(name, ".mending") ||
         endsWith(name, ".prior");
}

// A headroom mend's files set aside: the lowered one beside the bank's file,
// the file as it was among the originals.
std::string lowered(const std::string& leaf) { return leaf + ".mending"; }
std::string prior(const std::string& leaf) { return leaf + ".prior"; }

std::string shaOf(const std::vector<std::uint8_t>& bytes) { return tools::sha256Hex(bytes.data(), bytes.size()); }

// Eight random bytes in hex, for a name no one can guess.
std::string unguessable() {
  static std::mutex guard;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(guard);
  char text[24];
  std::snprintf(text, sizeof text, "%08x%08x", device(), device());
  return text;
}

// A file of sound/ that a mend left beside a sound (gun.wav.mending, or
// gun.wav.mending.<random>): the sounds' names, then the suffix.
bool leftByAMend(const std::string& name) {
  const std::size_t at = name.find(".mending");
  if (at == std::string::npos) return false;
  const std::string tail = name.substr(at + 8);
  return bankSoundLeaf(name.substr(0, at)) && (tail.empty() || tail[0] == '.');
}

}  // namespace

MendMoments& mendMoments() {
  static MendMoments moments;
  return moments;
}

bool MendingBank::enter(const std::string& bank, bool create, int waitMs, const std::string& who, std::string& reason,
                        bool listOnly) {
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
      if (!create && !sound_.look("originals").exists) {
        originals_ = platform::HeldFolder();
        return true;  // nothing kept any more
      }
      continue;
    }
    // A list writes nothing: on a bank that cannot be written to, it reads
    // the record as it stands.
    if (listOnly && holder.rfind("cannot open", 0) == 0) break;
    // Whoever holds the lock, this tool touches nothing.
    originals_ = platform::HeldFolder();
    char waited[40];
    std::snprintf(waited, sizeof waited, "%.1f s", waitMs / 1000.0);
    holder = printableName(holder);
    reason = holder.rfind("cannot", 0) == 0 || holder.find("no regular file") != std::string::npos ||
                     holder.find("another name") != std::string::npos
                 ? "the bank's lock: " + holder
                 : "another mend holds the bank: " + holder + "; waited " + waited + ", try again when it is done";
    return false;
  }
  if (!readRecord(reason)) return false;
  if (lock_.held() && record_.headroom) settleHeadroom();
  // What a killed mend left beside the sounds goes (a link itself, never
  // what it leads to; a folder stays, and is said when it is in the way).
  if (lock_.held() && !record_.headroom)
    for (const std::string& name : sound_.names())
      if (leftByAMend(name) && !sound_.look(name).directory) sound_.remove(name);
  return true;
}

bool MendingBank::readRecord(std::string& reason) {
  record_ = KeptRecord();
  const FileIdentity there = originals_.look(kRecordName);
  if (!there.exists) return true;
  std::vector<std::uint8_t> bytes;
  FileIdentity id;
  std::string why;
  if (!originals_.read(kRecordName, kRecordBytesMax, bytes, id, why)) {
    reason = std::string(kOriginalsFolder) + "/" + kRecordName + " cannot be read (" + why +
             "): nothing is mended or restored without it";
    return false;
  }
  if (!parseKeptRecord(bytes.data(), bytes.size(), record_, why)) {
    reason = std::string(kOriginalsFolder) + "/" + kRecordName + " " + why +
             ": nothing is mended or restored until it is moved away";
    return false;
  }
  return true;
}

std::vector<std::string> MendingBank::distrusted() const {
  std::vector<std::string> out;
  for (const auto& [key, why] : record_.distrusted)
    out.push_back(std::string(kOriginalsFolder) + "/" + kRecordName + ": its entry \"" + key +
                  "\" is not one this tool writes (" + why + "): not trusted, nothing is written for it");
  if (!record_.headroomDistrusted.empty())
    out.push_back(std::string(kOriginalsFolder) + "/" + kRecordName +
                  ": its headroom mend is not one this tool writes (" + record_.headroomDistrusted + "): not trusted");
  return out;
}

std::string MendingBank::distrustOf(const std::string& leaf) const {
  const auto it = record_.distrusted.find(printableName(leaf));
  if (it == record_.distrusted.end()) return {};
  return std::string(kOriginalsFolder) + "/" + kRecordName + ": its entry of " + inSound(leaf) +
         " is not one this tool writes (" + it->second + "): not trusted";
}

RecordEntry* MendingBank::entry(const std::string& leaf) {
  const auto it = record_.files.find(leaf);
  return it == record_.files.end() ? nullptr : &it->second;
}

bool MendingBank::readSettled(const std::string& leaf, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                              FileIdentity& identity, std::string& reason) const {
  std::vector<std::uint8_t> last;
  for (int round = 0;; ++round) {
    if (round == 0 && mendMoments().beforeRead) mendMoments().beforeRead(leaf);
    const std::int64_t started = platform::fileClockNowNs();
    if (!sound_.read(leaf, limit, bytes, identity, reason)) return false;
    if (round == 0 && mendMoments().afterRead) mendMoments().afterRead(leaf);
    // Read whole with no write meanwhile (the read checks that), and
    // nothing written for a while before: no editor is halfway through it.
    const std::int64_t quiet = started - identity.modifiedNs;
    if (quiet >= kQuietNs) return true;
    // A time in the future (a clock set wrong) is never quiet: two reads
    // that agree are taken then.
    if (round >= kQuietRounds) {
      if (bytes == last) return true;
      reason = inSound(leaf) + " keeps changing (an editor saving it?): it is left as it is, run it again";
      return false;
    }
    last = bytes;
    const std::int64_t wait = quiet < 0 ? kQuietNs / 2 : std::min(kQuietNs - quiet + 1'000'000, kQuietNs);
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

bool MendingBank::versions(const std::string& leaf, std::vector<KeptVersion>& out, std::string& reason) {
  out.clear();
  if (!originals_.held()) return true;
  const std::string distrust = distrustOf(leaf);
  if (!distrust.empty()) {
    reason = distrust;
    return false;
  }
  RecordEntry* e = entry(leaf);
  if (e == nullptr) {
    // An original kept before the record: trusted once it reads as a sound
    // of the bank.
    const FileIdentity there = originals_.look(leaf);
    if (!there.exists) return true;
    if (!plainFileName(leaf) || !bankSoundLeaf(leaf)) {
      reason = shown(leaf) + " is the original of no sound the bank plays: not trusted";
      return false;
    }
    if (!there.regular) {
      reason = shown(leaf) + ", the kept original, is a link or no regular file: not trusted";
      return false;
    }
    std::vector<std::uint8_t> bytes;
    FileIdentity id;
    WaveData wave;
    if (!originals_.read(leaf, kKeptBytesMax, bytes, id, reason)) return false;
    if (!wave.readWaveBytes(bytes.data(), bytes.size())) {
      reason = shown(leaf) + ", the kept original, does not read as a sound: not trusted";
      return false;
    }
    KeptVersion v{leaf, shaOf(bytes), bytes.size(), "before the record"};
    record_.files[leaf] = RecordEntry{{v}, "", {}};
    out.push_back(v);
    return true;
  }
  for (std::size_t i = 0; i < e->versions.size(); ++i) {
    const KeptVersion k = e->versions[i];
    const FileIdentity there = originals_.look(k.file);
    if (!there.exists) {
      // A restore moves the newest into place, then writes the record: if
      // the record could not be written, the bank's file is that version.
      std::vector<std::uint8_t> current;
      FileIdentity id;
      std::string why;
      const bool restored = i + 1 == e->versions.size() && sound_.read(leaf, kKeptBytesMax, current, id, why) &&
                            shaOf(current) == k.sha256;
      if (restored) {
        e->versions.pop_back();
        if (e->versions.empty()) record_.files.erase(leaf);
        return true;
      }
      reason = shown(k.file) + ", a kept original of " + inSound(leaf) + ", is gone";
      return false;
    }
    if (!there.regular) {
      reason = shown(k.file) + ", a kept original, is a link or no regular file: not trusted";
      return false;
    }
    std::vector<std::uint8_t> bytes;
    FileIdentity id;
    if (!originals_.read(k.file, kKeptBytesMax, bytes, id, reason)) return false;
    if (bytes.size() != k.bytes || shaOf(bytes) != k.sha256) {
      reason = shown(k.file) + " is not the file that was kept (" + std::to_string(bytes.size()) + " bytes, " +
               std::to_string(k.bytes) + " kept; its bytes changed since): not trusted";
      return false;
    }
    out.push_back(k);
  }
  return true;
}

bool MendingBank::readKept(const KeptVersion& version, std::vector<std::uint8_t>& bytes, FileIdentity& identity,
                           std::string& reason) const {
  if (!originals_.held() || !originals_.read(version.file, kKeptBytesMax, bytes, identity, reason)) {
    if (reason.empty()) reason = shown(version.file) + " cannot be read";
    return false;
  }
  if (bytes.size() != version.bytes || shaOf(bytes) != version.sha256) {
    reason = shown(version.file) + " changed as it was read: not trusted";
    return false;
  }
  return true;
}

bool MendingBank::known(const std::string& leaf, const std::string& sha) const {
  const auto it = record_.files.find(leaf);
  if (it == record_.files.end()) return false;
  if (it->second.mended == sha) return true;
  return std::any_of(it->second.versions.begin(), it->second.versions.end(),
                     [&](const KeptVersion& v) { return v.sha256 == sha; });
}

bool MendingBank::keep(const std::string& leaf, const std::vector<std::uint8_t>& bytes, const FileIdentity& like,
                       std::string& keptName, std::string& reason) {
  if (!plainFileName(leaf) || !bankSoundLeaf(leaf)) {
    reason = inSound(leaf) + " is no sound the bank plays";
    return false;
  }
  RecordEntry& e = record_.files[leaf];
  // The next free name: gun.wav first, then gun~2.wav, gun~3.wav, ...; a
  // name that is a version of no other sound, and that stands nowhere.
  std::size_t n = e.versions.size() + 1;
  auto taken = [&](const std::string& name) {
    if (originals_.look(name).exists) return true;
    for (const auto& [other, o] : record_.files)
      for (const KeptVersion& v : o.versions)
        if (v.file == name) return true;
    return false;
  };
  while (taken(versionName(leaf, n))) ++n;
  keptName = versionName(leaf, n);
  const std::string partial = keptName + ".partial";
  if (originals_.look(partial).exists && !originals_.remove(partial)) {
    reason = shown(partial) + " is in the way and cannot go";
    if (e.versions.empty() && e.mended.empty()) record_.files.erase(leaf);
    return false;
  }
  if (!originals_.create(partial, bytes.data(), bytes.size(), like, reason) ||
      !originals_.rename(partial, keptName, reason)) {
    originals_.remove(partial);
    if (e.versions.empty() && e.mended.empty()) record_.files.erase(leaf);
    return false;
  }
  e.versions.push_back({keptName, shaOf(bytes), bytes.size(), now()});
  return true;
}

void MendingBank::setMended(const std::string& leaf, const std::string& sha, std::vector<std::string> kinds) {
  if (RecordEntry* e = entry(leaf)) {
    e->mended = sha;
    e->mendedKinds = std::move(kinds);
  }
}

std::vector<std::string> MendingBank::leftByLastMend(const std::string& leaf, const std::string& sha) const {
  const auto it = record_.files.find(leaf);
  if (it == record_.files.end() || it->second.mended.empty() || it->second.mended != sha) return {};
  return it->second.mendedKinds;
}

bool MendingBank::restoreVersion(const std::string& leaf, const std::string& file, const FileIdentity& was, bool stood,
                                 std::string& reason) {
  RecordEntry* e = entry(leaf);
  const auto it =
      e ? std::find_if(e->versions.begin(), e->versions.end(), [&](const KeptVersion& v) { return v.file == file; })
        : std::vector<KeptVersion>::iterator();
  if (e == nullptr || it == e->versions.end()) {
    reason = "no original kept";
    return false;
  }
  const FileIdentity there = sound_.look(leaf);
  if (stood ? !there.unchanged(was) : there.exists) {
    reason = inSound(leaf) + " changed while it was restored: it is left as it is, run it again";
    return false;
  }
  if (!originals_.renameInto(file, sound_, leaf, reason)) return false;
  e->versions.erase(it);
  if (e->versions.empty()) record_.files.erase(leaf);
  return true;
}

FileIdentity MendingBank::ownerLike() const {
  FileIdentity like = originals_.look(".");
  like.mode = 0644;
  return like;
}

bool MendingBank::save(std::string& reason) {
  if (!originals_.held() || !lock_.held()) return true;
  const std::string partial = std::string(kRecordName) + ".partial";
  if (originals_.look(partial).exists) originals_.remove(partial);
  if (record_.files.empty() && record_.untrusted.empty() && !record_.headroom && record_.others.empty()) {
    originals_.remove(kRecordName);
    return true;
  }
  const std::string text = keptRecordText(record_);
  if (!originals_.create(partial, text.data(), text.size(), ownerLike(), reason)) return false;
  if (!originals_.rename(partial, kRecordName, reason)) {
    originals_.remove(partial);
    return false;
  }
  return true;
}

void MendingBank::tidy() {
  // Only the lock's holder tidies: a tool that did not take it touches nothing.
  if (!originals_.held() || !lock_.held()) return;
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
  for (const auto& [leaf, e] : record_.files) {
    out.push_back(leaf);
    for (const KeptVersion& v : e.versions) recorded.push_back(v.file);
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
        std::find(out.begin(), out.end(), name) == out.end() && !record_.distrusted.count(printableName(name)))
      out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

bool MendingBank::replace(const std::string& leaf, const std::vector<std::uint8_t>& bytes, const FileIdentity& like,
                          bool stood, std::string& reason) const {
  // The mend's own file beside the bank's, under a name no one can know
  // before it is made (a link put at a name known in advance would only be
  // refused, again and again); made exclusively, never through a link.
  std::string partial;
  bool made = false;
  for (int attempt = 0; attempt < 8 && !made; ++attempt) {
    partial = lowered(leaf) + "." + unguessable();
    made = sound_.create(partial, bytes.data(), bytes.size(), like, reason);
  }
  const std::string where = inSound(partial);
  if (!made) return false;
  // The file just made, as it stands: what must be what is swapped in.
  const FileIdentity ours = sound_.look(partial);
  if (!ours.regular) {
    if (ours.exists && !ours.directory) sound_.remove(partial);
    reason = where + " was replaced as it was written (a link?): nothing is written";
    return false;
  }
  const FileIdentity current = sound_.look(leaf);
  if (stood ? !current.unchanged(like) : current.exists) {
    sound_.remove(partial);
    reason = inSound(leaf) +
             " changed while it was mended (saved again by an editor?): it is left as it is, run the mend again";
    return false;
  }
  if (mendMoments().beforeSwap) mendMoments().beforeSwap(leaf);
  bool unsupported = true;
  if (stood && sound_.exchange(partial, leaf, unsupported, reason)) {
    // What came in must be the file made, and what went out the file that
    // was read: a save that landed since the look above, or anything put
    // at the mend's own file, is swapped back, and the save wins.
    // (A name's inode may be taken again at once: the kind of file, its size
    // and time are looked at too.)
    const FileIdentity in = sound_.look(leaf);
    const bool oursIn = in.regular && in.unchanged(ours);
    if (!oursIn || !sound_.look(partial).unchanged(like)) {
      bool ignored = false;
      std::string why;
      if (!sound_.exchange(partial, leaf, ignored, why)) {
        reason = inSound(leaf) + " was saved again as it was mended: that save is in " + where +
                 " (it could not be put back: " + why + ")";
        return false;
      }
      sound_.remove(partial);  // the file made, or a link itself, never what it leads to
      reason = oursIn ? inSound(leaf) +
                            " changed while it was mended (saved again by an editor?): it is left as it is, run "
                            "the mend again"
                      : where + " was replaced as it was written (a link?): nothing is written";
      return false;
    }
    sound_.remove(partial);
  } else if (!unsupported) {
    sound_.remove(partial);
    return false;
  } else if (!sound_.look(partial).regular || !sound_.look(partial).unchanged(ours) ||
             !sound_.rename(partial, leaf, reason)) {
    if (reason.empty() || reason.rfind("cannot move", 0) != 0)
      reason = where + " was replaced as it was written (a link?): nothing is written";
    sound_.remove(partial);
    return false;
  }
  if (mendMoments().afterSwap) mendMoments().afterSwap(leaf);
  return true;
}

void MendingBank::removeAside(const std::string& leaf) const {
  const FileIdentity m = sound_.look(lowered(leaf));
  if (m.exists && !m.directory) sound_.remove(lowered(leaf));
  const FileIdentity p = originals_.look(prior(leaf));
  if (p.exists && !p.directory) originals_.remove(prior(leaf));
}

bool MendingBank::putBack(const HeadroomStep& step, std::string& reason) {
  std::vector<std::uint8_t> bytes;
  FileIdentity id, was;
  if (!originals_.read(prior(step.file), kKeptBytesMax, bytes, id, reason) || shaOf(bytes) != step.before) {
    reason = inSound(step.file) + " cannot be put back: its copy as it was, " + shown(prior(step.file)) +
             ", is gone or changed";
    return false;
  }
  std::vector<std::uint8_t> current;
  if (!sound_.read(step.file, kKeptBytesMax, current, was, reason) || shaOf(current) != step.after) {
    reason = inSound(step.file) + " changed since it was lowered: it is left as it is";
    return false;
  }
  if (!sound_.look(step.file).unchanged(was) || !originals_.renameInto(prior(step.file), sound_, step.file, reason))
    return false;
  return true;
}

bool MendingBank::swapHeadroom(double lowerByDb, const std::vector<HeadroomFile>& files, std::string& reason) {
  if (!lock_.held()) {
    reason = "the bank's lock is not held";
    return false;
  }
  auto clear = [&] {
    for (const HeadroomFile& f : files) removeAside(f.leaf);
  };
  // Every file aside first: the lowered one, and the one as it was. A full
  // disk or a file in the way stops the mend here, before the bank changes.
  std::vector<FileIdentity> made;
  for (const HeadroomFile& f : files) {
    removeAside(f.leaf);
    if (!sound_.create(lowered(f.leaf), f.after.data(), f.after.size(), f.was, reason) ||
        !originals_.create(prior(f.leaf), f.before.data(), f.before.size(), f.was, reason)) {
      clear();
      return false;
    }
    made.push_back(sound_.look(lowered(f.leaf)));
  }
  HeadroomJournal journal{lowerByDb, now(), {}};
  for (const HeadroomFile& f : files) journal.files.push_back({f.leaf, shaOf(f.before), shaOf(f.after)});
  record_.headroom = journal;
  if (!save(reason)) {
    record_.headroom.reset();
    clear();
    return false;
  }
  // Then each swapped in; a file saved meanwhile stops the mend, and what was
  // swapped goes back.
  std::size_t swapped = 0;
  std::string why;
  for (; swapped < files.size(); ++swapped) {
    const HeadroomFile& f = files[swapped];
    if (!sound_.look(f.leaf).unchanged(f.was)) {
      why = inSound(f.leaf) + " changed while the bank was lowered (saved again by an editor?)";
      break;
    }
    if (mendMoments().beforeSwap) mendMoments().beforeSwap(f.leaf);
    bool unsupported = true;
    const FileIdentity aside = sound_.look(lowered(f.leaf));
    if (!made[swapped].regular || !aside.regular || !aside.unchanged(made[swapped])) {
      why = inSound(lowered(f.leaf)) + " was replaced as it was written (a link?)";
      break;
    }
    if (sound_.exchange(lowered(f.leaf), f.leaf, unsupported, why)) {
      const FileIdentity in = sound_.look(f.leaf);
      if (!in.regular || !in.unchanged(made[swapped]) || !sound_.look(lowered(f.leaf)).unchanged(f.was)) {
        bool ignored = false;
        std::string back;
        if (!sound_.exchange(lowered(f.leaf), f.leaf, ignored, back)) {
          why = inSound(f.leaf) + " was saved again as the bank was lowered: that save is in " +
                inSound(lowered(f.leaf)) + " (it could not be put back: " + back + ")";
          ++swapped;  // the lowered file stands there: put back with the rest
          break;
        }
        why = inSound(f.leaf) + " changed while the bank was lowered (saved again by an editor?)";
        break;
      }
    } else if (!unsupported || !sound_.rename(lowered(f.leaf), f.leaf, why)) {
      break;
    }
    if (mendMoments().afterSwap) mendMoments().afterSwap(f.leaf);
  }
  if (swapped < files.size()) {
    std::vector<std::string> stuck;
    for (std::size_t i = 0; i < swapped; ++i) {
      std::string cannot;
      if (!putBack(journal.files[i], cannot)) stuck.push_back(cannot);
    }
    reason = why + ": nothing is lowered" +
             (swapped > 0 ? " (the " + std::to_string(swapped) + " already lowered are put back)" : std::string());
    for (const std::string& s : stuck) reason += "; " + s;
    if (stuck.empty()) {
      clear();
      record_.headroom.reset();
    }
    std::string unsaid;
    save(unsaid);
    return false;
  }
  for (const HeadroomStep& step : journal.files)
    setMended(step.file, step.after, leftByLastMend(step.file, step.before));
  clear();
  record_.headroom.reset();
  if (!save(reason)) {
    // Every file is lowered; the next tool that holds the bank finishes it.
    reason = "every file is lowered, but the record could not be written (" + reason +
             "): the next mend or restore finishes it";
    return true;
  }
  reason.clear();
  return true;
}

void MendingBank::settleHeadroom() {
  const HeadroomJournal journal = *record_.headroom;
  std::vector<const HeadroomStep*> swapped;
  std::vector<std::string> changed;
  for (const HeadroomStep& step : journal.files) {
    std::vector<std::uint8_t> current;
    FileIdentity id;
    std::string why;
    const std::string sha = sound_.read(step.file, kKeptBytesMax, current, id, why) ? shaOf(current) : std::string();
    if (sha == step.after)
      swapped.push_back(&step);
    else if (sha != step.before)
      changed.push_back(inSound(step.file));
  }
  char gain[32];
  std::snprintf(gain, sizeof gain, "%.1f dB", journal.lowerByDb);
  const std::string what = "the headroom mend begun " +
                           (journal.since.empty() ? std::string("earlier") : journal.since) +
                           " (every file lowered by " + gain + ") was cut short";
  std::vector<std::string> stuck;
  if (swapped.size() == journal.files.size()) {
    for (const HeadroomStep& step : journal.files)
      setMended(step.file, step.after, leftByLastMend(step.file, step.before));
    settled_.push_back(what + " after every file was lowered: it is finished");
  } else {
    for (const HeadroomStep* step : swapped) {
      std::string why;
      if (!putBack(*step, why)) stuck.push_back(why);
    }
    settled_.push_back(what + " with " + std::to_string(swapped.size()) + " of " +
                       std::to_string(journal.files.size()) + " files lowered: " +
                       (stuck.empty() ? std::string("those are put back, and the bank is as it was before it")
                                      : std::string("not every one could be put back")));
    for (const std::string& c : changed) settled_.push_back(c + " changed since (saved again?): it is left as it is");
    for (const std::string& s : stuck) settled_.push_back(s);
  }
  if (stuck.empty()) {
    for (const HeadroomStep& step : journal.files) removeAside(step.file);
    record_.headroom.reset();
  }
  std::string reason;
  if (!save(reason)) settled_.push_back("the record of kept originals could not be written: " + reason);
}

std::string newestOriginal(const std::string& bank, const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string reason;
  platform::HeldFolder root = platform::HeldFolder::open(bank, reason);
  platform::HeldFolder sound = root.child("sound", false, reason);
  platform::HeldFolder originals = sound.child("originals", false, reason);
  if (!originals.held() || !plainFileName(leaf)) return {};
  std::string name = leaf;
  std::vector<std::uint8_t> bytes;
  FileIdentity id;
  KeptRecord record;
  if (originals.read(kRecordName, kRecordBytesMax, bytes, id, reason) &&
      parseKeptRecord(bytes.data(), bytes.size(), record, reason)) {
    if (record.distrusted.count(printableName(leaf))) return {};
    const auto it = record.files.find(leaf);
    if (it != record.files.end() && !it->second.versions.empty()) name = it->second.versions.back().file;
  }
  if (!plainFileName(name) || !originals.look(name).regular) return {};
  return std::string(kOriginalsFolder) + "/" + name;
}

namespace {

// A bank's record read as it stands, for a tool that changes nothing: false
// when there is none, or none to trust.
bool readBankRecord(const std::string& bank, KeptRecord& record) {
  std::string reason;
  platform::HeldFolder root = platform::HeldFolder::open(bank, reason);
  platform::HeldFolder originals = root.child("sound", false, reason).child("originals", false, reason);
  std::vector<std::uint8_t> bytes;
  FileIdentity id;
  return originals.held() && originals.read(kRecordName, kRecordBytesMax, bytes, id, reason) &&
         parseKeptRecord(bytes.data(), bytes.size(), record, reason);
}

}  // namespace

std::map<std::string, LastMend> lastMends(const std::string& bank) {
  std::map<std::string, LastMend> out;
  KeptRecord record;
  if (!readBankRecord(bank, record)) return out;
  for (const auto& [leaf, e] : record.files)
    if (!e.mended.empty() && !e.mendedKinds.empty()) out[leaf] = {e.mended, e.mendedKinds};
  return out;
}

std::string unfinishedMend(const std::string& bank) {
  KeptRecord record;
  if (!readBankRecord(bank, record) || !record.headroom) return {};
  char line[200];
  std::snprintf(
      line, sizeof line, "a headroom mend (every file lowered by %.1f dB, begun %s) is under way or was cut short",
      record.headroom->lowerByDb, record.headroom->since.empty() ? "earlier" : record.headroom->since.c_str());
  return std::string(line) +
         ": its files may not all be lowered; the next kosound-check --mend or --restore puts the "
         "bank back as it was before it, or finishes it";
}

}  // namespace kosound::analysis
