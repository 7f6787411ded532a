#include "tools/studio/bank_checks.h"

#include <algorithm>

#include "tools/common/silenced_stdout.h"

namespace kosound::studio {

BankChecks::~BankChecks() { stop(); }

void BankChecks::start(const check::CheckOptions& options) {
  {
    tools::SilencedStdout quiet;
    store(check::runCheck(options), 0);
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void BankChecks::ask(const check::CheckOptions& options, std::uint64_t reload) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
    askedFor_ = reload;
    wanted_ = true;
  }
  wake_.notify_all();
}

void BankChecks::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BankChecks::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    const check::CheckOptions options = options_;
    const std::uint64_t reload = askedFor_;
    lock.unlock();
    // The plug-in's trace lines go where the studio's standard output goes
    // while its frames run (the null device).
    const check::CheckReport report = check::runCheck(options);
    store(report, reload);
    lock.lock();
  }
}

void BankChecks::store(const check::CheckReport& report, std::uint64_t reload) {
  // The page lists no comment lines: they are left out of its report, which
  // a configuration of thousands of them would otherwise fill.
  check::CheckReport shown = report;
  shown.config.erase(std::remove_if(shown.config.begin(), shown.config.end(),
                                    [](const check::Finding& f) { return f.status == check::LineStatus::Comment; }),
                     shown.config.end());
  std::string text = check::formatJson(shown);
  std::lock_guard<std::mutex> lock(mutex_);
  text_ = std::move(text);
  playback_ = report.playback;
  checkedReload_ = static_cast<std::int64_t>(reload);
}

std::string BankChecks::json() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

BankChecks::Checked BankChecks::checked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {checkedReload_, playback_};
}

}  // namespace kosound::studio
