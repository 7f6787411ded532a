// The operations that act on the whole state at once: the switches, stopping
// everything and shutting down.
#include "state/plugin_state.h"

#include "audio/sound_bank.h"

namespace kosound {

namespace {

void clearRequests(RequestState& requests) {
  requests.enginePower = 0.0;
  requests.engineType = kEngineNone;
  requests.selectedGun = kGunNone;
  requests.selectedAlarm = kAlarmNone;
}

template <typename Slots>
void stopSlots(Slots& slots) {
  for (auto& slot : slots)
    if (slot) slot->stop();
}

}  // namespace

void setMasterSwitch(PluginState& state, std::int32_t value) { state.masterSwitch = value; }
void setEnvironmentalSwitch(PluginState& state, std::int32_t value) {
  state.environmentalSwitch = value;
}
void setOneTimeSwitch(PluginState& state, std::int32_t value) { state.oneTimeSwitch = value; }

void stopAll(PluginState& state) {
  clearRequests(state.requests);
  stopSlots(state.engineSlots);
  stopSlots(state.gunSlots);
  stopSlots(state.alarmSlots);
  for (auto& pool : state.oneTimePools) stopSlots(pool);
}

void terminate(PluginState& state) {
  // Buffers go before the device that made them, and none is stopped first.
  releaseBank(state);
  clearRequests(state.requests);
}

}  // namespace kosound
