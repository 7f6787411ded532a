// Detached Windows threads that hold the module while they run.
#include "platform/background_thread.h"

#include <windows.h>
#include <objbase.h>

#include <new>
#include <utility>

namespace kosound::platform {

namespace {

// Everything the thread needs, allocated before the thread starts and owned
// by it from then on.
struct Start {
  std::function<void()> work;
  HMODULE module;
};

DWORD WINAPI threadMain(void* parameter) {
  Start* start = static_cast<Start*>(parameter);
  const HMODULE module = start->module;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  try {
    start->work();
  } catch (...) {
    // The work reports through what it owns; nothing may leave the thread.
  }
  delete start;
  if (SUCCEEDED(com)) CoUninitialize();
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

bool startDetached(std::function<void()> work) {
  HMODULE module = nullptr;
  // The module that holds this code: a program linked statically gets itself.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&threadMain), &module))
    return false;
  Start* start = new (std::nothrow) Start{std::move(work), module};
  if (start == nullptr) {
    FreeLibrary(module);
    return false;
  }
  const HANDLE thread = CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

void collectEndedThreads() {}

bool processEnding() { return false; }

}  // namespace kosound::platform
