// Regular files on POSIX systems: open(2) with O_NONBLOCK, so that a FIFO with
// no writer opens at once, then fstat(2) decides before anything is read.
#include "platform/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kosound::platform {

namespace {

FileRefusal refusalOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return FileRefusal::Missing;
    case EACCES:
    case EPERM: return FileRefusal::Denied;
    case ELOOP: return FileRefusal::LinkLoop;
    case EISDIR: return FileRefusal::Directory;
    case ENXIO: return FileRefusal::NotRegular;  // a socket, or a FIFO opened for writing
    default: return FileRefusal::Unreadable;
  }
}

}  // namespace

RegularFile openRegularFile(const char* path) {
  RegularFile out;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.refusal = refusalOf(errno);
    return out;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    out.refusal = refusalOf(errno);
  } else if (S_ISDIR(info.st_mode)) {
    out.refusal = FileRefusal::Directory;
  } else if (!S_ISREG(info.st_mode)) {
    out.refusal = FileRefusal::NotRegular;
  }
  if (out.refusal != FileRefusal::None) {
    ::close(fd);
    return out;
  }
  // A regular file never blocks a read; the flag goes for the standard
  // stream's sake all the same.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  out.file = ::fdopen(fd, "rb");
  if (out.file == nullptr) {
    ::close(fd);
    out.refusal = FileRefusal::Unreadable;
    return out;
  }
  out.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return out;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

}  // namespace kosound::platform
