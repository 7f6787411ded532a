// A folder held open while a tool writes a user's files in it: every file is
// made, read, renamed and removed relative to the held folder, and no link is
// followed below it, so that a link made at any moment (at a temporary file,
// or a folder swapped for a link) never leads a write outside. On POSIX
// systems by directory descriptors (openat, O_NOFOLLOW, O_EXCL, renameat);
// on Windows by handles held without delete sharing (the folder cannot be
// moved or replaced while held) and files opened as reparse points, never
// through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kosound::platform {

// What stands at a name, as the system says (a link is not followed).
struct FileIdentity {
  bool exists = false;
  bool regular = false;  // a regular file (not a link, folder, FIFO, device)
  bool link = false;     // a symbolic link or another reparse point
  bool directory = false;
  std::uint64_t device = 0, inode = 0;  // which file it is
  std::uint64_t size = 0;
  std::uint64_t onDisk = 0;  // bytes the file takes on the disk (less than size: a sparse file)
  std::int64_t modifiedNs = 0;
  std::uint32_t mode = 0644;  // permission bits (Windows: 0444 when read-only)
  std::uint32_t owner = 0, group = 0;
  std::uint32_t links = 1;  // names the file has (hard links)
  bool sameFile(const FileIdentity& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
  // The same file, untouched: its identity, size and modification time.
  bool unchanged(const FileIdentity& other) const {
    return sameFile(other) && size == other.size && modifiedNs == other.modifiedNs;
  }
};

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The folder at path (relative to the working directory), which the user
  // named: a link to it is followed, this once.
  static HeldFolder open(const std::string& path, std::string& reason);
  // A folder inside this one, reached through no link; made (mode 0755) when
  // create is set and nothing stands there (run as root: given this
  // folder's owner, so that a mend run once with sudo locks no maker out).
  HeldFolder child(const std::string& name, bool create, std::string& reason) const;

  bool held() const;
  const std::string& path() const { return path_; }  // as named, for messages

  FileIdentity look(const std::string& name) const;
  // The names in the folder (no "." or "..").
  std::vector<std::string> names() const;

  // A regular file read whole, opened without waiting (a FIFO is refused, not
  // waited on) and through no link; at most limit bytes. Its identity is what
  // was opened, taken before and checked after the read: a file written to
  // while it is read is refused.
  bool read(const std::string& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes, FileIdentity& identity,
            std::string& reason) const;
  // A new file (it must not exist: nothing, not a link, stands at name) with
  // the bytes, flushed to the disk, with the permission bits of mode (and,
  // where allowed, the owner of like).
  bool create(const std::string& name, const void* data, std::size_t size, const FileIdentity& like,
              std::string& reason) const;
  // Moves from over to in one step, both names in this folder (a link at to
  // is replaced, not followed), or from this folder into another.
  bool rename(const std::string& from, const std::string& to, std::string& reason) const;
  bool renameInto(const std::string& from, const HeldFolder& folder, const std::string& to, std::string& reason) const;
  // Swaps the files at two names of this folder in one step, so that no
  // moment leaves either name empty and what stood at b is, after, at a
  // (renameat2's RENAME_EXCHANGE). False with unsupported set where the
  // system or its file system has no such step (Windows; some file systems).
  bool exchange(const std::string& a, const std::string& b, bool& unsupported, std::string& reason) const;
  // Removes a file or a link (never what it leads to); false when nothing was
  // there or it could not go.
  bool remove(const std::string& name) const;
  // Removes an empty folder inside this one.
  bool removeFolder(const std::string& name) const;

  // An exclusive lock on the file name in this folder (made when missing),
  // held while the returned lock lives; waits at most waitMs. On refusal,
  // reason holds what the holder wrote in it (see FolderLock::note).
  class FolderLock;

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  friend class FolderLock;
};

class HeldFolder::FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock, waiting at most waitMs for another holder to let go; the
  // holder's note (who holds it, since when) is written into the file. When
  // the wait runs out, held() is false and holderNote says who holds it. A
  // lock file with another name (a hard link to a file elsewhere) is
  // refused before a byte of it is written; run as root, a lock file made
  // takes the folder's owner.
  static FolderLock take(const HeldFolder& folder, const std::string& name, const std::string& note, int waitMs,
                         std::string& holderNote);
  bool held() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The clock a file's modification time is told in, now, in nanoseconds.
std::int64_t fileClockNowNs();

// The system's word for the last error (errno, or GetLastError on Windows).
std::string lastErrorText();

}  // namespace kosound::platform
