// Calls into the module as a host does: LoadLibrary or dlopen, then the
// exports by name.
#include "tools/replay/host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kosound::replay {

// Both integers, the power and the name are filled in whatever the kind of call, so a Call needs
// no sorting by kind here.
std::int32_t perform(Host& host, const Call& c) {
  CallArguments arguments;
  arguments.ints[0] = c.ints[0];
  arguments.ints[1] = c.ints[1];
  arguments.power = c.power;
  // The name is borrowed from the call's text, so the Call must live until makeCall returns. A
  // null name is kept apart from an empty one.
  arguments.name = c.nullName ? nullptr : c.text.c_str();
  return makeCall(host, c.kind, arguments);
}

namespace {

#if defined(_WIN32) && !defined(_WIN64) && defined(KOSOUND_STDCALL)
// Under __stdcall the callee clears the arguments off the stack, so the pointer types below must
// carry the convention the exports were built with; a mismatch leaves the stack wrong after a
// call.
#define KOSOUND_HOST_CALL __stdcall
#else
#define KOSOUND_HOST_CALL
#endif

// Owns the loaded module and one address for each CallKind. The calls below go straight through
// those addresses without a check, so load must have returned true first.
class ModuleHost final : public Host {
 public:
  using Void = void(KOSOUND_HOST_CALL*)();
  using Int = void(KOSOUND_HOST_CALL*)(std::int32_t);

  ~ModuleHost() override {
#ifdef _WIN32
    if (module_) FreeLibrary(static_cast<HMODULE>(module_));
#else
    if (module_) dlclose(module_);
#endif
  }

  bool load(const std::string& path, std::string& message) {
#ifdef _WIN32
    module_ = LoadLibraryA(path.c_str());
    if (!module_) {
      message = path + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
#else
    // RTLD_NOW makes an unresolved function fail here, not in the middle of a flight; RTLD_LOCAL
    // keeps the module's symbols from serving libraries loaded later.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
      const char* why = dlerror();
      message = path + ": cannot be loaded: " + (why ? why : "unknown error");
      return false;
    }
#endif
    for (const CallSignature& call : kCallTable) {
#ifdef _WIN32
      entries_[static_cast<int>(call.kind)] =
          reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), call.exportName));
#else
      entries_[static_cast<int>(call.kind)] = dlsym(module_, call.exportName);
#endif
      // A missing export ends the load with module_ still set; the destructor then unloads it.
      if (entries_[static_cast<int>(call.kind)] == nullptr) {
        message = std::string("the module has no export ") + call.exportName;
        return false;
      }
    }
    return true;
  }

  std::int32_t initialize() override { return entry<Init>(CallKind::Initialize)(nullptr); }
  void terminate() override { entry<Void>(CallKind::Terminate)(); }
  void stopAll() override { entry<Void>(CallKind::StopAll)(); }
  void keepPlaying() override { entry<Void>(CallKind::KeepPlaying)(); }
  void setVehicleName(const char* name) override { entry<Name>(CallKind::SetVehicleName)(name); }
  void setEngine(std::int32_t type, std::int32_t unused, double power) override {
    entry<Engine>(CallKind::SetEngine)(type, unused, power);
  }
  void setOneTime(std::int32_t id) override { entry<Int>(CallKind::SetOneTime)(id); }
  void setMachineGun(std::int32_t flag) override { entry<Int>(CallKind::SetMachineGun)(flag); }
  void setAlarm(std::int32_t id) override { entry<Int>(CallKind::SetAlarm)(id); }
  void setMasterSwitch(std::int32_t v) override { entry<Int>(CallKind::SetMasterSwitch)(v); }
  void setEnvironmentalSwitch(std::int32_t v) override { entry<Int>(CallKind::SetEnvironmentalSwitch)(v); }
  void setOneTimeSwitch(std::int32_t v) override { entry<Int>(CallKind::SetOneTimeSwitch)(v); }

 private:
  using Init = std::int32_t(KOSOUND_HOST_CALL*)(void*);
  using Name = void(KOSOUND_HOST_CALL*)(const char*);
  using Engine = void(KOSOUND_HOST_CALL*)(std::int32_t, std::int32_t, double);
  // The export of that call, as the function type its signature gives.
  template <typename F>
  F entry(CallKind kind) const {
    // The cast is unchecked: F has to match the export's real parameters, result and calling
    // convention.
    return reinterpret_cast<F>(entries_[static_cast<int>(kind)]);
  }

  void* module_ = nullptr;
  void* entries_[kCallKinds] = {};
};

}  // namespace

std::unique_ptr<Host> loadModule(const std::string& path, std::string& message) {
  auto host = std::make_unique<ModuleHost>();
  // Returning here destroys the host, and with it closes a module that opened but lacked an
  // export.
  if (!host->load(path, message)) return nullptr;
  return host;
}

std::filesystem::path executablePath() {
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]));
  // A path too long for the buffer is cut and its length comes back as the buffer's size, 32768,
  // so that value counts as unknown just as 0 does.
  if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return {};
  return std::filesystem::path(std::wstring(buffer, length));
#else
  std::error_code error;
  // The error_code form does not throw: where /proc cannot be read, the result is an empty path.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self;
#endif
}

}  // namespace kosound::replay
