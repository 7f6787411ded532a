// The bank a mend or a restore writes in: its sound/ and sound/originals/
// folders held open (no link made at any moment leads outside), one mend at
// a time (a lock that the check and the studio take alike), and the record of
// the originals kept, so that every version of a file the maker had stays
// kept byte for byte and is checked before it is trusted.
//
// sound/originals/record.json (kept_record.h) holds, for each file of
// sound/, the versions kept (oldest first: "gun.wav", then "gun~2.wav", ...),
// each with its SHA-256 and size, and the SHA-256 of what the last mend
// wrote. A file in the bank that is neither that nor a kept version is the
// maker's own (a new export), and is kept before anything overwrites it.
// While a headroom mend swaps its files in, the record names them; a mend cut
// short is put right by the next tool that holds the bank.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/common/held_folder.h"
#include "tools/analysis/kept_record.h"

namespace kosound::analysis {

// The folder, inside sound/, where a mend keeps a file's originals.
constexpr const char* kOriginalsFolder = "sound/originals";

using KeptVersion = RecordVersion;

// A file of the bank lowered by a headroom mend: what it held, what it is to
// hold, and the file as it was read (which must still stand when it is
// swapped).
struct HeadroomFile {
  std::string leaf;
  std::vector<std::uint8_t> before, after;
  platform::FileIdentity was;
};

// Moments a test may act at, to force a race or a kill at one exact step
// (none is set in the tools): just before and just after a file of the bank
// is first read for a mend, just before a mended file is swapped in (after
// the last look at it), and just after.
struct MendMoments {
  std::function<void(const std::string&leaf)> beforeRead, afterRead, beforeSwap, afterSwap;
};
MendMoments& mendMoments();

class MendingBank {
 public:
  // Holds BANK/sound and, where it is there (or create is set: made),
  // sound/originals; takes the bank's lock, waiting at most waitMs for
  // another mend (who says which tool this is, for the one that waits); reads
  // the record, and puts right a headroom mend that was cut short (see
  // settled()). False with the reason. A list (listOnly) changes nothing:
  // where the lock cannot be opened at all (a read-only bank) it reads the
  // record without it.
  bool enter(const std::string& bank, bool create, int waitMs, const std::string& who, std::string& reason,
             bool listOnly = false);
  bool hasOriginals() const { return originals_.held(); }
  const platform::HeldFolder& sound() const { return sound_; }
  // What entering did to a headroom mend that was cut short, in words (empty
  // when there was none), and what the record holds that is not trusted.
  const std::vector<std::string>& settled() const { return settled_; }
  std::vector<std::string> distrusted() const;
  // Why the record's entry of LEAF is not trusted, or empty.
  std::string distrustOf(const std::string& leaf) const;

  // A file of sound/ read for a mend or to be kept: read again until two
  // reads agree and the file has not been written to for a moment, so that
  // an editor saving it in parts is never taken half saved.
  bool readSettled(const std::string& leaf, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                   platform::FileIdentity& identity, std::string& reason) const;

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
  // What the last mend of LEAF wrote, and the kinds it mended.
  void setMended(const std::string& leaf, const std::string& sha, std::vector<std::string> kinds);
  // The kinds the last mend of LEAF mended, while its bytes (their SHA-256)
  // are what it wrote; none else.
  std::vector<std::string> leftByLastMend(const std::string& leaf, const std::string& sha) const;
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
  // Where the system swaps two files in one step, the file moved out is
  // looked at after the swap: an editor's save that landed at the last
  // moment is put back, never lost.
  bool replace(const std::string& leaf, const std::vector<std::uint8_t>& bytes, const platform::FileIdentity& like,
               bool stood, std::string& reason) const;

  // Lowers every file by a headroom mend, all of them or none: each lowered
  // file and a copy of each file as it was are written aside first, then the
  // record names the swap, then the files are swapped in; any failure puts
  // back what was swapped. The makers' files must be kept (keep()) before.
  // False with the reason and nothing changed in sound/.
  bool swapHeadroom(double lowerByDb, const std::vector<HeadroomFile>& files, std::string& reason);

 private:
  bool readRecord(std::string& reason);
  RecordEntry* entry(const std::string& leaf);
  // A headroom mend the record names, finished or rolled back: what was done.
  void settleHeadroom();
  bool putBack(const HeadroomStep& step, std::string& reason);
  void removeAside(const std::string& leaf) const;
  platform::FileIdentity ownerLike() const;
  platform::HeldFolder root_, sound_, originals_;
  platform::HeldFolder::FolderLock lock_;
  KeptRecord record_;
  std::vector<std::string> settled_;
};

// The newest kept original of a bank's file ("sound/gun.wav"), as a path
// relative to the bank ("sound/originals/gun~2.wav"), or empty: for the
// studio's A/B and its view of the original. Reads the record, writes nothing.
std::string newestOriginal(const std::string& bank, const std::string& file);

// For each sound of the bank whose record names a last mend and its kinds:
// the file's SHA-256 that mend wrote, and the kinds. Reads the record only.
struct LastMend {
  std::string sha256;
  std::vector<std::string> kinds;
};
std::map<std::string, LastMend> lastMends(const std::string& bank);

// A headroom mend that the bank's record says was cut short, in words, or
// empty: for the check, which changes nothing. Reads the record only.
std::string unfinishedMend(const std::string& bank);

}  // namespace kosound::analysis
