// kosound-studio's flight: the plug-in's own code in this process, driven by
// a host's frame loop of the studio's own, through the same ModuleCalls as
// the module's exports. The page's server hands it calls from its thread;
// the frame loop applies them before each KeepPlaying, as a host makes its
// requests before the frame, and publishes what every voice does for the
// server to send.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/sound_bank.h"
#include "tools/check/check.h"
#include "tools/common/in_process_plugin.h"
#include "tools/studio/sound_view.h"

namespace kosound::studio {

// One call from the page, checked.
struct StudioCall {
  CallKind kind = CallKind::KeepPlaying;
  std::int32_t value = 0;  // type, id, flag or switch value
  double power = 0.0;      // SetEngine
  std::string name;        // SetVehicleName
};

// The names of every slot by its selector (engines, guns, alarms, one-time
// events), as JSON: the page takes its names from here.
std::string namesJson();

// Reads a call from the page's JSON body; false with a reason when the body
// is not one ({"call":"SetEngine","type":3,"power":0.5}, ...).
bool parseCall(const std::string& body, StudioCall& call, std::string& reason);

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
  std::string checkJson() const;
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
  void apply(const StudioCall& call);
  void reapplyRequests();
  void publish(double seconds);
  // The state the page shows, part by part.
  nlohmann::json voicesJson();
  nlohmann::json historyJson(double seconds) const;
  nlohmann::json eventsJson(double seconds) const;
  nlohmann::json vehiclesJson() const;
  nlohmann::json profileJson() const;
  nlohmann::json requestsJson() const;
  std::string playingFile(BankTable table, int index, int entry, const char* own) const;
  void watchBank(double seconds);
  void recordSlotFiles();  // after every initialize: the files each slot plays
  std::string pooledFile(int pool) const;
  std::string slotFile(const tools::Slot& slot) const;  // from any thread; empty: none
  void audition(const Audition& a);
  nlohmann::json auditionJson();
  void askForCheck(const std::string& why);
  void runChecks();  // the check's own thread
  void storeCheck(const check::CheckReport& report, std::uint64_t reload);
  std::string bankSignature() const;

  // The audition's own device (from the same back end, so that it plays on
  // the same output beside the flight) and its one voice.
  DeviceFactory auditionFactory_;
  DevicePtr auditionDevice_;
  BufferPtr auditionVoice_;
  std::string auditionFile_;
  std::uint32_t auditionRate_ = 0;
  bool auditionLoop_ = false, auditionOriginal_ = false;
  std::string auditionError_;

  tools::InProcessPlugin plugin_;
  std::string recording_;

  // The requests to apply again after a reload.
  std::string vehicle_;
  bool vehicleGiven_ = false;
  std::int32_t engineType_ = 0;
  double enginePower_ = 0.0;
  std::int32_t gun_ = 0, alarm_ = 0;
  std::int32_t master_ = 1, environmental_ = 1, oneTime_ = 1;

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
  double lastPublish_ = -1.0, lastWatch_ = 0.0;
  std::string signature_, pendingSignature_;
  std::string lastReload_ = "";
  std::int32_t initializeResult_ = 0;
  std::uint64_t frames_ = 0, reloads_ = 0;
  double worstGap_ = 0.0, gapWindowStart_ = 0.0, lastSecondWorstGap_ = 0.0;

  // The check of the bank runs on a thread of its own, once per reload (it
  // reads and measures every file: seconds for a bank of long files), so
  // that the frame loop never waits for it; its report is made into JSON
  // once, there.
  mutable std::mutex checkMutex_;  // guards the check's side
  std::condition_variable checkWake_;
  std::thread checker_;
  bool checkWanted_ = false, checkStop_ = false;
  check::CheckOptions checkOptions_;
  std::uint64_t checkFor_ = 0;      // the reload the check is asked for
  std::int64_t checkedReload_ = -1;  // the reload the stored report is of
  std::string checkText_ = "{}", playback_;

  mutable std::mutex mutex_;  // guards what follows: the server's side
  std::vector<StudioCall> posted_;
  std::vector<Audition> auditions_;
  std::map<std::pair<int, int>, std::string> slotFiles_;  // (table, selector): the file it plays
  std::string published_ = "{}";
};

}  // namespace kosound::studio
