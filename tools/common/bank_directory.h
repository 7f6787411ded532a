// A bank entered as a host enters it: the working directory for the length
// of a scope, the one before it again after.
#pragma once

#include <filesystem>
#include <string>

namespace kosound::tools {

class BankDirectory {
 public:
  explicit BankDirectory(const std::string& bank) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    std::filesystem::current_path(bank, error);
    ok_ = !error;
  }
  ~BankDirectory() {
    std::error_code ignored;
    if (ok_) std::filesystem::current_path(previous_, ignored);
  }
  BankDirectory(const BankDirectory&) = delete;
  BankDirectory& operator=(const BankDirectory&) = delete;
  // False when there is no such directory (the working directory stays).
  bool ok() const { return ok_; }

 private:
  std::filesystem::path previous_;
  bool ok_ = false;
};

}  // namespace kosound::tools
