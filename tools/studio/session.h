// kosound-studio's flight: the plug-in's own code in this process, driven by
// a host's frame loop of the studio's own, through the same ModuleCalls as
// the module's exports. The page's server hands it calls from its thread;
// the frame loop applies them before each KeepPlaying, as a host makes its
// requests before the frame, and publishes what every voice does for the
// server to send. Its jobs, each a file: the page's calls and the requests
// made so far (requests.h), the bank's watch (bank_watch.h), the check on
// a thread of its own (bank_checks.h), the audition (audition.h), the state
// the page shows (session_state.cpp); this file the flight itself and the
// bank's files by slot.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/sound_bank.h"
#include "tools/common/in_process_plugin.h"
#include "tools/studio/audition.h"
#include "tools/studio/bank_checks.h"
#include "tools/studio/bank_watch.h"
#include "tools/studio/requests.h"
#include "tools/studio/sound_view.h"

namespace kosound::studio {

// The names of every slot by its selector (engines, guns, alarms, one-time
// events), as JSON: the page takes its names from here.
std::string namesJson();

class StudioSession {
 public:
  // The bank is the working directory. recording: the file the session's
  // calls are written to (empty: none).
  StudioSession(DeviceFactory device, TickClock clock, const std::string& recording);
  ~StudioSession();

  // Initializes the plug-in; its result (0 when the device opened).
  std::int32_t start();

  // From any thread: a call for the next frame.
  void post(const StudioCall& call);
  // The frame loop: the calls posted, KeepPlaying, the voices published (ten
  // times a second), the bank watched for changes (twice a second).
  void frame(double seconds);
  void finish();

  // From any thread: what the page shows, as JSON text.
  std::string stateJson() const;
  // From any thread: kosound-check's report on the bank as it was at the
  // last reload the check has caught up with (the state's "checkedReload"),
  // as JSON, comment lines left out.
  std::string checkJson() const { return checks_.json(); }
  // From any thread: the view of the file a slot plays (as the plug-in
  // loaded it: its own, or the fallback in its place), as JSON; false with a
  // reason when the slot holds none or the file does not read.
  bool soundJson(const WaveQuery& query, std::string& out, std::string& reason) const;
  // From any thread: an audition for the next frame.
  void postAudition(const Audition& audition);
  // From any thread (the server's worker for slow answers): mends the file
  // a slot plays, or puts its kept original back, as kosound-check --mend
  // and --restore do; what was done, as JSON. The bank's watch reloads it.
  bool mendJson(const MendAsk& ask, bool restore, std::string& out, std::string& reason) const;

  // The recording so far, in the KOSOUND_RECORD format.
  std::string recordingText() const;

  // The loop's own timing, for the page: frames run, the worst gap from
  // 1/60 s over the last second, in milliseconds.
  void noteFrameGap(double gapMs);

 private:
  // The bank loaded (at the start, and again when it changed), and the
  // check's options for what it loaded.
  void load();
  check::CheckOptions checkOptions() const;
  void audition(const Audition& a);
  // The state the page shows, part by part (session_state.cpp).
  void publish(double seconds);
  nlohmann::json voicesJson();
  nlohmann::json historyJson(double seconds) const;
  nlohmann::json eventsJson(double seconds) const;
  nlohmann::json vehiclesJson() const;
  nlohmann::json profileJson() const;
  nlohmann::json requestsJson() const;
  // The bank's files by slot, as the plug-in loaded them.
  std::string playingFile(BankTable table, int index, int entry, const char* own) const;
  void recordSlotFiles();  // after every initialize: the files each slot plays
  std::string pooledFile(int pool) const;
  std::string slotFile(const tools::Slot& slot) const;  // from any thread; empty: none

  AuditionPlayer audition_;
  tools::InProcessPlugin plugin_;
  std::string recording_;
  HostRequests requests_;
  std::optional<BankWatch> watch_;  // from the start
  BankChecks checks_;

  // The last 30 s: the engine and the events, at every frame.
  struct Sample {
    double t;
    double frequency;
    double volumeDb;
    double jetDb, burnerDb;
  };
  std::deque<Sample> history_;
  struct Event {
    double t;
    std::string what;
  };
  std::deque<Event> events_;
  double lastPublish_ = -1.0;
  std::string lastReload_ = "";
  std::int32_t initializeResult_ = 0;
  std::uint64_t frames_ = 0, reloads_ = 0;
  double worstGap_ = 0.0, gapWindowStart_ = 0.0, lastSecondWorstGap_ = 0.0;

  mutable std::mutex mutex_;  // guards what follows: the server's side
  std::vector<StudioCall> posted_;
  std::vector<Audition> auditions_;
  std::map<std::pair<int, int>, std::string> slotFiles_;  // (table, selector): the file it plays
  std::string published_ = "{}";
};

}  // namespace kosound::studio
