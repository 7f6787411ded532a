/* kosound_host: the sound side of a flight-simulation host, in one file.
 *
 *   kosound_host [MODULE [SECONDS]]
 *
 * Loads the KoSound module at run time (LoadLibrary/GetProcAddress on Windows,
 * dlopen/dlsym elsewhere), flies SECONDS of flight (60 by default) at 60
 * frames a second and shuts down: the engine's power ramps up and down, the
 * gun fires a burst, an event plays, an alarm sounds. Run it from the folder
 * that holds the sound bank: KoSound reads "sound/" and
 * "plugin/sndTarnwick.cfg" relative to the working directory (the demo bank,
 * kosound-demo-bank DIR, is one).
 *
 * MODULE is the module's path: by default (or given as "") the one this program was built
 * against (KOSOUND_MODULE_PATH, set by its CMakeLists.txt or Makefile), else
 * "libkosound.so" or "KoSound.dll" as the system finds it.
 *
 * Run-time loading needs no import library and no link against the module:
 * only the header, for the types and KOSOUND_CALL. A host may link against
 * the module instead (find_package's KoSound::kosound, pkg-config's
 * "kosound", or the Windows zip's import libraries) and call the functions
 * by name; the calls are the same. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#endif

#include <kosound/kosound.h>

#ifndef KOSOUND_MODULE_PATH
#ifdef _WIN32
#define KOSOUND_MODULE_PATH "KoSound.dll"
#else
#define KOSOUND_MODULE_PATH "libkosound.so"
#endif
#endif

/* The calling convention. KOSOUND_CALL is empty (the platform's default:
 * __cdecl on 32-bit Windows) unless KOSOUND_STDCALL is defined, which makes
 * it __stdcall, for the x86-stdcall build of KoSound.dll. Calling one 32-bit
 * DLL as the other corrupts the host's stack: the types below must carry the
 * convention the DLL was built with. On x64 and on Linux there is one. */
typedef int32_t(KOSOUND_CALL* InitializeFn)(void* window);
typedef void(KOSOUND_CALL* VoidFn)(void);
typedef void(KOSOUND_CALL* NameFn)(const char* name);
typedef void(KOSOUND_CALL* EngineFn)(int32_t type, int32_t unused, double power);
typedef void(KOSOUND_CALL* IntFn)(int32_t value);

struct KoSound {
  InitializeFn initialize;
  VoidFn terminate, stopAll, keepPlaying;
  NameFn setVehicleName;
  EngineFn setEngine;
  IntFn setOneTime, setMachineGun, setAlarm, setMasterSwitch, setEnvironmentalSwitch, setOneTimeSwitch;
};

#ifdef _WIN32
typedef HMODULE Module;
static Module openModule(const char* path) {
  Module m = LoadLibraryA(path);
  if (m == NULL) fprintf(stderr, "kosound_host: cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
  return m;
}
static void* findExport(Module m, const char* name) { return (void*)GetProcAddress(m, name); }
static void closeModule(Module m) { FreeLibrary(m); }
static void sleepMs(unsigned ms) { Sleep(ms); }
#else
typedef void* Module;
static Module openModule(const char* path) {
  Module m = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (m == NULL) fprintf(stderr, "kosound_host: %s\n", dlerror());
  return m;
}
static void* findExport(Module m, const char* name) { return dlsym(m, name); }
static void closeModule(Module m) { dlclose(m); }
static void sleepMs(unsigned ms) {
  struct timespec t = {0, (long)ms * 1000000L};
  nanosleep(&t, NULL);
}
#endif

/* Every export by its name; 0 when one is missing (not a KoSound module). */
static int findAll(Module m, struct KoSound* k) {
#define KOSOUND_FIND(field, type, name) \
  if ((k->field = (type)findExport(m, name)) == NULL) return fprintf(stderr, "no export %s\n", name), 0
  KOSOUND_FIND(initialize, InitializeFn, "KoSoundDllInitialize");
  KOSOUND_FIND(terminate, VoidFn, "KoSoundDllTerminate");
  KOSOUND_FIND(stopAll, VoidFn, "KoSoundDllStopAll");
  KOSOUND_FIND(keepPlaying, VoidFn, "KoSoundDllKeepPlaying");
  KOSOUND_FIND(setVehicleName, NameFn, "KoSoundDllSetVehicleName");
  KOSOUND_FIND(setEngine, EngineFn, "KoSoundDllSetEngine");
  KOSOUND_FIND(setOneTime, IntFn, "KoSoundDllSetOneTime");
  KOSOUND_FIND(setMachineGun, IntFn, "KoSoundDllSetMachineGun");
  KOSOUND_FIND(setAlarm, IntFn, "KoSoundDllSetAlarm");
  KOSOUND_FIND(setMasterSwitch, IntFn, "KoSoundDllSetMasterSwitch");
  KOSOUND_FIND(setEnvironmentalSwitch, IntFn, "KoSoundDllSetEnvironmentalSwitch");
  KOSOUND_FIND(setOneTimeSwitch, IntFn, "KoSoundDllSetOneTimeSwitch");
#undef KOSOUND_FIND
  return 1;
}

/* The engine's power over the flight: idle, a ramp to full, a minute's
 * cruise at 0.7, back to idle. 0.0 plays the engine at half its recorded
 * rate and 4 dB down, 1.0 at its own rate and full volume. */
static double powerAt(double t, double length) {
  const double u = t / length;
  if (u < 0.1) return 0.0;
  if (u < 0.3) return (u - 0.1) / 0.2;
  if (u < 0.8) return 0.7;
  if (u < 0.9) return 0.7 * (0.9 - u) / 0.1;
  return 0.0;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 && argv[1][0] != '\0' ? argv[1] : KOSOUND_MODULE_PATH;
  const double seconds = argc > 2 ? atof(argv[2]) : 60.0;
  const int frames = (int)(seconds * 60.0);
  struct KoSound k;
  int32_t result;
  int frame;

  Module m = openModule(path);
  if (m == NULL) return 1; /* the reason is printed */
  if (!findAll(m, &k)) {
    closeModule(m);
    return 1;
  }

  /* Initialize opens the default audio device and loads the bank. The window
   * is the host's main window (an HWND) on Windows, for DirectSound's
   * cooperative level; elsewhere any value. 0: the device is open. Anything
   * else is the device's failure code (0x88780078: no sound driver): the
   * plug-in then holds nothing, every other call does nothing, and the host
   * flies on silently; it may call Initialize again later. */
  result = k.initialize(NULL);
  if (result != 0) fprintf(stderr, "kosound_host: no sound device (0x%08X): flying silently\n", (unsigned)result);

  /* The switches are on after Initialize; a host sets them from its own
   * settings (the sound menu): 1 on, anything else off. */
  k.setMasterSwitch(1);
  k.setEnvironmentalSwitch(1);
  k.setOneTimeSwitch(1);

  /* The vehicle picks the engine override, the gun sound and its interval
   * from plugin/sndTarnwick.cfg. Name it before firing: no gun sounds until
   * a vehicle has been named. */
  k.setVehicleName("MUSTANG");

  /* The frame loop: every frame, the requests for this frame, then exactly one
   * KeepPlaying. Engine fades and the gun's timing count KeepPlaying calls
   * and the tick counter, so call it once a frame, at the frame rate. */
  for (frame = 0; frame < frames; ++frame) {
    const double t = frame / 60.0;
    /* The engine: its type (3 propeller) and power, every frame; a jet's
     * power is averaged over its last requests. The second argument is not
     * used. */
    k.setEngine(KOSOUND_ENGINE_PROPELLER, 0, powerAt(t, seconds));
    /* The gun: non-zero while the trigger is held. */
    if (frame == (int)(seconds * 0.40 * 60)) k.setMachineGun(1);
    if (frame == (int)(seconds * 0.45 * 60)) k.setMachineGun(0);
    /* A one-time event plays at once; several overlap. */
    if (frame == (int)(seconds * 0.50 * 60)) k.setOneTime(KOSOUND_ONE_TIME_BOMBS_AWAY);
    /* An alarm loops until another (or 0, none) is selected. */
    if (frame == (int)(seconds * 0.60 * 60)) k.setAlarm(KOSOUND_ALARM_STALL_HORN);
    if (frame == (int)(seconds * 0.65 * 60)) k.setAlarm(KOSOUND_ALARM_NONE);
    k.keepPlaying();
    sleepMs(16); /* a real host waits for its next frame here */
  }

  /* Shutting down: StopAll silences everything (and clears the requests);
   * Terminate releases the sounds and the device, and returns at once; then
   * the module may be unloaded. */
  k.stopAll();
  k.terminate();
  closeModule(m);
  printf("kosound_host: flew %d frames on %s (Initialize returned 0x%08X)\n", frames, path, (unsigned)result);
  return 0;
}
