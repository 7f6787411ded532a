// A held folder on Windows: a handle on the folder opened as itself (never
// through a junction or link), shared for reading and writing but not for
// deleting, so that while it is held the folder cannot be moved, removed or
// replaced by a link; every file below it is opened with
// FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a reparse point.
#include "tools/common/held_folder.h"

#include <chrono>
#include <thread>

#include <windows.h>

namespace kosound::platform {

namespace {

// The first call gives the size and the second fills exactly that; as the length is passed in, no
// terminator is counted. An empty string returns early because the API takes a length of 0 for an
// error.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// System messages tend to end in a full stop and a line break, which are trimmed so that the text
// can stand inside a longer message. When the system has no text for the error, n is 0 and the
// bare number is given.
std::string errorText(DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out.empty() ? "error " + std::to_string(error) : out;
}

// Returns exists false when the handle cannot be queried. A junction carries both the reparse and
// the directory attribute: link is settled first and shuts out the other two, so a caller that
// asks for directory or regular refuses links as well.
FileIdentity identityOf(HANDLE handle) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return id;
  id.exists = true;
  id.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  id.directory = !id.link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  id.regular = !id.link && !id.directory && GetFileType(handle) == FILE_TYPE_DISK;
  id.device = info.dwVolumeSerialNumber;
  // The two halves form one 64-bit index: high 1 and low 2 give 4294967298. It tells files apart
  // only together with the volume number in device.
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Set to the size itself, so here no file looks sparse to a caller that compares the two.
  id.onDisk = id.size;
  id.modifiedNs = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                            info.ftLastWriteTime.dwLowDateTime) *
                  100;
  // The one read-only attribute becomes permission bits, which create turns back into the
  // attribute.
  id.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  id.links = info.nNumberOfLinks;
  return id;
}

// A handle on what stands at path itself, for a look or a read.
HANDLE openItself(const std::wstring& path, DWORD access) {
  // Shares everything, delete too, so a look or a read does not stop others from writing, renaming
  // or removing the file; this is why read compares identities afterwards.
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Leaving out FILE_SHARE_DELETE is what holds the folder: while the handle is open, renaming or
// removing it fails. flags decides on links: 0 follows one at path, FILE_FLAG_OPEN_REPARSE_POINT
// opens the link itself for the caller to refuse.
HANDLE openFolder(const std::wstring& path, DWORD flags) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

std::string lastErrorText() { return errorText(GetLastError()); }

HeldFolder::~HeldFolder() {
  if (handle_) CloseHandle(handle_);
}
HeldFolder::HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = nullptr;
}
HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool HeldFolder::held() const { return handle_ != nullptr; }

// The handle only pins the folder: the other methods reach files by the text of path_. A relative
// path is looked up from the working directory each time, so that directory must stay the same
// while the folder is in use.
HeldFolder HeldFolder::open(const std::string& path, std::string& reason) {
  HeldFolder folder;
  folder.path_ = path;
  const HANDLE h = openFolder(wide(path), 0);
  // INVALID_HANDLE_VALUE is not null, so it must not be stored: held() and the destructor test for
  // null alone.
  if (h == INVALID_HANDLE_VALUE) {
    reason = path + ": " + lastErrorText();
    return folder;
  }
  if (!identityOf(h).directory) {
    CloseHandle(h);
    reason = path + " is no folder";
    return folder;
  }
  folder.handle_ = h;
  return folder;
}

HeldFolder HeldFolder::child(const std::string& name, bool create, std::string& reason) const {
  HeldFolder folder;
  folder.path_ = path_ + "/" + name;
  if (!handle_) {
    reason = folder.path_ + ": its folder is not held";
    return folder;
  }
  const std::wstring path = wide(folder.path_);
  // A name already taken passes here, whatever stands at it; the checks below settle whether it is
  // a folder.
  if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    reason = "cannot make " + folder.path_ + ": " + lastErrorText();
    return folder;
  }
  const HANDLE h = openFolder(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) {
    reason = folder.path_ + ": " + lastErrorText();
    return folder;
  }
  // Opened as itself, a link to a folder gives a valid handle, so its refusal rests on this check
  // and not on the open.
  const FileIdentity id = identityOf(h);
  if (!id.directory) {
    CloseHandle(h);
    reason = folder.path_ + (id.link ? " is a link" : " is no folder");
    return folder;
  }
  folder.handle_ = h;
  return folder;
}

FileIdentity HeldFolder::look(const std::string& name) const {
  // Asks for the attributes alone, which Windows grants even while another program has the file
  // open without sharing it.
  const HANDLE h = openItself(wide(path_ + "/" + name), FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return {};
  const FileIdentity id = identityOf(h);
  CloseHandle(h);
  return id;
}

std::vector<std::string> HeldFolder::names() const {
  std::vector<std::string> out;
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW(wide(path_ + "/*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring n = found.cFileName;
    if (n == L"." || n == L"..") continue;
    // Sized first, then filled, since the lengths differ: a euro sign is one wide character and
    // three bytes of UTF-8.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, n.data(), static_cast<int>(n.size()), nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, n.data(), static_cast<int>(n.size()), name.data(), size, nullptr, nullptr);
    out.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return out;
}

bool HeldFolder::read(const std::string& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                      FileIdentity& identity, std::string& reason) const {
  const std::string shown = path_ + "/" + name;
  const HANDLE h = openItself(wide(shown), GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) {
    reason = shown + ": " + lastErrorText();
    return false;
  }
  const FileIdentity before = identityOf(h);
  bool ok = true;
  if (!before.regular) {
    reason = shown + (before.link ? " is a link" : " is no regular file");
    ok = false;
  } else if (before.size > limit) {
    reason = shown + " holds " + std::to_string(before.size) + " bytes, more than the " + std::to_string(limit) +
             " a sound file can";
    ok = false;
  }
  if (ok) {
    identity = before;
    bytes.assign(static_cast<std::size_t>(before.size), 0);
    std::size_t got = 0;
    while (got < bytes.size()) {
      DWORD n = 0;
      // ReadFile counts in a 32-bit DWORD, so one request is kept to 1 GiB: 2.5 GiB are asked for
      // as 1, 1 and 0.5. A read that succeeds with n at 0 has met the end of the file before the
      // size first seen, and the test after the loop refuses it.
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
      if (!ReadFile(h, bytes.data() + got, ask, &n, nullptr) || n == 0) break;
      got += n;
    }
    if (got != bytes.size() || !identity.unchanged(identityOf(h))) {
      reason = shown + " changed while it was read";
      ok = false;
    }
  }
  CloseHandle(h);
  return ok;
}

bool HeldFolder::create(const std::string& name, const void* data, std::size_t size, const FileIdentity& like,
                        std::string& reason) const {
  const std::string shown = path_ + "/" + name;
  const std::wstring path = wide(shown);
  // Share mode 0 keeps others from opening the content until it is written and the handle is
  // closed.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = GetLastError() == ERROR_FILE_EXISTS ? shown + " is in the way (left as it is)"
                                                 : "cannot write " + shown + ": " + lastErrorText();
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    ok = WriteFile(h, p + done, ask, &n, nullptr) && n > 0;
    done += n;
  }
  ok = ok && FlushFileBuffers(h);
  // The message is built before CloseHandle, which could replace the last error. The delete has to
  // come after it, because the open handle shares nothing and would block it.
  if (!ok) reason = "cannot write " + shown + ": " + lastErrorText();
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(path.c_str());
    return false;
  }
  // Set last, on the finished file: 0444 & 0222 is 0 and makes it read-only, while 0644 & 0222 is
  // 0200 and leaves it writable. Nothing else of like is carried over.
  if (like.exists && (like.mode & 0222) == 0) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  return true;
}

bool HeldFolder::exchange(const std::string& a, const std::string& b, bool& unsupported, std::string& reason) const {
  // Windows has no step that swaps two files: the caller moves instead.
  unsupported = true;
  reason = "cannot swap " + path_ + "/" + a + " and " + path_ + "/" + b + " in one step here";
  return false;
}

std::int64_t fileClockNowNs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) * 100;
}

bool HeldFolder::rename(const std::string& from, const std::string& to, std::string& reason) const {
  return renameInto(from, *this, to, reason);
}

bool HeldFolder::renameInto(const std::string& from, const HeldFolder& folder, const std::string& to,
                            std::string& reason) const {
  const std::wstring source = wide(path_ + "/" + from), target = wide(folder.path_ + "/" + to);
  // A read-only file is not replaced by a move: its attribute goes for the
  // move and comes back if the move fails.
  const DWORD was = GetFileAttributesW(target.c_str());
  const bool readOnly =
      was != INVALID_FILE_ATTRIBUTES && (was & FILE_ATTRIBUTE_READONLY) && !(was & FILE_ATTRIBUTE_REPARSE_POINT);
  if (readOnly) SetFileAttributesW(target.c_str(), was & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk. MOVEFILE_COPY_ALLOWED is not
  // given, so a target on another volume makes the move fail instead of turning it into a copy.
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  // Built before the attribute is put back, since that call may replace the last error.
  reason = "cannot move " + path_ + "/" + from + " to " + folder.path_ + "/" + to + ": " + lastErrorText();
  if (readOnly) SetFileAttributesW(target.c_str(), was);
  return false;
}

bool HeldFolder::remove(const std::string& name) const {
  const std::wstring path = wide(path_ + "/" + name);
  const DWORD was = GetFileAttributesW(path.c_str());
  if (was == INVALID_FILE_ATTRIBUTES) return false;
  // A junction or a folder's link goes as a folder does; a real folder stays.
  if (was & FILE_ATTRIBUTE_DIRECTORY) return (was & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(path.c_str());
  // DeleteFileW refuses a read-only file, so the attribute has to go first.
  if (was & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), was & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return DeleteFileW(path.c_str()) != 0;
}

bool HeldFolder::removeFolder(const std::string& name) const {
  return RemoveDirectoryW(wide(path_ + "/" + name).c_str()) != 0;
}

// Closing the handle lets the byte lock go; the file stays behind with its note.
HeldFolder::FolderLock::~FolderLock() {
  if (handle_) CloseHandle(handle_);
}
HeldFolder::FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
HeldFolder::FolderLock& HeldFolder::FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}
bool HeldFolder::FolderLock::held() const { return handle_ != nullptr; }

HeldFolder::FolderLock HeldFolder::FolderLock::take(const HeldFolder& folder, const std::string& name,
                                                    const std::string& note, int waitMs, std::string& holderNote) {
  FolderLock lock;
  const std::wstring path = wide(folder.path_ + "/" + name);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // A lock file being removed (its holder let the last kept copy go)
      // cannot be opened until it is gone: wait as for a holder.
      const DWORD error = GetLastError();
      holderNote = "cannot open " + folder.path_ + "/" + name + ": " + errorText(error);
      // Only ERROR_ACCESS_DENIED is waited on. Another error, such as a missing folder, returns at
      // once with its text in holderNote.
      if (error != ERROR_ACCESS_DENIED || std::chrono::steady_clock::now() >= deadline) return lock;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // The handle is on the entry itself, so a link shows here as not regular and is refused before
    // anything is written.
    const FileIdentity opened = identityOf(h);
    if (!opened.regular) {
      CloseHandle(h);
      holderNote = folder.path_ + "/" + name + " is no regular file";
      return lock;
    }
    if (opened.links != 1) {
      CloseHandle(h);
      holderNote = folder.path_ + "/" + name + " has another name (a hard link): it is not written";
      return lock;
    }
    // Offset 0 and length 1: byte 0 alone is locked. Windows enforces such a lock against reads
    // through other handles, so a note that began at byte 0 could not be read by those who wait.
    OVERLAPPED at = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      // The note stands past the locked byte's range, where a waiter reads it.
      OVERLAPPED from = {};
      from.Offset = 1;
      DWORD n = 0;
      // Cuts the file to its one lock byte, so that no tail of a longer old note is left. A note
      // of 10 bytes then makes the file 11 long.
      SetFilePointer(h, 1, nullptr, FILE_BEGIN);
      SetEndOfFile(h);
      WriteFile(h, note.data(), static_cast<DWORD>(note.size()), &n, &from);
      lock.handle_ = h;
      return lock;
    }
    char text[256] = {};
    DWORD n = 0;
    OVERLAPPED from = {};
    from.Offset = 1;
    // When the holder has not written its note yet, n is 0 and the stock words are used.
    ReadFile(h, text, sizeof text - 1, &n, &from);
    CloseHandle(h);
    holderNote = n > 0 ? std::string(text, n) : std::string("another mend");
    while (!holderNote.empty() && (holderNote.back() == '\n' || holderNote.back() == '\r')) holderNote.pop_back();
    // The try comes before this test, so waitMs 0 still makes one.
    if (std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kosound::platform
