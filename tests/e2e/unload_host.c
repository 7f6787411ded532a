/* A host that unloads the module without Terminate, when told to. It loads
 * the module, initializes it, plays a propeller and runs frames at a 60 Hz
 * pace; at the line "unload" on standard input it calls dlclose (the module
 * is left as a host that quits leaves it, without Terminate), at the line
 * "terminate" KoSoundDllTerminate and then dlclose, and writes
 *
 *   unloaded MS      the milliseconds Terminate (if called) and dlclose took
 *
 * then lives on for a second, writes "alive" and exits 0.
 *
 *   unload_host MODULE */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kosound/kosound.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void pause16(void) {
  struct timespec t = {0, 16000000};
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  void* module;
  int32_t (*initialize)(void*);
  void (*keepPlaying)(void);
  void (*setEngine)(int32_t, int32_t, double);
  void (*terminate)(void);
  char line[64];
  size_t used = 0;
  double before;
  int i;

  if (argc != 2) {
    printf("usage: unload_host MODULE\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    printf("cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  *(void**)&initialize = dlsym(module, "KoSoundDllInitialize");
  *(void**)&keepPlaying = dlsym(module, "KoSoundDllKeepPlaying");
  *(void**)&setEngine = dlsym(module, "KoSoundDllSetEngine");
  *(void**)&terminate = dlsym(module, "KoSoundDllTerminate");
  if (!initialize || !keepPlaying || !setEngine || !terminate) {
    printf("missing exports\n");
    return 1;
  }
  printf("initialize %ld\n", (long)initialize(NULL));
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  for (;;) {
    const ssize_t n = read(0, line + used, sizeof line - 1 - used);
    if (n > 0) used += (size_t)n;
    line[used] = '\0';
    if (strstr(line, "unload") != NULL || strstr(line, "terminate") != NULL) break;
    if (used >= sizeof line - 1) used = 0;
    setEngine(3, 0, 0.6);
    keepPlaying();
    pause16();
  }
  before = now();
  if (strstr(line, "terminate") != NULL) terminate();
  dlclose(module);
  printf("unloaded %.1f\n", (now() - before) * 1000.0);
  for (i = 0; i < 60; ++i) pause16();
  printf("alive\n");
  return 0;
}
