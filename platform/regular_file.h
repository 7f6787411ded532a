// Opening a file of a sound pack for reading, as bytes, without ever waiting:
// a pack comes from strangers, and a FIFO, a device or a link to one under a
// sound's name must not hold the host's thread (an ordinary open of a FIFO
// waits for a writer, and /dev/zero never ends). Only a regular file is
// opened; its size is known before a byte is read.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kosound::platform {

enum class FileRefusal {
  None,
  Missing,     // no such file, or a folder on its path is missing
  Denied,      // the permissions refuse it
  LinkLoop,    // a symbolic link that leads back to itself
  Directory,   // a folder stands where the file should be
  NotRegular,  // a FIFO, a device, a socket: nothing a sound pack holds
  Unreadable,  // any other reason the system gives
};

const char* describeFileRefusal(FileRefusal refusal);

struct RegularFile {
  std::FILE* file = nullptr;  // opened "rb", the caller closes it; none when refused
  std::uint64_t size = 0;     // the file's size when it was opened
  FileRefusal refusal = FileRefusal::None;
};

// Opens path (relative to the working directory) for reading. Never blocks on
// what stands at path: a FIFO is opened without waiting for a writer and then
// refused, like anything else that is not a regular file.
RegularFile openRegularFile(const char* path);

// Moves to an offset from the file's start; false when the system refuses.
// Offsets past 2 GiB work on every platform (a long is 32 bits on Windows).
bool seekFile(std::FILE* file, std::uint64_t offset);

// Moves a finished file over the one at to in one step, so that a reader
// sees the old file or the new one, never a part (rename(2); on Windows
// MoveFileEx, since its rename refuses an existing destination).
bool replaceFile(const char* from, const char* to);

}  // namespace kosound::platform
