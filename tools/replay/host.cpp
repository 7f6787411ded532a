// Calls into the module as a host does: LoadLibrary or dlopen, then the
// exports by name.
#include "tools/replay/host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kosound::replay {

std::int32_t perform(Host& host, const Call& c) {
  switch (c.kind) {
    case CallKind::Initialize: return host.initialize();
    case CallKind::Terminate: host.terminate(); break;
    case CallKind::StopAll: host.stopAll(); break;
    case CallKind::KeepPlaying: host.keepPlaying(); break;
    case CallKind::SetVehicleName: host.setVehicleName(c.nullName ? nullptr : c.text.c_str()); break;
    case CallKind::SetEngine: host.setEngine(c.ints[0], c.ints[1], c.power); break;
    case CallKind::SetOneTime: host.setOneTime(c.ints[0]); break;
    case CallKind::SetMachineGun: host.setMachineGun(c.ints[0]); break;
    case CallKind::SetAlarm: host.setAlarm(c.ints[0]); break;
    case CallKind::SetMasterSwitch: host.setMasterSwitch(c.ints[0]); break;
    case CallKind::SetEnvironmentalSwitch: host.setEnvironmentalSwitch(c.ints[0]); break;
    case CallKind::SetOneTimeSwitch: host.setOneTimeSwitch(c.ints[0]); break;
  }
  return 0;
}

namespace {

#if defined(_WIN32) && !defined(_WIN64) && defined(KOSOUND_STDCALL)
#define KOSOUND_HOST_CALL __stdcall
#else
#define KOSOUND_HOST_CALL
#endif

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
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
      const char* why = dlerror();
      message = path + ": cannot be loaded: " + (why ? why : "unknown error");
      return false;
    }
#endif
    return resolve(initialize_, "KoSoundDllInitialize", message) &&
           resolve(terminate_, "KoSoundDllTerminate", message) &&
           resolve(stopAll_, "KoSoundDllStopAll", message) &&
           resolve(keepPlaying_, "KoSoundDllKeepPlaying", message) &&
           resolve(setVehicleName_, "KoSoundDllSetVehicleName", message) &&
           resolve(setEngine_, "KoSoundDllSetEngine", message) &&
           resolve(setOneTime_, "KoSoundDllSetOneTime", message) &&
           resolve(setMachineGun_, "KoSoundDllSetMachineGun", message) &&
           resolve(setAlarm_, "KoSoundDllSetAlarm", message) &&
           resolve(setMasterSwitch_, "KoSoundDllSetMasterSwitch", message) &&
           resolve(setEnvironmentalSwitch_, "KoSoundDllSetEnvironmentalSwitch", message) &&
           resolve(setOneTimeSwitch_, "KoSoundDllSetOneTimeSwitch", message);
  }

  std::int32_t initialize() override { return initialize_(nullptr); }
  void terminate() override { terminate_(); }
  void stopAll() override { stopAll_(); }
  void keepPlaying() override { keepPlaying_(); }
  void setVehicleName(const char* name) override { setVehicleName_(name); }
  void setEngine(std::int32_t type, std::int32_t unused, double power) override { setEngine_(type, unused, power); }
  void setOneTime(std::int32_t id) override { setOneTime_(id); }
  void setMachineGun(std::int32_t flag) override { setMachineGun_(flag); }
  void setAlarm(std::int32_t id) override { setAlarm_(id); }
  void setMasterSwitch(std::int32_t v) override { setMasterSwitch_(v); }
  void setEnvironmentalSwitch(std::int32_t v) override { setEnvironmentalSwitch_(v); }
  void setOneTimeSwitch(std::int32_t v) override { setOneTimeSwitch_(v); }

 private:
  template <typename F>
  bool resolve(F& function, const char* name, std::string& message) {
#ifdef _WIN32
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name)));
#else
    function = reinterpret_cast<F>(dlsym(module_, name));
#endif
    if (!function) message = std::string("the module has no export ") + name;
    return function != nullptr;
  }

  void* module_ = nullptr;
  std::int32_t(KOSOUND_HOST_CALL* initialize_)(void*) = nullptr;
  Void terminate_ = nullptr, stopAll_ = nullptr, keepPlaying_ = nullptr;
  void(KOSOUND_HOST_CALL* setVehicleName_)(const char*) = nullptr;
  void(KOSOUND_HOST_CALL* setEngine_)(std::int32_t, std::int32_t, double) = nullptr;
  Int setOneTime_ = nullptr, setMachineGun_ = nullptr, setAlarm_ = nullptr, setMasterSwitch_ = nullptr,
      setEnvironmentalSwitch_ = nullptr, setOneTimeSwitch_ = nullptr;
};

}  // namespace

std::unique_ptr<Host> loadModule(const std::string& path, std::string& message) {
  auto host = std::make_unique<ModuleHost>();
  if (!host->load(path, message)) return nullptr;
  return host;
}

std::filesystem::path executablePath() {
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]));
  if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return {};
  return std::filesystem::path(std::wstring(buffer, length));
#else
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self;
#endif
}

}  // namespace kosound::replay
