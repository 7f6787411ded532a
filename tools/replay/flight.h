// A flight run frame by frame, as the render and live play run it: each
// frame makes the scenario's calls due in it, then one KeepPlaying; a
// recording's calls come in their order. With what a run stands in for its
// length (the bank as the working directory, the plug-in's trace lines
// silenced) and the progress bar. For the replay's own files.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/common/bank_directory.h"
#include "tools/common/silenced_stdout.h"
#include "tools/replay/host.h"
#include "tools/replay/replay.h"

namespace kosound::replay {

// A progress bar on standard error, where it is a terminal.
class Progress {
 public:
  Progress(bool enabled, std::size_t total) : enabled_(enabled), total_(total) {}
  void update(std::size_t done) {
    if (!enabled_ || total_ == 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "", percent);
    std::fflush(stderr);
  }
  ~Progress() {
    if (enabled_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 40, "");
  }

 private:
  bool enabled_;
  std::size_t total_;
  int last_ = -1;
};

// Runs the flight. A scenario: each frame the calls due, KeepPlaying, then
// afterFrame(k), with Initialize before and Terminate after. A recording: its
// calls in their order, beforeCall(call) first, afterFrame after each
// KeepPlaying. afterFrame returns false to stop.
template <typename BeforeCall, typename AfterFrame>
bool runFlight(Host& host, const Scenario& scenario, Summary& summary, BeforeCall beforeCall, AfterFrame afterFrame) {
  auto make = [&](const Call& call) {
    const std::int32_t result = perform(host, call);
    if (call.kind == CallKind::Initialize) summary.initializeResult = result;
    // A vehicle named while no configuration has been read keeps the
    // defaults' profile until a different name is given.
    if (call.kind == CallKind::SetVehicleName) {
      NamedEarly& early = summary.namedBeforeInitialize;
      if (summary.calls[static_cast<int>(CallKind::Initialize)] == 0) {
        early = NamedEarly{true, call.nullName ? std::string() : call.text, call.time, -1.0};
      } else if (early.named && early.until < 0 && (call.nullName ? std::string() : call.text) != early.name) {
        early.until = call.time;
      }
    }
    ++summary.calls[static_cast<int>(call.kind)];
  };
  if (scenario.recorded) {
    std::size_t frame = 0;
    for (const Call& call : scenario.calls) {
      beforeCall(call);
      make(call);
      if (call.kind == CallKind::KeepPlaying && !afterFrame(frame++)) return false;
    }
    summary.frames = frame;
    summary.seconds = scenario.end;
    return true;
  }
  std::size_t next = 0;
  const std::size_t frames = scenario.frames();
  Call initialize;
  initialize.kind = CallKind::Initialize;
  make(initialize);
  Call keepPlaying;
  keepPlaying.kind = CallKind::KeepPlaying;
  for (std::size_t k = 0; k < frames; ++k) {
    // The calls due before the next frame starts; the last frame also takes
    // those at the very end of the flight.
    const bool last = k + 1 == frames;
    while (next < scenario.calls.size() &&
           (last || scenario.calls[next].time * scenario.fps < static_cast<double>(k + 1) - 1e-9))
      make(scenario.calls[next++]);
    make(keepPlaying);
    if (!afterFrame(k)) return false;
  }
  Call terminate;
  terminate.kind = CallKind::Terminate;
  make(terminate);
  summary.frames = frames;
  summary.seconds = static_cast<double>(frames) / scenario.fps;
  return true;
}

// What a run stands in for its length: the bank as the working directory,
// and standard output silenced when asked. Says so when the bank is missing.
class RunSurroundings {
 public:
  explicit RunSurroundings(const ReplayOptions& options) : bank_(options.bank) {
    if (!bank_.ok()) {
      failure_ = options.bank + ": no such bank directory";
      return;
    }
    if (options.quiet) quiet_.emplace();
  }
  bool ok() const { return bank_.ok(); }
  const std::string& failure() const { return failure_; }

 private:
  tools::BankDirectory bank_;
  std::optional<tools::SilencedStdout> quiet_;
  std::string failure_;
};

}  // namespace kosound::replay
