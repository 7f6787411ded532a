/* The module as the tests' own C hosts load it, at run time (LoadLibrary or
 * dlopen), its exports found by name, and the function types of the calls. */
#ifndef KOSOUND_TESTS_HOST_MODULE_H
#define KOSOUND_TESTS_HOST_MODULE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "kosound/kosound.h"

typedef int32_t(KOSOUND_CALL* InitializeFn)(void*);
typedef void(KOSOUND_CALL* VoidFn)(void);
typedef void(KOSOUND_CALL* NameFn)(const char*);
typedef void(KOSOUND_CALL* EngineFn)(int32_t, int32_t, double);
typedef void(KOSOUND_CALL* IntFn)(int32_t);

static void* module;

/* Loads the module; 0, with the reason printed, when it does not load. */
static inline int loadModule(const char* path) {
#ifdef _WIN32
  module = (void*)LoadLibraryA(path);
  if (module == NULL) printf("cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
#else
  module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) printf("cannot load %s: %s\n", path, dlerror());
#endif
  return module != NULL;
}

static inline void unloadModule(void) {
#ifdef _WIN32
  FreeLibrary((HMODULE)module);
#else
  dlclose(module);
#endif
}

/* The export of that name; a missing one ends the host. */
static inline void* need(const char* name) {
#ifdef _WIN32
  void* f = (void*)GetProcAddress((HMODULE)module, name);
#else
  void* f = dlsym(module, name);
#endif
  if (f == NULL) {
    printf("missing export %s\n", name);
    exit(1);
  }
  return f;
}

#endif
