// BackgroundWork on a Windows thread that holds a reference to this module
// while it runs and lets go of it as it ends (FreeLibraryAndExitThread), so
// the module is never unmapped under a running thread.
#include "audio/background_work.h"

#include <windows.h>
#include <objbase.h>

#include <new>

namespace kosound {

struct BackgroundWork::Thread {
  HANDLE handle = nullptr;
  HMODULE module = nullptr;
};

namespace {

struct Start {
  BackgroundWork* work;
  HMODULE module;
};

}  // namespace

void BackgroundWork::run(BackgroundWork* self) {
  self->work_();
  self->done_.store(true, std::memory_order_release);
}

static DWORD WINAPI backgroundThread(void* parameter) {
  Start start = *static_cast<Start*>(parameter);
  delete static_cast<Start*>(parameter);
  // The work opens a DirectSound device, whose device enumeration is COM's:
  // a thread of its own joins the multithreaded apartment first.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  BackgroundWork::run(start.work);
  if (SUCCEEDED(com)) CoUninitialize();
  FreeLibraryAndExitThread(start.module, 0);
  return 0;
}

BackgroundWork::BackgroundWork(std::function<void()> work) : work_(std::move(work)) {
  HMODULE module = nullptr;
  // The module that holds this code: a program linked statically gets itself.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&backgroundThread),
                          &module)) {
    run(this);
    return;
  }
  Start* start = new (std::nothrow) Start{this, module};
  HANDLE handle = start ? CreateThread(nullptr, 0, backgroundThread, start, 0, nullptr) : nullptr;
  if (handle == nullptr) {
    delete start;
    FreeLibrary(module);
    run(this);
    return;
  }
  thread_.reset(new Thread{handle, module});
}

BackgroundWork::~BackgroundWork() {
  if (!thread_) return;
  WaitForSingleObject(thread_->handle, INFINITE);
  CloseHandle(thread_->handle);
}

}  // namespace kosound
