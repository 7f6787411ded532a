// A flight recording: every call a host makes, appended as it is made, with
// the tick counter the plug-in reads at that moment, in the scenario format
// kosound-replay reads:
//
//   @3600016 SetEngine 1 0 0.9
//   @3600016 SetVehicleName "F-16 \"VIPER\"\xC9"
//   @3600016 KeepPlaying
//
// Powers read back bit-identical (the shortest decimal that does, or nan,
// inf, -inf), names are quoted with escapes (\" \\ \n \r \t, \xHH for other
// control bytes and bytes above 127), a null name is SetVehicleName alone.
// Writing allocates nothing and does not depend on the host's locale; every
// line is flushed as it is written, so a host that crashes loses nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "recording/host_call.h"

namespace kosound {

// The environment variable that names the recording file.
constexpr const char* kRecordVariable = "KOSOUND_RECORD";

// The comments a recording gains when the sound device goes away and when a
// new one takes its place ("# @TICK the sound device went away").
constexpr const char* kDeviceLostNote = "the sound device went away";
constexpr const char* kDeviceBackNote = "the sound device is back";

class FlightRecorder {
 public:
  FlightRecorder() = default;
  FlightRecorder(const FlightRecorder&) = delete;
  FlightRecorder& operator=(const FlightRecorder&) = delete;
  ~FlightRecorder() { stop(); }

  // Starts writing to path (a new file, or the file emptied) unless this
  // recorder has started before. A file that cannot be opened is reported in
  // one line on standard error and never tried again.
  bool start(const char* path);
  // start() with the file KOSOUND_RECORD names, when it is set and not empty.
  bool startFromEnvironment();
  // Whether a start was tried (the variable was set when asked).
  bool tried() const { return tried_; }
  // The one test every call makes when no recording runs.
  bool on() const noexcept { return file_ != nullptr; }
  void stop();

  // One line each; when a write fails the recording ends with one line on
  // standard error.
  void call(std::uint32_t tick, CallKind kind);
  void call(std::uint32_t tick, CallKind kind, std::int32_t value);
  void engine(std::uint32_t tick, std::int32_t type, std::int32_t unused, double power);
  void vehicleName(std::uint32_t tick, const char* name);
  // A comment line ("# text").
  void note(const char* text);

 private:
  class Line;
  void write(const char* text, std::size_t length);
  void fail(const char* what);

  std::FILE* file_ = nullptr;
  std::string path_;
  bool tried_ = false;
};

// The text a recording holds for a power and for a name, for the reader's
// tests: the shortest decimal that reads back as the same double, and the
// name in quotes with its escapes.
std::string recordedPower(double power);
std::string recordedName(const char* name);

}  // namespace kosound
