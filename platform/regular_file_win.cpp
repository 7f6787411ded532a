// Regular files on Windows: a path there names a disk file, a folder or a
// device ("CON", "\\.\pipe\..."); the handle's type decides before anything
// is read, and a device is refused.
#include "platform/regular_file.h"

#include <cerrno>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>

namespace kosound::platform {

RegularFile openRegularFile(const char* path) {
  RegularFile out;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    out.refusal = FileRefusal::Directory;
    return out;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    out.refusal = errno == ENOENT   ? FileRefusal::Missing
                  : errno == EACCES ? FileRefusal::Denied
                                    : FileRefusal::Unreadable;
    return out;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  struct _stat64 info;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || _fstat64(_fileno(file), &info) != 0 ||
      !(info.st_mode & _S_IFREG)) {
    std::fclose(file);
    out.refusal = FileRefusal::NotRegular;
    return out;
  }
  out.file = file;
  out.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return out;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

// NTFS's sparse files are made on purpose (FSCTL_SET_SPARSE), never by a
// copy or an extraction: a file is read at its length.
bool replaceFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace kosound::platform
