/* A host that starts and stops the sound over and over, as one that reloads
 * its aircraft does: it loads the module, then N times KoSoundDllInitialize,
 * a moment of frames, KoSoundDllTerminate; it writes each cycle's line
 *
 *   cycle I initialize MS threads T rss KB
 *
 * (the threads and resident memory of the process after the cycle), then,
 * once the cycles are done, waits WAIT seconds and writes the same figures
 * as "after". It never unloads the module.
 *
 *   cycles_host MODULE N WAIT */
#include <dirent.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kosound/kosound.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void pauseMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, NULL);
}

static int threads(void) {
  int n = 0;
  struct dirent* e;
  DIR* d = opendir("/proc/self/task");
  if (d == NULL) return -1;
  while ((e = readdir(d)) != NULL)
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

static long rssKb(void) {
  char line[256];
  long kb = -1;
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  fclose(f);
  return kb;
}

int main(int argc, char** argv) {
  void* module;
  int32_t (*initialize)(void*);
  void (*keepPlaying)(void);
  void (*terminate)(void);
  int cycles, i, frame;
  long wait;
  double before;

  if (argc != 4) {
    printf("usage: cycles_host MODULE N WAIT\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  cycles = atoi(argv[2]);
  wait = atol(argv[3]);
  module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    printf("cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  *(void**)&initialize = dlsym(module, "KoSoundDllInitialize");
  *(void**)&keepPlaying = dlsym(module, "KoSoundDllKeepPlaying");
  *(void**)&terminate = dlsym(module, "KoSoundDllTerminate");
  if (!initialize || !keepPlaying || !terminate) {
    printf("missing exports\n");
    return 1;
  }
  for (i = 0; i < cycles; ++i) {
    before = now();
    initialize(NULL);
    const double took = (now() - before) * 1000.0;
    for (frame = 0; frame < 15; ++frame) {
      keepPlaying();
      pauseMs(16);
    }
    terminate();
    printf("cycle %d initialize %.0f threads %d rss %ld\n", i, took, threads(), rssKb());
  }
  pauseMs(wait * 1000);
  printf("after threads %d rss %ld\n", threads(), rssKb());
  return 0;
}
