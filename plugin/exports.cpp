// The twelve exports: one-line forwards to the module's calls on its one
// PluginState. Nothing throws out of the module: a failure inside (only
// memory exhaustion can throw) is absorbed, as every other failure is.
#include "include/kosound/kosound.h"
#include "plugin/module_calls.h"
#include "plugin/platform_backend.h"
#include "platform/tick_clock.h"

// The header's named values are the ones the sections act on.
constexpr bool same(int a, int b) { return a == b; }
static_assert(same(KOSOUND_ENGINE_JET, kosound::kEngineJet) &&
              same(KOSOUND_ENGINE_AFTERBURNER, kosound::kEngineAfterburner) &&
              same(KOSOUND_ENGINE_PROPELLER, kosound::kEnginePropeller) &&
              same(KOSOUND_ENGINE_SHIP, kosound::kEngineShip) &&
              same(KOSOUND_ENGINE_SHIP, kosound::kEngineSlotCount - 1));
static_assert(same(KOSOUND_ALARM_STALL_HORN, kosound::kAlarmStallHorn) &&
              same(KOSOUND_ALARM_WARNING, kosound::kAlarmWarning) &&
              same(KOSOUND_ALARM_GEAR_HORN, kosound::kAlarmGearHorn) &&
              same(KOSOUND_ALARM_GEAR_HORN, kosound::kAlarmSlotCount - 1));
static_assert(same(KOSOUND_ONE_TIME_DAMAGE, kosound::kOneTimeDamage) &&
              same(KOSOUND_ONE_TIME_TOUCHDOWN, kosound::kOneTimeTouchdown) &&
              same(KOSOUND_ONE_TIME_GEAR_RETRACTING, kosound::kOneTimeGearRetracting) &&
              same(KOSOUND_ONE_TIME_FLAPS_DOWN, kosound::kOneTimeFlapsDown) &&
              same(KOSOUND_ONE_TIME_BLAST_5, kosound::kOneTimeBlast5) &&
              same(KOSOUND_ONE_TIME_BLAST_5, kosound::kOneTimePoolCount - 1));

namespace {

// The module's one state, constructed when the module is loaded and destroyed
// when it is unloaded. A recording starts when KOSOUND_RECORD is set at load,
// or else at the first Initialize that finds it set.
struct ModuleState {
  ModuleState() { calls.recorder.startFromEnvironment(); }
  // A running recording says when the device went away and when it was
  // back, and where it plays.
  kosound::PluginState state{
      kosound::platformDeviceFactory([this](kosound::DeviceEvent event) { calls.deviceEvent(event); },
                                     [this](const std::string& note) { calls.deviceNote(note); }),
      kosound::systemTickCount};
  kosound::ModuleCalls calls{state};
#if defined(_WIN32)
  // Unloaded without KoSoundDllTerminate, the state is destroyed inside the
  // loader lock, where releasing DirectSound's objects waits for its mixer
  // thread, which cannot finish while the lock is held: FreeLibrary would
  // never return. Only Terminate releases the device; here it is let go of,
  // for the process to reclaim.
  ~ModuleState() { kosound::abandonBank(state); }
#endif
};
ModuleState module;
kosound::ModuleCalls& calls = module.calls;

template <typename Body>
void guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

using namespace kosound;

extern "C" {

int32_t KOSOUND_CALL KoSoundDllInitialize(void* window) {
  Result result = kErrOutOfMemory;
  guarded([&] {
    if (!calls.recorder.tried()) calls.recorder.startFromEnvironment();
    result = calls.initialize(window);
  });
  return result;
}
void KOSOUND_CALL KoSoundDllTerminate(void) {
  guarded([] { calls.terminate(); });
}
void KOSOUND_CALL KoSoundDllStopAll(void) {
  guarded([] { calls.stopAll(); });
}
void KOSOUND_CALL KoSoundDllKeepPlaying(void) {
  guarded([] { calls.keepPlaying(); });
}
void KOSOUND_CALL KoSoundDllSetVehicleName(const char* name) {
  guarded([&] { calls.setVehicleName(name); });
}
void KOSOUND_CALL KoSoundDllSetEngine(int32_t type, int32_t unused, double power) {
  guarded([&] { calls.setEngine(type, unused, power); });
}
void KOSOUND_CALL KoSoundDllSetOneTime(int32_t id) {
  guarded([&] { calls.setOneTime(id); });
}
void KOSOUND_CALL KoSoundDllSetMachineGun(int32_t flag) {
  guarded([&] { calls.setMachineGun(flag); });
}
void KOSOUND_CALL KoSoundDllSetAlarm(int32_t id) {
  guarded([&] { calls.setAlarm(id); });
}
void KOSOUND_CALL KoSoundDllSetMasterSwitch(int32_t value) {
  guarded([&] { calls.setMasterSwitch(value); });
}
void KOSOUND_CALL KoSoundDllSetEnvironmentalSwitch(int32_t value) {
  guarded([&] { calls.setEnvironmentalSwitch(value); });
}
void KOSOUND_CALL KoSoundDllSetOneTimeSwitch(int32_t value) {
  guarded([&] { calls.setOneTimeSwitch(value); });
}

}  // extern "C"
