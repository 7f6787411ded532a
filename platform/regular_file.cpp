// The words for why a file was not opened.
#include "platform/regular_file.h"

namespace kosound::platform {

// Gives each refusal a fixed phrase for messages; the strings are literals, so the caller never
// frees them.
const char* describeFileRefusal(FileRefusal refusal) {
  switch (refusal) {
    case FileRefusal::None: return "opened";
    case FileRefusal::Missing: return "no file";
    case FileRefusal::Denied: return "the file cannot be read (permissions)";
    case FileRefusal::LinkLoop: return "a symbolic link that leads back to itself";
    case FileRefusal::Directory: return "a directory stands where the file should be";
    case FileRefusal::NotRegular: return "not a regular file (a FIFO, a device or a socket), never read";
    case FileRefusal::Unreadable: return "the file cannot be opened";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can warn
  // when a new one lacks its case.
  return "the file cannot be opened";
}

}  // namespace kosound::platform
