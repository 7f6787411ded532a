// The twelve exports: one-line forwards to the free functions, on the module's
// one PluginState. Nothing throws out of the module: a failure inside (only
// memory exhaustion can throw) is absorbed, as every other failure is.
#include "include/kosound/kosound.h"
#include "audio/sound_bank.h"
#include "playback/playback.h"
#include "plugin/platform_backend.h"
#include "profile/vehicle_profile.h"

namespace {

// The module's one state, constructed when the module is loaded and destroyed
// when it is unloaded.
struct ModuleState {
  kosound::PluginState state{kosound::platformDeviceFactory(), kosound::systemTickCount};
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
kosound::PluginState& moduleState = module.state;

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
  guarded([&] { result = initialize(moduleState, window); });
  return result;
}
void KOSOUND_CALL KoSoundDllTerminate(void) { guarded([] { terminate(moduleState); }); }
void KOSOUND_CALL KoSoundDllStopAll(void) { guarded([] { stopAll(moduleState); }); }
void KOSOUND_CALL KoSoundDllKeepPlaying(void) { guarded([] { keepPlaying(moduleState); }); }
void KOSOUND_CALL KoSoundDllSetVehicleName(const char* name) {
  guarded([&] { setVehicleName(moduleState, name); });
}
void KOSOUND_CALL KoSoundDllSetEngine(int32_t type, int32_t unused, double power) {
  guarded([&] { setEngine(moduleState, type, unused, power); });
}
void KOSOUND_CALL KoSoundDllSetOneTime(int32_t id) { guarded([&] { setOneTime(moduleState, id); }); }
void KOSOUND_CALL KoSoundDllSetMachineGun(int32_t flag) {
  guarded([&] { setMachineGun(moduleState, flag); });
}
void KOSOUND_CALL KoSoundDllSetAlarm(int32_t id) { guarded([&] { setAlarm(moduleState, id); }); }
void KOSOUND_CALL KoSoundDllSetMasterSwitch(int32_t value) {
  guarded([&] { setMasterSwitch(moduleState, value); });
}
void KOSOUND_CALL KoSoundDllSetEnvironmentalSwitch(int32_t value) {
  guarded([&] { setEnvironmentalSwitch(moduleState, value); });
}
void KOSOUND_CALL KoSoundDllSetOneTimeSwitch(int32_t value) {
  guarded([&] { setOneTimeSwitch(moduleState, value); });
}

}  // extern "C"
