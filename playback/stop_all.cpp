// What the host turns on and off: the three switches, which gate the update
// and the one-time sounds, and stop-all, which silences every buffer.
#include "playback/playback.h"

namespace kosound {

namespace {

template <typename Slots>
void stopSlots(Slots& slots) {
  for (auto& slot : slots)
    if (slot) slot->stop();
}

}  // namespace

void setMasterSwitch(PluginState& state, std::int32_t value) { state.masterSwitch = value; }
void setEnvironmentalSwitch(PluginState& state, std::int32_t value) { state.environmentalSwitch = value; }
void setOneTimeSwitch(PluginState& state, std::int32_t value) { state.oneTimeSwitch = value; }

void stopAll(PluginState& state) {
  clearRequests(state.requests);
  stopSlots(state.engineSlots);
  stopSlots(state.gunSlots);
  stopSlots(state.alarmSlots);
  for (auto& pool : state.oneTimePools) stopSlots(pool);
}

}  // namespace kosound
