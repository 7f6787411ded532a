// The twelve calls a host makes, by name: what a recording writes and what
// kosound-replay reads. The names are the exports without their prefix.
#pragma once

namespace kosound {

enum class CallKind {
  Initialize,
  Terminate,
  StopAll,
  KeepPlaying,
  SetVehicleName,
  SetEngine,
  SetOneTime,
  SetMachineGun,
  SetAlarm,
  SetMasterSwitch,
  SetEnvironmentalSwitch,
  SetOneTimeSwitch,
};
constexpr int kCallKinds = 12;

inline const char* callName(CallKind kind) {
  static const char* const kNames[kCallKinds] = {
      "Initialize",    "Terminate", "StopAll",  "KeepPlaying",     "SetVehicleName",         "SetEngine",
      "SetOneTime",    "SetMachineGun", "SetAlarm", "SetMasterSwitch", "SetEnvironmentalSwitch", "SetOneTimeSwitch",
  };
  return kNames[static_cast<int>(kind)];
}

}  // namespace kosound
