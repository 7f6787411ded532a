// The sections of the per-frame update, shared between its files.
#pragma once

#include "state/plugin_state.h"

namespace kosound {

// The engine section: the last section of each update that passes the gate.
void updateEngine(PluginState& state);

// A status query that fails counts as not playing.
inline std::uint32_t queryStatus(SoundBuffer& buffer) {
  std::uint32_t status = 0;
  if (buffer.getStatus(&status) != kOk) return 0;
  return status;
}

}  // namespace kosound
