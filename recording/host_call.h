// The twelve calls a host makes: one table of their names and arguments, for
// everything that reads, writes or makes calls by name (the recorder, the
// scenario reader, the replay host that loads the module, the studio). The
// names are the exports without their prefix.
#pragma once

#include <cstdint>
#include <string_view>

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

// What an argument is: a vehicle name (a C string, or none), a 32-bit
// integer, or the engine's power (a double).
enum class ArgKind { Name, Int, Power };

struct CallSignature {
  CallKind kind;
  const char* name;        // "SetEngine"
  const char* exportName;  // "KoSoundDllSetEngine"
  int arity;
  ArgKind args[3];
};

// In CallKind's order.
inline constexpr CallSignature kCallTable[kCallKinds] = {
    {CallKind::Initialize, "Initialize", "KoSoundDllInitialize", 0, {}},
    {CallKind::Terminate, "Terminate", "KoSoundDllTerminate", 0, {}},
    {CallKind::StopAll, "StopAll", "KoSoundDllStopAll", 0, {}},
    {CallKind::KeepPlaying, "KeepPlaying", "KoSoundDllKeepPlaying", 0, {}},
    {CallKind::SetVehicleName, "SetVehicleName", "KoSoundDllSetVehicleName", 1, {ArgKind::Name}},
    {CallKind::SetEngine, "SetEngine", "KoSoundDllSetEngine", 3, {ArgKind::Int, ArgKind::Int, ArgKind::Power}},
    {CallKind::SetOneTime, "SetOneTime", "KoSoundDllSetOneTime", 1, {ArgKind::Int}},
    {CallKind::SetMachineGun, "SetMachineGun", "KoSoundDllSetMachineGun", 1, {ArgKind::Int}},
    {CallKind::SetAlarm, "SetAlarm", "KoSoundDllSetAlarm", 1, {ArgKind::Int}},
    {CallKind::SetMasterSwitch, "SetMasterSwitch", "KoSoundDllSetMasterSwitch", 1, {ArgKind::Int}},
    {CallKind::SetEnvironmentalSwitch, "SetEnvironmentalSwitch", "KoSoundDllSetEnvironmentalSwitch", 1, {ArgKind::Int}},
    {CallKind::SetOneTimeSwitch, "SetOneTimeSwitch", "KoSoundDllSetOneTimeSwitch", 1, {ArgKind::Int}},
};

inline constexpr const CallSignature& signatureOf(CallKind kind) { return kCallTable[static_cast<int>(kind)]; }
inline constexpr const char* callName(CallKind kind) { return signatureOf(kind).name; }

// The call of that name (without the prefix), or none.
inline const CallSignature* findCall(std::string_view name) {
  for (const CallSignature& s : kCallTable)
    if (name == s.name) return &s;
  return nullptr;
}

// One call's arguments, whatever its kind: the integers in order, the power,
// the name (null: none).
struct CallArguments {
  std::int32_t ints[2] = {0, 0};
  double power = 0.0;
  const char* name = nullptr;
};

// Makes the call on target, whose member functions are named as the calls
// (initialize, terminate, ..., setOneTimeSwitch); Initialize's result, else 0.
template <typename Target>
std::int32_t makeCall(Target& target, CallKind kind, const CallArguments& a) {
  switch (kind) {
    case CallKind::Initialize: return target.initialize();
    case CallKind::Terminate: target.terminate(); break;
    case CallKind::StopAll: target.stopAll(); break;
    case CallKind::KeepPlaying: target.keepPlaying(); break;
    case CallKind::SetVehicleName: target.setVehicleName(a.name); break;
    case CallKind::SetEngine: target.setEngine(a.ints[0], a.ints[1], a.power); break;
    case CallKind::SetOneTime: target.setOneTime(a.ints[0]); break;
    case CallKind::SetMachineGun: target.setMachineGun(a.ints[0]); break;
    case CallKind::SetAlarm: target.setAlarm(a.ints[0]); break;
    case CallKind::SetMasterSwitch: target.setMasterSwitch(a.ints[0]); break;
    case CallKind::SetEnvironmentalSwitch: target.setEnvironmentalSwitch(a.ints[0]); break;
    case CallKind::SetOneTimeSwitch: target.setOneTimeSwitch(a.ints[0]); break;
  }
  return 0;
}

}  // namespace kosound
