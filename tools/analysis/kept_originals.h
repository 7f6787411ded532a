// The bank a mend or a restore writes in: its sound/ and sound/originals/
// folders held open (no link made at any moment leads outside), one mend at
// a time (a lock that the check and the studio take alike), and the record of
// the originals kept, so that every version of a file the maker had stays
// kept byte for byte and is checked before it is trusted.
//
// sound/originals/record.json holds, for each file of sound/, the versions
// kept (oldest first: "gun.wav", then "gun~2.wav", ...), each with its
// SHA-256 and size, and the SHA-256 of what the last mend wrote. A file in the
// bank that is neither that nor a kept version is the maker's own (a new
// export), and is kept before anything overwrites it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/held_folder.h"

namespace kosound::analysis {

// The folder, inside sound/, where a mend keeps a file's originals.
constexpr const char* kOriginalsFolder = "sound/originals";

struct KeptVersion {
  std::string file;  // its name in sound/originals/
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string kept;  // when, in words
};

class MendingBank {
 public:
  // Holds BANK/sound and, where it is there (or create is set: made),
  // sound/originals; takes the bank's lock, waiting at most waitMs for
  // another mend (who says which tool this is, for the one that waits); reads
  // the record. False with the reason.
  bool enter(const std::string& bank, bool create, int waitMs, const std::string& who, std::string& reason);
  bool hasOriginals() const { return originals_.held(); }
  const platform::HeldFolder& sound() const { return sound_; }

  // The kept versions of sound/LEAF, oldest first, each checked: a regular
  // file whose bytes are those recorded. An original kept before there was a
  // record is taken in when it is a regular file that reads as a sound. False,
  // with the reason, when any version is not to be trusted.
  bool versions(const std::string& leaf, std::vector<KeptVersion>& out, std::string& reason);
  // A version's bytes, read and checked against the record once more.
  bool readKept(const KeptVersion& version, std::vector<std::uint8_t>& bytes, platform::FileIdentity& identity,
                std::string& reason) const;
  // Whether these bytes (their SHA-256) are kept for LEAF, or are what the
  // last mend wrote.
  bool known(const std::string& leaf, const std::string& sha) const;
  // Keeps the bytes as LEAF's newest version (written whole, then named),
  // the record changed with it; its name in sound/originals/ in keptName.
  bool keep(const std::string& leaf, const std::vector<std::uint8_t>& bytes, const platform::FileIdentity& like,
            std::string& keptName, std::string& reason);
  void setMended(const std::string& leaf, const std::string& sha);
  // Moves the version of LEAF kept as FILE into place over sound/LEAF (which
  // must still be the file that was read: was, when stood is set; else
  // nothing there), and out of the record: a rename, so that a full disk
  // does not stop it.
  bool restoreVersion(const std::string& leaf, const std::string& file, const platform::FileIdentity& was, bool stood,
                      std::string& reason);
  // The record written whole and moved into place.
  bool save(std::string& reason);
  // Removes sound/originals/ when nothing is kept in it any more.
  void tidy();
  // The files of sound/ with kept versions (leaf names, sorted), and those
  // whose original was kept before the record.
  std::vector<std::string> keptFiles() const;

  // Writes the bytes over sound/LEAF through a file beside it, with like's
  // permissions, moved into place once sound/LEAF is still the file that was
  // read (like, when stood is set) or, when it is not, nothing stands there.
  bool replace(const std::string& leaf, const std::vector<std::uint8_t>& bytes, const platform::FileIdentity& like,
               bool stood, std::string& reason) const;

 private:
  bool readRecord(std::string& reason);
  nlohmann::json* entry(const std::string& leaf);
  platform::HeldFolder root_, sound_, originals_;
  platform::HeldFolder::FolderLock lock_;
  nlohmann::json record_ = nlohmann::json::object();
};

// The newest kept original of a bank's file ("sound/gun.wav"), as a path
// relative to the bank ("sound/originals/gun~2.wav"), or empty: for the
// studio's A/B and its view of the original. Reads the record, writes nothing.
std::string newestOriginal(const std::string& bank, const std::string& file);

// A name as it may be printed: control characters and bytes that are no text
// shown as \xNN, so that a file's name cannot move a terminal's cursor.
std::string printableName(const std::string& name);

}  // namespace kosound::analysis
