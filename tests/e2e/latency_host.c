/* A host of its own that times what a listener waits for. It loads the
 * module at run time, runs frames at a 60 Hz pace and writes the time of
 * each call that a listener should hear on standard output, on its clock:
 *
 *   sync T            when it starts (the caller checks the clocks agree)
 *   initialize R      Initialize's result
 *   click T           just before KoSoundDllSetOneTime(3) (the bang), in a frame
 *   step T POWER      just before the KeepPlaying that applies a new engine power
 *
 * T in seconds on CLOCK_MONOTONIC_RAW (Linux), or QueryPerformanceCounter
 * (Windows; under Wine it reads the same clock).
 *
 *   latency_host MODULE [quiet|long]      exits 0 when the flight was flown
 *
 * quiet: five clicks 3 s apart and nothing else, each after a silence
 * long enough for the stream to have gone quiet (corked).
 * long: a ten-minute flight, a click every 1.5 s (the stream never quiet). */
#ifndef _WIN32
#include <time.h>
#endif

#include <string.h>

#include "host_module.h"

static double now(void) {
#ifdef _WIN32
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart / (double)frequency.QuadPart;
#else
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
#endif
}

static void sleepUntil(double when) {
  for (;;) {
    const double left = when - now();
    if (left <= 0) return;
#ifdef _WIN32
    Sleep(left > 0.002 ? (DWORD)(left * 1000) - 1 : 0);
#else
    struct timespec t = {0, (long)(left * 1e9)};
    nanosleep(&t, NULL);
#endif
  }
}

int main(int argc, char** argv) {
  InitializeFn initialize;
  VoidFn terminate, keepPlaying;
  EngineFn setEngine;
  IntFn setOneTime;
  double start;
  int frame, frames = 15 * 60;
  double power = 0.0;
  int spaced = 0; /* frames between clicks, in the quiet and long flights */
  const char* mode = argc == 3 ? argv[2] : "";

  if (strcmp(mode, "quiet") == 0) {
    frames = 17 * 60;
    spaced = 180;
  } else if (strcmp(mode, "long") == 0) {
    frames = 601 * 60;
    spaced = 90;
  }
  if (argc < 2 || argc > 3 || (*mode && !spaced)) {
    printf("usage: latency_host MODULE [quiet|long]\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  printf("sync %.6f\n", now());
  if (!loadModule(argv[1])) return 1;
  initialize = (InitializeFn)need("KoSoundDllInitialize");
  terminate = (VoidFn)need("KoSoundDllTerminate");
  keepPlaying = (VoidFn)need("KoSoundDllKeepPlaying");
  setEngine = (EngineFn)need("KoSoundDllSetEngine");
  setOneTime = (IntFn)need("KoSoundDllSetOneTime");

  printf("initialize %ld\n", (long)initialize(NULL));
  start = now();
  /* Twenty clicks from 1 s on, 0.4 s apart; then the engine at power 0 from
   * 9.5 s, stepped to 1 and back each second from 11 s. */
  for (frame = 0; frame < frames; ++frame) {
    const double t = frame / 60.0;
    int stepped = 0;
    sleepUntil(start + t);
    if (spaced) {
      if (frame >= spaced && frame % spaced == 0) {
        printf("click %.6f\n", now());
        setOneTime(3);
      }
      keepPlaying();
      continue;
    }
    if (frame >= 60 && frame < 60 + 20 * 24 && (frame - 60) % 24 == 0) {
      printf("click %.6f\n", now());
      setOneTime(3);
    }
    if (frame >= 570) {
      if (frame >= 660 && (frame - 660) % 60 == 0) {
        power = power == 0.0 ? 1.0 : 0.0;
        stepped = 1;
      }
      setEngine(3, 0, power);
    }
    if (stepped) printf("step %.6f %.1f\n", now(), power);
    keepPlaying();
  }
  terminate();
  printf("flown\n");
  return 0;
}
