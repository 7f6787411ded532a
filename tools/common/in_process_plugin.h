// The plug-in's own code in this process, on a device of the tool's
// choosing, called through the same ModuleCalls as the module's exports (a
// recording, when started, writes down every call): how the render, the
// check and the studio host it. kosound-replay --live loads the built
// module instead, exactly as a host does.
#pragma once

#include <cstdint>
#include <utility>

#include "audio/sound_bank.h"
#include "plugin/module_calls.h"
#include "state/plugin_state.h"
#include "tools/common/silenced_stdout.h"

namespace kosound::tools {

struct InProcessPlugin {
  InProcessPlugin(DeviceFactory factory, TickClock clock) : state(std::move(factory), std::move(clock)) {}

  // Initialize on the bank that is the working directory, the plug-in's
  // trace lines silenced; what it loaded, slot by slot, in loads.
  std::int32_t load() {
    SilencedStdout quiet;
    loads = BankReport{};
    return calls.initialize(nullptr, &loads);
  }

  PluginState state;
  ModuleCalls calls{state};
  BankReport loads;
};

}  // namespace kosound::tools
