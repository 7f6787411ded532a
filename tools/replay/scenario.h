// Scenarios: a flight as a timeline of host calls, for kosound-replay.
//
//   # comment                        blank lines and text after '#' are ignored
//   fps 60                           frames per second (60 by default); one
//                                    KeepPlaying per frame is implicit
//   end 65                           length in seconds (default: last call + 2 s)
//   1.5 SetEngine 3 0 0.2            a call at 1.5 s
//   2..6 SetEngine 1 0 0.2..1.0      a ramp: the call every frame from 2 s to
//                                    6 s, each "a..b" argument going linearly
//   10..12 every 0.2 SetOneTime 4    a repeat: the call every 0.2 s
// Times are seconds, or minutes and seconds as 1:05.5. Calls are the exports
// without their prefix: Initialize, Terminate, StopAll, KeepPlaying,
// SetVehicleName NAME, SetEngine TYPE UNUSED POWER, SetOneTime ID,
// SetMachineGun FLAG, SetAlarm ID, SetMasterSwitch V, SetEnvironmentalSwitch V,
// SetOneTimeSwitch V. Initialize at the start and Terminate at the end are
// implicit. A name may be quoted, with escapes: "F-16 \"VIPER\"" (\" \\ \n
// \r \t \xHH); SetVehicleName without a name passes a null pointer. A power
// may be nan, inf or -inf.
//
// A recording (written by the module under KOSOUND_RECORD, or by
// kosound-replay --record) starts each line with the tick counter instead:
//   @3600016 SetEngine 1 0 0.9
//   @3600016 KeepPlaying
// Its calls are exactly the lines, in their order: every KeepPlaying is
// written out, Initialize and Terminate are where the host made them, and the
// plug-in reads each line's tick as the time. fps, end and ranges do not
// apply to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/host_call.h"

namespace kosound::replay {

using ::kosound::CallKind;
using ::kosound::callName;
using ::kosound::kCallKinds;

struct Call {
  double time = 0.0;  // seconds from the start
  CallKind kind = CallKind::KeepPlaying;
  std::string text;               // SetVehicleName
  bool nullName = false;          // SetVehicleName without a name
  std::int32_t ints[2] = {0, 0};  // first integer arguments
  double power = 0.0;             // SetEngine
  std::uint32_t tick = 0;         // a recording: the tick counter of the call
  int line = 0;
};

// The bounds of what a scenario may ask for, so that no file asks for more
// memory than a machine has: ten million calls in all (ramps and repeats
// expanded; about 700 MB), and a file of at most 512 MiB.
constexpr std::size_t kMostCalls = 10'000'000;
constexpr std::size_t kMostScenarioBytes = 512u * 1024 * 1024;

struct Scenario {
  double fps = 60.0;
  double end = 0.0;         // seconds
  bool recorded = false;    // a recording: explicit frames and ticks
  std::vector<Call> calls;  // ramps and repeats expanded, sorted by time (stable)
  // The number of KeepPlaying calls the flight makes.
  std::size_t frames() const;
};

struct ScenarioError {
  int line = 0;
  std::string message;
};

// Parses text; on failure returns false with the first error.
bool parseScenario(const std::string& text, Scenario& out, ScenarioError& error);
bool loadScenario(const std::string& path, Scenario& out, std::string& message);

}  // namespace kosound::replay
