// What each export does: writes the call down when a recording runs (one test
// of a flag when none does), then calls the section's entry point. The
// module's exports, kosound-replay's renderer and the benchmarks go through
// the same code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/recovery/recovering_device.h"
#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "profile/vehicle_profile.h"
#include "recording/flight_recorder.h"

namespace kosound {

class ModuleCalls {
 public:
  explicit ModuleCalls(PluginState& state) : state_(state) {}

  FlightRecorder recorder;

  // report: what the bank loaded, slot by slot (the studio shows it).
  std::int32_t initialize(void* window = nullptr, BankReport* report = nullptr) {
    if (recorder.on()) recorder.call(tick(), CallKind::Initialize);
    const Result result = kosound::initialize(state_, window, report);
    if (result != kOk && recorder.on()) {
      char text[64];
      std::snprintf(text, sizeof text, "Initialize returned 0x%08X", static_cast<unsigned>(result));
      recorder.note(text);
    }
    return result;
  }
  void terminate() {
    if (recorder.on()) recorder.call(tick(), CallKind::Terminate);
    kosound::terminate(state_);
  }
  void stopAll() {
    if (recorder.on()) recorder.call(tick(), CallKind::StopAll);
    kosound::stopAll(state_);
  }
  void keepPlaying() {
    if (recorder.on()) recorder.call(tick(), CallKind::KeepPlaying);
    kosound::keepPlaying(state_);
  }
  void setVehicleName(const char* name) {
    if (recorder.on()) recorder.vehicleName(tick(), name);
    kosound::setVehicleName(state_, name);
  }
  void setEngine(std::int32_t type, std::int32_t unused, double power) {
    if (recorder.on()) recorder.engine(tick(), type, unused, power);
    kosound::setEngine(state_, type, unused, power);
  }
  void setOneTime(std::int32_t id) { record(CallKind::SetOneTime, id), kosound::setOneTime(state_, id); }
  void setMachineGun(std::int32_t flag) { record(CallKind::SetMachineGun, flag), kosound::setMachineGun(state_, flag); }
  void setAlarm(std::int32_t id) { record(CallKind::SetAlarm, id), kosound::setAlarm(state_, id); }
  void setMasterSwitch(std::int32_t v) { record(CallKind::SetMasterSwitch, v), kosound::setMasterSwitch(state_, v); }
  void setEnvironmentalSwitch(std::int32_t v) {
    record(CallKind::SetEnvironmentalSwitch, v), kosound::setEnvironmentalSwitch(state_, v);
  }
  void setOneTimeSwitch(std::int32_t v) { record(CallKind::SetOneTimeSwitch, v), kosound::setOneTimeSwitch(state_, v); }

  // The device went away or came back (told by a recovering device, during
  // one of the calls above): a comment line in a running recording.
  void deviceEvent(DeviceEvent event) {
    if (!recorder.on()) return;
    char text[64];
    std::snprintf(text, sizeof text, "@%u %s", static_cast<unsigned>(tick()),
                  event == DeviceEvent::Lost ? kDeviceLostNote : kDeviceBackNote);
    recorder.note(text);
  }
  void deviceNote(const std::string& note) {
    if (!recorder.on()) return;
    recorder.note(("@" + std::to_string(tick()) + " " + note).c_str());
  }

 private:
  std::uint32_t tick() const { return state_.tickClock(); }
  void record(CallKind kind, std::int32_t value) {
    if (recorder.on()) recorder.call(tick(), kind, value);
  }

  PluginState& state_;
};

}  // namespace kosound
