// The playback entry points: the host's requests (engine, gun, alarm, one-time
// events), the per-frame update that brings the buffers up to date, stop-all
// and the three switches that gate them.
#pragma once

#include <cstdint>

#include "state/plugin_state.h"

namespace kosound {

// Once per frame: the gate, then the gun, the alarms and the engine.
void keepPlaying(PluginState& state);

void setEngine(PluginState& state, std::int32_t type, std::int32_t unused, double power);
void setOneTime(PluginState& state, std::int32_t id);
void setMachineGun(PluginState& state, std::int32_t flag);
void setAlarm(PluginState& state, std::int32_t id);

void setMasterSwitch(PluginState& state, std::int32_t value);
void setEnvironmentalSwitch(PluginState& state, std::int32_t value);
void setOneTimeSwitch(PluginState& state, std::int32_t value);

// Clears the requests and stops every buffer: engine, gun and alarm slots, then
// every voice of every pool, each table in index order. Positions, volumes and
// rates are kept.
void stopAll(PluginState& state);

}  // namespace kosound
