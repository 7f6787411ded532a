/* KoSound: the sound plug-in of a flight-simulation host.
 *
 * The host loads the module (KoSound.dll on Windows, libkosound.so elsewhere)
 * and calls these twelve functions from any thread, one call at a time (never
 * two at once: the module takes no lock of its own). Every function returns
 * at once (microseconds) and never fails towards the host, except
 * KoSoundDllInitialize, which opens the device and reads every sound (10 to
 * 100 ms for a bank like the demo's) and reports a device that cannot be
 * opened.
 *
 * The one unit a function takes: engine power, a double where 0.0 plays an
 * engine at half its rate and 4 dB down and 1.0 at its own rate and full
 * volume (KoSoundDllSetEngine). The gun's repeat interval is the
 * configuration's, in seconds.
 *
 * The switches start at 1 (master, environmental and one-time sounds all on).
 * No gun sounds before a vehicle is named: the gun played is the named
 * vehicle's (KoSoundDllSetVehicleName). KoSoundDllTerminate keeps the
 * vehicle, the configuration read, the switches and the jet's power average:
 * a second flight starts at the last one's average.
 *
 * Files are read relative to the host's working directory: the sound bank from
 * "sound/" and the per-vehicle choices from "plugin/sndTarnwick.cfg".
 *
 * When the environment variable KOSOUND_RECORD names a file at load or at
 * KoSoundDllInitialize, every call is also written to that file with the tick
 * counter, for kosound-replay to play again; nothing else changes.
 *
 * When the sound device goes away mid-flight (a headset unplugged, the audio
 * server restarted), every function behaves as on a device that plays
 * nothing, and the module opens the default device again on a thread of its
 * own, which runs only while the device is gone; nothing waits for it (an
 * opening that hangs holds up no call, KoSoundDllTerminate and unloading
 * included); the loops play again when it is back. On Linux the module also
 * renders its stream on a thread of its own while the device plays; no
 * thread of the module's touches the plug-in's state the host's calls keep
 * (the project's docs/threads.md lists every thread).
 *
 * This header compiles as C and as C++. */
#ifndef KOSOUND_KOSOUND_H
#define KOSOUND_KOSOUND_H

#include <stdint.h>

/* The version of this header and of the module and tools built with it. */
#define KOSOUND_VERSION "0.1.0"

/* The calling convention. A 32-bit Windows host that takes the x86-stdcall
 * DLL defines KOSOUND_STDCALL before including this header, and its calls
 * are then __stdcall; the x86-cdecl and x64 DLLs take the platform's own.
 * Each DLL's version resource says which it is (kosound-check --module). */
#if defined(_WIN32) && defined(KOSOUND_STDCALL)
#define KOSOUND_CALL __stdcall
#else
#define KOSOUND_CALL
#endif

#if defined(KOSOUND_BUILDING_MODULE)
#if defined(_WIN32)
#define KOSOUND_API
#else
#define KOSOUND_API __attribute__((visibility("default")))
#endif
#else
#define KOSOUND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The values a host passes, named (the prose at each function says the same). */

/* Engine types, for KoSoundDllSetEngine. */
enum KoSoundEngineType {
  KOSOUND_ENGINE_NONE = 0,
  KOSOUND_ENGINE_JET = 1,
  KOSOUND_ENGINE_AFTERBURNER = 2,
  KOSOUND_ENGINE_PROPELLER = 3,
  KOSOUND_ENGINE_TURBOPROP = 4,
  KOSOUND_ENGINE_HELICOPTER = 5,
  KOSOUND_ENGINE_CAR = 6,
  KOSOUND_ENGINE_SHIP = 7
};

/* Alarms, for KoSoundDllSetAlarm. */
enum KoSoundAlarm {
  KOSOUND_ALARM_NONE = 0,
  KOSOUND_ALARM_STALL_HORN = 1,
  KOSOUND_ALARM_WARNING = 2,
  KOSOUND_ALARM_GEAR_HORN = 3
};

/* One-time events, for KoSoundDllSetOneTime. */
enum KoSoundOneTime {
  KOSOUND_ONE_TIME_DAMAGE = 1,
  KOSOUND_ONE_TIME_MISSILE = 2,
  KOSOUND_ONE_TIME_BANG = 3,
  KOSOUND_ONE_TIME_BLAST = 4, /* one of four blasts at random */
  KOSOUND_ONE_TIME_TOUCHDOWN = 5,
  KOSOUND_ONE_TIME_HIT = 6,
  KOSOUND_ONE_TIME_BLAST_2 = 7,
  KOSOUND_ONE_TIME_GEAR_RETRACTING = 8,
  KOSOUND_ONE_TIME_GEAR_EXTENDING = 9,
  KOSOUND_ONE_TIME_BOMBS_AWAY = 10,
  KOSOUND_ONE_TIME_ROCKET = 11,
  KOSOUND_ONE_TIME_FLAPS_UP = 12,
  KOSOUND_ONE_TIME_FLAPS_DOWN = 13,
  KOSOUND_ONE_TIME_BLAST_3 = 14,
  KOSOUND_ONE_TIME_BLAST_4 = 15,
  KOSOUND_ONE_TIME_BLAST_5 = 16
};

/* Opens the default audio device for the host's window (HWND on Windows, any
 * value elsewhere; on Windows the host's main window, whose focus DirectSound
 * follows: the plug-in's sounds are made without global focus, so they go
 * quiet while another DirectSound application has the focus, and play again
 * when the host has it), loads every sound of "sound/" and reads
 * "plugin/sndTarnwick.cfg". Returns 0 when the device was opened, otherwise
 * the device's non-zero failure code (0x88780078 when no driver is present),
 * in which case no file is read, or 0x8007000E when memory ran out, with
 * nothing held. May be called again; what an earlier call
 * held is released first. It prints its trace lines on standard output (a
 * few lines a sound loaded: 93 for the demo bank). A missing or empty
 * "sound/" folder is no failure: Initialize returns 0 with no sound loaded
 * and no line said; kosound-check, run in the same folder, says why each
 * file does not load. */
KOSOUND_API int32_t KOSOUND_CALL KoSoundDllInitialize(void* window);

/* Releases every sound and the device. The vehicle, the configuration read and
 * the switches survive; KoSoundDllInitialize may run again. Call it before
 * unloading the module: on Windows, a module unloaded without it cannot stop
 * what it was playing (no DLL may call into DirectSound while the loader
 * holds its lock), and those sounds play on until the process exits. */
KOSOUND_API void KOSOUND_CALL KoSoundDllTerminate(void);

/* Clears the engine, gun and alarm requests and stops every sound, keeping each
 * one's position, volume and rate. */
KOSOUND_API void KOSOUND_CALL KoSoundDllStopAll(void);

/* The per-frame update: starts, repeats, adjusts and stops the gun, alarm and
 * engine sounds to match the requests. Call once per frame; the engine fade-out
 * (0.1 dB per call) and the gun timing follow the call rate. Does nothing
 * unless the master and environmental switches are both 1. */
KOSOUND_API void KOSOUND_CALL KoSoundDllKeepPlaying(void);

/* Names the current vehicle (NUL-terminated, matched exactly, upper case as in
 * the configuration file); selects its engine override, gun sound and gun
 * repeat interval. The profile is looked up when the name changes, against
 * the configuration read last: name the vehicle after KoSoundDllInitialize
 * (a name given before it, when no configuration has been read, keeps the
 * defaults' profile until a different name is given). */
KOSOUND_API void KOSOUND_CALL KoSoundDllSetVehicleName(const char* name);

/* Requests an engine sound: type 0 none, 1 jet, 2 afterburner, 3 propeller,
 * 4 turboprop, 5 helicopter, 6 car, 7 ship; unused is ignored; power sets pitch
 * and volume (a jet's power is averaged over the last requests). Power 0 to 1
 * plays the file at half to all of its own rate, -400 to 0 of volume; a finite
 * power beyond that is passed to the device as computed (which may refuse it).
 * A power that is no number (NaN, an infinity) is ignored: the call changes
 * nothing the device hears and stays out of the jet's average (for the
 * afterburner, whose power is fixed at 1, the type still takes). */
KOSOUND_API void KOSOUND_CALL KoSoundDllSetEngine(int32_t type, int32_t unused, double power);

/* Plays a one-time sound at once: 1 damage, 2 missile, 3 bang, 4 blast (one of
 * four at random), 5 touchdown, 6 hit, 7 blast 2, 8 gear retracting, 9 gear
 * extending, 10 bombs away, 11 rocket, 12 flaps up, 13 flaps down, 14 to 16
 * blasts 3 to 5. Other ids are ignored. Needs the master and one-time switches
 * at 1. */
KOSOUND_API void KOSOUND_CALL KoSoundDllSetOneTime(int32_t id);

/* Non-zero: the gun fires (the current vehicle's gun sound); 0: it stops. */
KOSOUND_API void KOSOUND_CALL KoSoundDllSetMachineGun(int32_t flag);

/* Selects the alarm: 1 stall horn, 2 warning, 3 gear horn, anything else none. */
KOSOUND_API void KOSOUND_CALL KoSoundDllSetAlarm(int32_t id);

/* The three switches: 1 is on, any other value off. Storing a value starts or
 * stops nothing by itself. The master switch gates the update and one-time
 * sounds, the environmental switch the update, the one-time switch one-time
 * sounds. */
KOSOUND_API void KOSOUND_CALL KoSoundDllSetMasterSwitch(int32_t value);
KOSOUND_API void KOSOUND_CALL KoSoundDllSetEnvironmentalSwitch(int32_t value);
KOSOUND_API void KOSOUND_CALL KoSoundDllSetOneTimeSwitch(int32_t value);

#ifdef __cplusplus
}
#endif

#endif /* KOSOUND_KOSOUND_H */
