// A held folder on POSIX systems: a directory descriptor, and every name
// taken relative to it with O_NOFOLLOW, so that no link below it is followed.
#include "tools/common/held_folder.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kosound::platform {

namespace {

FileIdentity identityOf(const struct stat& s) {
  FileIdentity id;
  id.exists = true;
  id.regular = S_ISREG(s.st_mode);
  id.link = S_ISLNK(s.st_mode);
  id.directory = S_ISDIR(s.st_mode);
  id.device = static_cast<std::uint64_t>(s.st_dev);
  id.inode = static_cast<std::uint64_t>(s.st_ino);
  id.size = s.st_size > 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
  // st_blocks counts units of 512 bytes, whatever the file system's own block size: 8 blocks give
  // 4096. A file with holes can so come out below its size.
  id.onDisk = static_cast<std::uint64_t>(s.st_blocks) * 512;
  id.modifiedNs = static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
  // so create can hand the value to fchmod as it is.
  id.mode = static_cast<std::uint32_t>(s.st_mode & 07777);
  id.owner = s.st_uid;
  id.group = s.st_gid;
  id.links = static_cast<std::uint32_t>(s.st_nlink);
  return id;
}

// Reads errno, so it must run before any call that could set it anew.
std::string said(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string lastErrorText() { return std::strerror(errno); }

// Counts from the same epoch as st_mtim, so the result can be set against modifiedNs.
std::int64_t fileClockNowNs() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}
// The moved-from folder gets -1, which the destructor skips; otherwise the descriptor would be
// closed twice, the second time perhaps after its number went to another file.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }
HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool HeldFolder::held() const { return fd_ >= 0; }

// On failure the folder returned still carries its path, but held() is false: that is what the
// caller has to test.
HeldFolder HeldFolder::open(const std::string& path, std::string& reason) {
  HeldFolder folder;
  folder.path_ = path;
  folder.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd_ < 0) reason = said(path);
  return folder;
}

HeldFolder HeldFolder::child(const std::string& name, bool create, std::string& reason) const {
  HeldFolder folder;
  folder.path_ = path_ + "/" + name;
  if (fd_ < 0) {
    reason = folder.path_ + ": its folder is not held";
    return folder;
  }
  bool made = false;
  if (create) {
    // An entry that already stands is no error here: the open below decides whether it is a
    // folder. made is false then, so the owner of a folder that was there before is left alone.
    made = ::mkdirat(fd_, name.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
      reason = "cannot make " + said(folder.path_);
      return folder;
    }
  }
  folder.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat parent;
  if (made && folder.fd_ >= 0 && ::geteuid() == 0 && ::fstat(fd_, &parent) == 0)
    (void)::fchown(folder.fd_, parent.st_uid, parent.st_gid);
  if (folder.fd_ < 0) {
    // Kept before fstatat, which may overwrite errno. That second look only picks the words, since
    // a link and a plain file can fail the open with the same error.
    const int error = errno;
    struct stat s;
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(fd_, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0)
      reason = folder.path_ + (S_ISLNK(s.st_mode) ? " is a link" : " is no folder");
    else
      reason = folder.path_ + ": " + std::strerror(error);
  }
  return folder;
}

// A folder not held, a missing name and a failed stat all come back alike, with exists false.
FileIdentity HeldFolder::look(const std::string& name) const {
  struct stat s;
  if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return identityOf(s);
}

std::vector<std::string> HeldFolder::names() const {
  std::vector<std::string> out;
  if (fd_ < 0) return out;
  // A fresh open of the same folder and not a dup, which would share its read position with fd_:
  // so each call lists from the start. fdopendir takes the descriptor over, so closedir closes it
  // and fd_ stays open.
  const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return out;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

bool HeldFolder::read(const std::string& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                      FileIdentity& identity, std::string& reason) const {
  const std::string shown = path_ + "/" + name;
  // O_NONBLOCK lets the open of a FIFO return at once, and the fstat below then refuses it by its
  // type. The checks run on the open descriptor, so they concern the very file that is read, even
  // if the name is given to another meanwhile.
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == ELOOP ? shown + " is a link" : said(shown);
    return false;
  }
  struct stat s;
  bool ok = ::fstat(fd, &s) == 0;
  if (!ok) reason = said(shown);
  if (ok && !S_ISREG(s.st_mode)) {
    reason = shown + " is no regular file";
    ok = false;
  }
  if (ok && static_cast<std::uint64_t>(s.st_size) > limit) {
    reason = shown + " holds " + std::to_string(s.st_size) + " bytes, more than the " + std::to_string(limit) +
             " a sound file can";
    ok = false;
  }
  if (ok) {
    identity = identityOf(s);
    bytes.assign(static_cast<std::size_t>(s.st_size), 0);
    std::size_t got = 0;
    // read may deliver less than asked, so the loop goes on from got. A return of 0 before the end
    // means the file shrank: of 100 bytes cut to 60, got stops at 60 and the file is refused. One
    // that grew is caught by the second fstat. bytes and identity are filled by then, so they
    // count only when the result is true.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    struct stat after;
    if (got != bytes.size() || ::fstat(fd, &after) != 0 || !identity.unchanged(identityOf(after))) {
      reason = shown + " changed while it was read";
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

bool HeldFolder::create(const std::string& name, const void* data, std::size_t size, const FileIdentity& like,
                        std::string& reason) const {
  const std::string shown = path_ + "/" + name;
  // 0600 keeps other users out while the content is incomplete; the final permissions come only
  // once it is flushed.
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = errno == EEXIST ? shown + " is in the way (left as it is)" : "cannot write " + said(shown);
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) reason = "cannot write " + said(shown);
  if (ok) {
    // The owner first (root may give the file back to its maker), then the
    // permissions, which a change of owner may clear.
    if (like.exists && ::geteuid() == 0) (void)::fchown(fd, like.owner, like.group);
    (void)::fchmod(fd, like.exists ? like.mode : 0644);
  }
  // Some file systems report a failed write only at the close, so its result counts too.
  if (::close(fd) != 0 && ok) {
    reason = "cannot write " + said(shown);
    ok = false;
  }
  // A name already taken returned above, so what is unlinked here is the unfinished file this call
  // made.
  if (!ok) ::unlinkat(fd_, name.c_str(), 0);
  return ok;
}

bool HeldFolder::rename(const std::string& from, const std::string& to, std::string& reason) const {
  return renameInto(from, *this, to, reason);
}

bool HeldFolder::renameInto(const std::string& from, const HeldFolder& folder, const std::string& to,
                            std::string& reason) const {
  // Both folders must lie on one file system, as renameat does not copy.
  if (::renameat(fd_, from.c_str(), folder.fd_, to.c_str()) == 0) return true;
  reason = "cannot move " + path_ + "/" + from + " to " + folder.path_ + "/" + to + ": " + std::strerror(errno);
  return false;
}

bool HeldFolder::exchange(const std::string& a, const std::string& b, bool& unsupported, std::string& reason) const {
  unsupported = false;
#ifdef RENAME_EXCHANGE
  if (::renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  // These errors say that the step itself is lacking, so the caller can choose another way.
  // Others, such as a missing name, leave unsupported false.
  unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
#else
  errno = ENOSYS;
  unsupported = true;
#endif
  reason = "cannot swap " + path_ + "/" + a + " and " + path_ + "/" + b + ": " + std::strerror(errno);
  return false;
}

bool HeldFolder::remove(const std::string& name) const { return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), 0) == 0; }

bool HeldFolder::removeFolder(const std::string& name) const {
  return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

HeldFolder::FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // lets the lock go
}
HeldFolder::FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
HeldFolder::FolderLock& HeldFolder::FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
bool HeldFolder::FolderLock::held() const { return fd_ >= 0; }

// Opens the name anew on each try and sleeps between tries while another holds the lock.
// holderNote is written on each refusal by a holder, so it can hold text even when the lock is got
// in the end: held() tells the outcome.
HeldFolder::FolderLock HeldFolder::FolderLock::take(const HeldFolder& folder, const std::string& name,
                                                    const std::string& note, int waitMs, std::string& holderNote) {
  FolderLock lock;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int fd = ::openat(folder.fd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      holderNote = "cannot open " + said(folder.path_ + "/" + name);
      return lock;
    }
    struct stat opened, there, owner;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      holderNote = folder.path_ + "/" + name + " is no regular file";
      return lock;
    }
    if (opened.st_nlink != 1) {
      ::close(fd);
      holderNote = folder.path_ + "/" + name + " has another name (a hard link): it is not written";
      return lock;
    }
    if (::geteuid() == 0 && ::fstat(folder.fd_, &owner) == 0 && opened.st_uid != owner.st_uid)
      (void)::fchown(fd, owner.st_uid, owner.st_gid);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // A holder that removed the file as it let go leaves this one locked
      // on a name no one else opens: open the one that is there now.
      if (::fstatat(folder.fd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_ino == opened.st_ino &&
          there.st_dev == opened.st_dev) {
        // Written only under the lock. The old note is cut first, or a shorter new one would leave
        // its tail standing. The lock counts as taken even when the note could not be written.
        if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, note.data(), note.size(), 0);
        lock.fd_ = fd;
        return lock;
      }
      ::close(fd);
      continue;
    }
    // Takes at most 255 bytes of the note. The file can be empty in the moment between the
    // holder's flock and its pwrite, and then the stock words are used.
    char text[256] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    holderNote = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("another mend");
    while (!holderNote.empty() && (holderNote.back() == '\n' || holderNote.back() == '\r')) holderNote.pop_back();
    // Tested after a try, so waitMs 0 still makes one. With 50, the tries fall at about 0, 20, 40
    // and 60 ms.
    if (std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kosound::platform
