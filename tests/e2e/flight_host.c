/* A host of its own for the built module, on Linux and on Windows: it loads
 * the module at run time and flies a short flight that a recording must hold
 * exactly: calls before Initialize and after Terminate, names that need
 * quoting, powers that need every digit, a timed gun at the host's own frame
 * pace (16 ms sleeps). Each call it makes is written to HOSTLOG as it is made:
 *
 *   KIND INT INT POWERBITS NAME
 *
 * with the power's 64 bits in hexadecimal and the name's bytes in hexadecimal
 * ("-" for a null pointer, "=" for an empty name).
 *
 *   flight_host MODULE HOSTLOG      exits 0 when every call returned */
#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
#include <time.h>
#endif

#include "host_module.h"

static FILE* hostLog;

static void pause16(void) {
#ifdef _WIN32
  Sleep(16);
#else
  struct timespec t = {0, 16000000};
  nanosleep(&t, NULL);
#endif
}

static void logCall(const char* kind, long a, long b, double power, const char* name) {
  uint64_t bits;
  memcpy(&bits, &power, sizeof bits);
  fprintf(hostLog, "%s %ld %ld %016" PRIx64 " ", kind, a, b, bits);
  if (name == NULL) {
    fputs("-", hostLog);
  } else if (*name == '\0') {
    fputs("=", hostLog);
  } else {
    const unsigned char* p;
    for (p = (const unsigned char*)name; *p; ++p) fprintf(hostLog, "%02X", *p);
  }
  fputs("\n", hostLog);
}

#define CALL0(fn, kind) (logCall(kind, 0, 0, 0.0, NULL), fn())
#define CALL1(fn, kind, v) (logCall(kind, (long)(v), 0, 0.0, NULL), fn(v))

int main(int argc, char** argv) {
  InitializeFn initialize;
  VoidFn terminate, stopAll, keepPlaying;
  NameFn setVehicleName;
  EngineFn setEngine;
  IntFn setOneTime, setMachineGun, setMasterSwitch, setEnvironmentalSwitch, setOneTimeSwitch;
  const char* names[] = {"BEFORE \"INITIALIZE\" #1", "LINE\nBREAK\t\xC9LAN \xFF", "", "TIMED"};
  int frame;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc != 3) {
    printf("usage: flight_host MODULE HOSTLOG\n");
    return 2;
  }
  if (!loadModule(argv[1])) return 1;
  hostLog = fopen(argv[2], "wb");
  if (hostLog == NULL) {
    printf("cannot write %s\n", argv[2]);
    return 1;
  }
  initialize = (InitializeFn)need("KoSoundDllInitialize");
  terminate = (VoidFn)need("KoSoundDllTerminate");
  stopAll = (VoidFn)need("KoSoundDllStopAll");
  keepPlaying = (VoidFn)need("KoSoundDllKeepPlaying");
  setVehicleName = (NameFn)need("KoSoundDllSetVehicleName");
  setEngine = (EngineFn)need("KoSoundDllSetEngine");
  setOneTime = (IntFn)need("KoSoundDllSetOneTime");
  setMachineGun = (IntFn)need("KoSoundDllSetMachineGun");
  setMasterSwitch = (IntFn)need("KoSoundDllSetMasterSwitch");
  setEnvironmentalSwitch = (IntFn)need("KoSoundDllSetEnvironmentalSwitch");
  setOneTimeSwitch = (IntFn)need("KoSoundDllSetOneTimeSwitch");

  /* Before Initialize: a name and the switches. */
  logCall("SetVehicleName", 0, 0, 0.0, names[0]);
  setVehicleName(names[0]);
  CALL1(setMasterSwitch, "SetMasterSwitch", 1);
  CALL1(setEnvironmentalSwitch, "SetEnvironmentalSwitch", 1);
  CALL1(setOneTimeSwitch, "SetOneTimeSwitch", 1);
  logCall("Initialize", 0, 0, 0.0, NULL);
  printf("initialize 0x%08lX\n", (unsigned long)(uint32_t)initialize(NULL));
  for (frame = 0; frame < 100; ++frame) {
    const double power = frame / 99.0;
    if (frame == 5 || frame == 8) {
      logCall("SetVehicleName", 0, 0, 0.0, names[frame == 5 ? 1 : 2]);
      setVehicleName(names[frame == 5 ? 1 : 2]);
    }
    if (frame == 10) {
      logCall("SetVehicleName", 0, 0, 0.0, names[3]);
      setVehicleName(names[3]);
      CALL1(setMachineGun, "SetMachineGun", 1);
    }
    if (frame == 70) CALL1(setMachineGun, "SetMachineGun", 0);
    if (frame == 80) CALL1(setOneTime, "SetOneTime", 6);
    logCall("SetEngine", 3, -1, power, NULL);
    setEngine(3, -1, power);
    CALL0(keepPlaying, "KeepPlaying");
    pause16();
  }
  CALL0(stopAll, "StopAll");
  CALL0(terminate, "Terminate");
  /* After Terminate: what a host shutting down may still send. */
  logCall("SetEngine", 1, 0, -0.0, NULL);
  setEngine(1, 0, -0.0);
  logCall("SetEngine", 1, 0, NAN, NULL);
  setEngine(1, 0, NAN);
  CALL0(keepPlaying, "KeepPlaying");
  logCall("SetVehicleName", 0, 0, 0.0, NULL);
  setVehicleName(NULL);
  fclose(hostLog);
  unloadModule();
  printf("flight flown\n");
  return 0;
}
