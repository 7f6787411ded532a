// kosound-check's report on the studio's bank, made on a thread of its own
// once per reload (it reads and measures every file, and renders the
// flight: seconds for a bank of long files), so that the frame loop never
// waits for it; made into the page's JSON once, there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/check/check.h"

namespace kosound::studio {

class BankChecks {
 public:
  BankChecks() = default;
  ~BankChecks();
  BankChecks(const BankChecks&) = delete;
  BankChecks& operator=(const BankChecks&) = delete;

  // The first check, made here and now (before the page is served), then
  // the thread that makes the others.
  void start(const check::CheckOptions& options);
  // A check of the bank as it is at this reload; a reload while it checks
  // asks again, and the latest ask is what it checks next.
  void ask(const check::CheckOptions& options, std::uint64_t reload);
  void stop();

  // From any thread: the last report, as JSON (comment lines left out),
  // and which reload it is of (-1: none yet) with the playback line it gave.
  std::string json() const;
  struct Checked {
    std::int64_t reload = -1;
    std::string playback;
  };
  Checked checked() const;

 private:
  void run();
  void store(const check::CheckReport& report, std::uint64_t reload);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool wanted_ = false, stopping_ = false;
  check::CheckOptions options_;
  std::uint64_t askedFor_ = 0;       // the reload the check is asked for
  std::int64_t checkedReload_ = -1;  // the reload the stored report is of
  std::string text_ = "{}", playback_;
};

}  // namespace kosound::studio
