/* A Windows host linked against KoSound.dll's import library, as a host
 * built with Microsoft's tools links it: the calls are named in the program
 * and the loader binds them when it starts. Built two ways, from this one
 * source:
 *   - by clang for the MSVC target and lld-link, against KoSound.lib (the
 *     import library in Microsoft's format), without a C run-time
 *     (KOSOUND_NO_CRT: only kernel32, through an import library of its own);
 *   - by mingw-w64, against libKoSound.dll.a.
 * KOSOUND_STDCALL: the calls are __stdcall, and the import library maps the
 * decorated names they ask for to the plain names the DLL exports.
 *
 * Calls every export, flies half a second and prints what Initialize
 * returned; exits 0 when it returned 0 (the device opened), 2 otherwise. */
#include <stdint.h>

#include "kosound/kosound.h"

#ifdef KOSOUND_NO_CRT
typedef unsigned long Dword;
__declspec(dllimport) void* __stdcall GetStdHandle(Dword which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, Dword length, Dword* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall Sleep(Dword ms);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);
/* The compiler's mark that the program uses floating point. */
int _fltused = 0;
#else
#include <windows.h>
typedef DWORD Dword;
#endif

static void say(const char* text) {
  Dword length = 0, written = 0;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle((Dword)-11), text, length, &written, 0);
}

static void sayHex(uint32_t value) {
  char digits[11] = "0x00000000";
  int i;
  for (i = 0; i < 8; ++i) digits[9 - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  say(digits);
}

static int run(void) {
  int frame;
  const int32_t result = KoSoundDllInitialize(0);
  KoSoundDllSetMasterSwitch(1);
  KoSoundDllSetEnvironmentalSwitch(1);
  KoSoundDllSetOneTimeSwitch(1);
  KoSoundDllSetVehicleName("MUSTANG");
  for (frame = 0; frame < 30; ++frame) {
    KoSoundDllSetEngine(KOSOUND_ENGINE_PROPELLER, 0, frame / 30.0);
    if (frame == 5) KoSoundDllSetMachineGun(1);
    if (frame == 10) KoSoundDllSetMachineGun(0);
    if (frame == 12) KoSoundDllSetOneTime(KOSOUND_ONE_TIME_BANG);
    if (frame == 15) KoSoundDllSetAlarm(KOSOUND_ALARM_WARNING);
    if (frame == 20) KoSoundDllSetAlarm(KOSOUND_ALARM_NONE);
    KoSoundDllKeepPlaying();
    Sleep(16);
  }
  KoSoundDllStopAll();
  KoSoundDllTerminate();
  say("linked host: every export called; Initialize returned ");
  sayHex((uint32_t)result);
  say("\n");
  return result == 0 ? 0 : 2;
}

#ifdef KOSOUND_NO_CRT
void hostStart(void) { ExitProcess((unsigned)run()); }
#else
int main(void) { return run(); }
#endif
