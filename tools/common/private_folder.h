// A folder of this run's own in the system's temporary folder, for the
// scratch files a tool makes (a recording of the run): made new, under a name
// no one can guess or take first, readable by this user alone (mode 0700),
// and removed with what it holds when the run ends. A predictable name in a
// shared folder would let another user put a link there to a file of ours.
#pragma once

#include <filesystem>
#include <string>

namespace kosound::tools {

class PrivateFolder {
 public:
  // Makes the folder, its name starting with prefix; held() false, with the
  // reason, when it cannot be made.
  PrivateFolder(const std::string& prefix, std::string& reason);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool held() const { return !path_.empty(); }
  // A file's path inside it.
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kosound::tools
