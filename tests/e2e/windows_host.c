/* A Windows host of its own for KoSound.dll, built for each Windows build: it
 * loads the DLL at run time and calls the exports through the convention the
 * DLL was built for (KOSOUND_STDCALL), as a host program of the DirectSound 8
 * era does.
 *
 *   windows_host DLL exports   every export once, with the x87 control word at
 *                              53-bit precision (as MSVC-built hosts run) and,
 *                              on 32-bit x86, KeepPlaying called on a stack
 *                              aligned to 4 bytes only; then Terminate and
 *                              FreeLibrary
 *   windows_host DLL unload    twice: LoadLibrary, Initialize, a few frames,
 *                              FreeLibrary without Terminate, timed
 *   windows_host DLL memory    the working set Initialize adds, on the bank
 *                              in the working directory (scripts/bench)
 *   windows_host DLL tone      the engine of the bank in the working
 *                              directory at power 0 for 2 s, then at power 1
 *                              for 2 s, 60 frames a second with the x87 at
 *                              53 bits and KeepPlaying on a 4-byte-aligned
 *                              stack; then FreeLibrary without Terminate
 *
 * Prints what it did; exits 0 when every step returned, 1 on a failure, 3
 * when a step did not return within its time. */
#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <psapi.h>

#include "kosound/kosound.h"

typedef int32_t(KOSOUND_CALL* InitializeFn)(void*);
typedef void(KOSOUND_CALL* VoidFn)(void);
typedef void(KOSOUND_CALL* NameFn)(const char*);
typedef void(KOSOUND_CALL* EngineFn)(int32_t, int32_t, double);
typedef void(KOSOUND_CALL* IntFn)(int32_t);

typedef struct {
  HMODULE module;
  InitializeFn initialize;
  VoidFn terminate, stopAll, keepPlaying;
  NameFn setVehicleName;
  EngineFn setEngine;
  IntFn setOneTime, setMachineGun, setAlarm, setMasterSwitch, setEnvironmentalSwitch, setOneTimeSwitch;
} Module;

typedef void (*AnyFn)(void);

static AnyFn need(HMODULE module, const char* name) {
  FARPROC f = GetProcAddress(module, name);
  if (f == NULL) {
    printf("missing export %s\n", name);
    exit(1);
  }
  return (AnyFn)f;
}

static void load(Module* m, const char* path) {
  m->module = LoadLibraryA(path);
  if (m->module == NULL) {
    printf("LoadLibrary %s failed: %lu\n", path, (unsigned long)GetLastError());
    exit(1);
  }
  m->initialize = (InitializeFn)need(m->module, "KoSoundDllInitialize");
  m->terminate = (VoidFn)need(m->module, "KoSoundDllTerminate");
  m->stopAll = (VoidFn)need(m->module, "KoSoundDllStopAll");
  m->keepPlaying = (VoidFn)need(m->module, "KoSoundDllKeepPlaying");
  m->setVehicleName = (NameFn)need(m->module, "KoSoundDllSetVehicleName");
  m->setEngine = (EngineFn)need(m->module, "KoSoundDllSetEngine");
  m->setOneTime = (IntFn)need(m->module, "KoSoundDllSetOneTime");
  m->setMachineGun = (IntFn)need(m->module, "KoSoundDllSetMachineGun");
  m->setAlarm = (IntFn)need(m->module, "KoSoundDllSetAlarm");
  m->setMasterSwitch = (IntFn)need(m->module, "KoSoundDllSetMasterSwitch");
  m->setEnvironmentalSwitch = (IntFn)need(m->module, "KoSoundDllSetEnvironmentalSwitch");
  m->setOneTimeSwitch = (IntFn)need(m->module, "KoSoundDllSetOneTimeSwitch");
}

/* Calls f with the stack pointer 4 bytes past a 16-byte boundary: all that
 * the 32-bit Windows ABI promises a callee. f takes no arguments, so both
 * conventions call it the same way. */
static void callOnMisalignedStack(VoidFn f) {
#if defined(__i386__)
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $12, %%esp\n\t"
      "call *%0\n\t"
      "movl %%esi, %%esp\n\t"
      :
      : "r"(f)
      : "esi", "eax", "ecx", "edx", "memory", "cc");
#else
  f();
#endif
}

/* Ends the process when a step does not return in time. */
static volatile LONG deadlineMs = 0;
static volatile LONG stepStarted = 0;
static const char* volatile stepName = "";
static DWORD WINAPI watchdog(LPVOID unused) {
  (void)unused;
  for (;;) {
    Sleep(100);
    LONG limit = deadlineMs;
    if (limit != 0 && (LONG)(GetTickCount() - (DWORD)stepStarted) > limit) {
      printf("%s did not return within %ld ms\n", stepName, (long)limit);
      fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
  return 0;
}
static void beginStep(const char* name, LONG limitMs) {
  stepName = name;
  stepStarted = (LONG)GetTickCount();
  deadlineMs = limitMs;
}
static DWORD endStep(void) {
  DWORD took = GetTickCount() - (DWORD)stepStarted;
  deadlineMs = 0;
  return took;
}

/* Loads the DLL and initializes it with the x87 at 53-bit precision, as
 * MSVC-built hosts run; prints what Initialize returned. */
static int32_t loadAndInitialize(Module* m, const char* path) {
  int32_t result;
#if defined(__i386__)
  _controlfp(_PC_53, _MCW_PC);
#endif
  load(m, path);
  result = m->initialize(NULL);
  printf("initialize 0x%08lX\n", (unsigned long)(uint32_t)result);
  return result;
}

static int everyExport(const char* path) {
  Module m;
  int frame;
  loadAndInitialize(&m, path);
  m.setVehicleName("FALCON");
  m.setMasterSwitch(1);
  m.setEnvironmentalSwitch(1);
  m.setOneTimeSwitch(1);
  for (frame = 0; frame < 30; ++frame) {
    m.setEngine(1, 0, frame / 29.0);
    m.setMachineGun(frame >= 10 && frame < 20);
    m.setAlarm(frame >= 20 ? 1 : 0);
    if (frame % 10 == 5) m.setOneTime(1);
    callOnMisalignedStack(m.keepPlaying);
  }
  m.stopAll();
  m.terminate();
  beginStep("FreeLibrary after Terminate", 20000);
  FreeLibrary(m.module);
  printf("FreeLibrary after Terminate: %lu ms\n", (unsigned long)endStep());
  printf("every export returned\n");
  return 0;
}

static int unloadWithoutTerminate(const char* path) {
  int round;
  for (round = 1; round <= 2; ++round) {
    Module m;
    int32_t result;
    int frame;
    load(&m, path);
    result = m.initialize(NULL);
    printf("round %d: initialize 0x%08lX\n", round, (unsigned long)(uint32_t)result);
    if (result != 0) return 1;
    for (frame = 0; frame < 10; ++frame) {
      m.setEngine(3, 0, 0.5);
      m.keepPlaying();
      Sleep(10);
    }
    beginStep("FreeLibrary without Terminate", 20000);
    FreeLibrary(m.module);
    printf("round %d: FreeLibrary without Terminate: %lu ms\n", round, (unsigned long)endStep());
  }
  return 0;
}

static int tone(const char* path) {
  Module m;
  int frame;
  DWORD start;
  if (loadAndInitialize(&m, path) != 0) return 1;
  start = GetTickCount();
  for (frame = 0; frame < 240; ++frame) {
    DWORD due = start + (DWORD)((frame + 1) * 1000 / 60);
    LONG wait;
    m.setEngine(3, 0, frame < 120 ? 0.0 : 1.0);
    callOnMisalignedStack(m.keepPlaying);
    wait = (LONG)(due - GetTickCount());
    if (wait > 0) Sleep((DWORD)wait);
  }
  printf("240 frames in %lu ms\n", (unsigned long)(GetTickCount() - start));
  beginStep("FreeLibrary without Terminate", 20000);
  FreeLibrary(m.module);
  printf("FreeLibrary without Terminate: %lu ms\n", (unsigned long)endStep());
  return 0;
}

static int residentGrowth(const char* path) {
  Module m;
  PROCESS_MEMORY_COUNTERS before, after;
  int32_t result;
  load(&m, path);
  before.cb = after.cb = sizeof before;
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  result = m.initialize(NULL);
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
  if (result != 0) {
    printf("initialize 0x%08lX\n", (unsigned long)(uint32_t)result);
    return 1;
  }
  printf("working set grew by %.1f MiB, peak %.1f MiB above the end\n",
         ((double)after.WorkingSetSize - (double)before.WorkingSetSize) / 1048576.0,
         ((double)after.PeakWorkingSetSize - (double)after.WorkingSetSize) / 1048576.0);
  m.terminate();
  FreeLibrary(m.module);
  return 0;
}

int main(int argc, char** argv) {
  HANDLE thread;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc != 3) {
    printf("usage: windows_host DLL exports|unload|memory|tone\n");
    return 2;
  }
  thread = CreateThread(NULL, 0, watchdog, NULL, 0, NULL);
  if (thread == NULL) return 1;
  if (strcmp(argv[2], "exports") == 0) return everyExport(argv[1]);
  if (strcmp(argv[2], "unload") == 0) return unloadWithoutTerminate(argv[1]);
  if (strcmp(argv[2], "memory") == 0) return residentGrowth(argv[1]);
  if (strcmp(argv[2], "tone") == 0) return tone(argv[1]);
  printf("unknown mode %s\n", argv[2]);
  return 2;
}
