// Which KoSound module a file is (see the header): the UTF-16 strings of a
// version resource, found by their keys.
#include "tools/check/module_identity.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace kosound::check {

namespace {

// A module is a few megabytes; the read stops well past any.
constexpr std::uintmax_t kModuleBytesMost = 256ull << 20;

std::vector<char> utf16(const std::string& ascii) {
  std::vector<char> out;
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The value a version resource holds under key: the UTF-16 string after the
// key's own terminator and padding, up to its terminator; empty when none.
std::string valueOf(const std::vector<char>& bytes, const std::string& key) {
  const std::vector<char> needle = utf16(key);
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  if (at == bytes.end()) return {};
  std::size_t i = static_cast<std::size_t>(at - bytes.begin()) + needle.size();
  while (i + 1 < bytes.size() && bytes[i] == '\0' && bytes[i + 1] == '\0') i += 2;
  std::string value;
  for (; i + 1 < bytes.size() && !(bytes[i] == '\0' && bytes[i + 1] == '\0') && value.size() < 256; i += 2)
    value += bytes[i + 1] == '\0' && bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?';
  return value;
}

}  // namespace

ModuleIdentity identifyModule(const std::string& path) {
  ModuleIdentity id;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    id.why = "no regular file there";
    return id;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kModuleBytesMost) {
    id.why = error ? "its size cannot be read" : "larger than any module";
    return id;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
    id.why = "a Linux module (ELF): it carries no version resource; it is the version of the tools built with it";
    return id;
  }
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
    id.why = "not a Windows DLL";
    return id;
  }
  id.description = valueOf(bytes, "FileDescription");
  id.version = valueOf(bytes, "ProductVersion");
  if (id.description.rfind("KoSound", 0) != 0) {
    id.why = "a Windows DLL without KoSound's version resource (not KoSound, or one built before it had one)";
    return id;
  }
  id.known = true;
  return id;
}

}  // namespace kosound::check
