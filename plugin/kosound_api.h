// The free functions behind the twelve exports, each acting on a PluginState.
#pragma once

#include <cstdint>

#include "state/plugin_state.h"

namespace kosound {

Result initialize(PluginState& state, void* window);
void keepPlaying(PluginState& state);
void setVehicleName(PluginState& state, const char* name);
void setEngine(PluginState& state, std::int32_t type, std::int32_t unused, double power);
void setOneTime(PluginState& state, std::int32_t id);
void setMachineGun(PluginState& state, std::int32_t flag);
void setAlarm(PluginState& state, std::int32_t id);

// The back end of this platform, and the state a loaded module starts with.
DeviceFactory platformDeviceFactory();

}  // namespace kosound
