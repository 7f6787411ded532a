// The twelve calls a host makes, behind one interface: on a PluginState of the
// tool's own (offline rendering) or on the built module loaded at run time
// (live, exactly as a host loads it).
#pragma once

#include <filesystem>

#include <cstdint>
#include <memory>
#include <string>

#include "tools/common/in_process_plugin.h"
#include "tools/replay/scenario.h"

namespace kosound::replay {

class Host {
 public:
  virtual ~Host() = default;
  virtual std::int32_t initialize() = 0;
  virtual void terminate() = 0;
  virtual void stopAll() = 0;
  virtual void keepPlaying() = 0;
  virtual void setVehicleName(const char* name) = 0;
  virtual void setEngine(std::int32_t type, std::int32_t unused, double power) = 0;
  virtual void setOneTime(std::int32_t id) = 0;
  virtual void setMachineGun(std::int32_t flag) = 0;
  virtual void setAlarm(std::int32_t id) = 0;
  virtual void setMasterSwitch(std::int32_t value) = 0;
  virtual void setEnvironmentalSwitch(std::int32_t value) = 0;
  virtual void setOneTimeSwitch(std::int32_t value) = 0;
};

// The plug-in in this process (the render's), behind the same interface.
class StateHost final : public Host {
 public:
  StateHost(DeviceFactory factory, TickClock clock) : plugin(std::move(factory), std::move(clock)) {}
  std::int32_t initialize() override { return plugin.calls.initialize(nullptr); }
  void terminate() override { plugin.calls.terminate(); }
  void stopAll() override { plugin.calls.stopAll(); }
  void keepPlaying() override { plugin.calls.keepPlaying(); }
  void setVehicleName(const char* name) override { plugin.calls.setVehicleName(name); }
  void setEngine(std::int32_t t, std::int32_t u, double p) override { plugin.calls.setEngine(t, u, p); }
  void setOneTime(std::int32_t id) override { plugin.calls.setOneTime(id); }
  void setMachineGun(std::int32_t f) override { plugin.calls.setMachineGun(f); }
  void setAlarm(std::int32_t id) override { plugin.calls.setAlarm(id); }
  void setMasterSwitch(std::int32_t v) override { plugin.calls.setMasterSwitch(v); }
  void setEnvironmentalSwitch(std::int32_t v) override { plugin.calls.setEnvironmentalSwitch(v); }
  void setOneTimeSwitch(std::int32_t v) override { plugin.calls.setOneTimeSwitch(v); }

  tools::InProcessPlugin plugin;
};

// Makes the call; returns Initialize's result, 0 for the others.
std::int32_t perform(Host& host, const Call& call);

// Loads the module at path and resolves the twelve exports; none, with a
// message, when the module or an export is missing.
std::unique_ptr<Host> loadModule(const std::string& path, std::string& message);

// The running program's own file; empty when the system does not say.
std::filesystem::path executablePath();

}  // namespace kosound::replay
