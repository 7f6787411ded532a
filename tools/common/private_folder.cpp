// A private scratch folder (see the header): mkdtemp on POSIX systems; on
// Windows a folder made under a random name, which fails when anything
// stands there already, in the user's own temporary folder.
#include "tools/common/private_folder.h"

#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace kosound::tools {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder(const std::string& prefix, std::string& reason) {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) {
    reason = "no temporary folder: " + error.message();
    return;
  }
#ifdef _WIN32
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[24];
    std::snprintf(name, sizeof name, "%08x%08x", random(), random());
    const fs::path candidate = temporary / (prefix + name);
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  reason = "cannot make a folder in " + temporary.string() + (error ? ": " + error.message() : std::string());
#else
  std::string pattern = (temporary / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    reason = "cannot make a folder in " + temporary.string() + ": " + std::strerror(errno);
    return;
  }
  path_ = name.data();
#endif
}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace kosound::tools
