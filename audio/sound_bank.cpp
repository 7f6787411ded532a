// Initialization: the device and every sound of the bank, in a fixed order.
// Every fallback is a load of its own, so no buffer is held in two places.
#include "audio/sound_bank.h"

#include <algorithm>
#include <new>

#include "profile/vehicle_configuration.h"

namespace kosound {

// Builds the whole sound bank in the plugin state and takes it down again. initialize first
// releases what is held, then loadBank creates the device and fills the engine, gun and alarm
// slots and the one-time pools from the tables below, passing each file through one Loader that
// keeps a running byte total. Slots and pools own their buffers, and all of them depend on the
// device in the same state, so releaseBank drops them before it. abandonBank takes the same walk
// through emptyBank but gives up ownership instead of releasing.
const char* const kEngineFiles[kEngineSlotCount] = {nullptr,           "sound/engine.wav",    "sound/burner.wav",
                                                    "sound/prop9.wav", "sound/turboprop.wav", "sound/helicopter.wav",
                                                    "sound/car.wav",   "sound/ship.wav"};
// The position is the selector, so order matters here and in the name tables. A surplus entry does
// not compile, but a missing one only leaves a null at the end.
const char* const kGunFiles[kGunSlotCount] = {nullptr,          "sound/gun.wav",    "sound/gun2.wav",
                                              "sound/gun3.wav", "sound/gunww2.wav", "sound/cannon.wav"};
const char* const kAlarmFiles[kAlarmSlotCount] = {nullptr, "sound/stallhorn.wav", "sound/warning.wav",
                                                  "sound/gearhorn.wav"};
const char* const kOneTimeFiles[kOneTimePoolCount] = {nullptr,
                                                      "sound/damage.wav",
                                                      "sound/missile.wav",
                                                      "sound/bang.wav",
                                                      "sound/blast.wav",
                                                      "sound/touchdwn.wav",
                                                      "sound/hit.wav",
                                                      "sound/blast2.wav",
                                                      "sound/retractldg.wav",
                                                      "sound/extendldg.wav",
                                                      "sound/bombsaway.wav",
                                                      "sound/rocket.wav",
                                                      "sound/flapup.wav",
                                                      "sound/flapdown.wav",
                                                      "sound/blast3.wav",
                                                      "sound/blast4.wav",
                                                      "sound/blast5.wav"};
const char* const kEngineFallbackFile = "sound/prop9.wav";
const char* const kGunFallbackFile = "sound/gun.wav";
const char* const kBlastSecondEntryFile = "sound/blast.wav";
const char* const kConfigurationFile = "plugin/sndTarnwick.cfg";

const char* const kEngineNames[kEngineSlotCount] = {"none",      "jet",        "afterburner", "propeller",
                                                    "turboprop", "helicopter", "car",         "ship"};
const char* const kGunNames[kGunSlotCount] = {"none", "standard", "2", "3", "WW2", "cannon"};
const char* const kAlarmNames[kAlarmSlotCount] = {"none", "stall horn", "warning", "gear horn"};
const char* const kOneTimeNames[kOneTimePoolCount] = {
    "none",     "damage",     "missile",         "bang",           "blast",      "touchdown",
    "hit",      "blast 2",    "gear retracting", "gear extending", "bombs away", "rocket",
    "flaps up", "flaps down", "blast 3",         "blast 4",        "blast 5"};

namespace {

// One loader serves the whole bank, since sampleBytes must add up across all tables. Load order
// therefore decides which files still find room.
struct Loader {
  SoundDevice& device;
  BankReport* report;
  std::uint64_t sampleBytes = 0;  // loaded so far, against kBankBytesMax

  SoundSlot load(BankTable table, int index, int entry, bool fallback, const char* file) {
    // The inner min keeps the unsigned subtraction from wrapping once the total reaches the limit.
    // With 1,073,000,000 bytes loaded, 741,824 remain, and the file gets that or kWaveBytesMax,
    // whichever is smaller.
    const auto room = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kWaveBytesMax, kBankBytesMax - std::min(sampleBytes, kBankBytesMax)));
    LoadReport local;
    BankLoad record{table, index, entry, fallback, file, {}, false};
    SoundSlot buffer = loadSoundBuffer(device, file, report ? &record.load : &local, room);
    // Only a load that gave a buffer uses up room. The length is signed, and without the max a
    // negative one would become a huge unsigned count.
    if (buffer) sampleBytes += static_cast<std::uint64_t>(std::max(0, (report ? record.load : local).dataLength));
    if (report == nullptr) return buffer;
    record.loaded = buffer != nullptr;
    report->loads.push_back(std::move(record));
    return buffer;
  }
};

// Hands every buffer to let (engine, gun and alarm slots, then the pools, in
// index order) and empties the pools.
template <typename Let>
void emptyBank(PluginState& state, Let let) {
  // The pools are cleared after let has seen each voice, so let must leave the pointers null if
  // their destruction is to do nothing, as abandonBank needs.
  for (auto& slot : state.engineSlots) let(slot);
  for (auto& slot : state.gunSlots) let(slot);
  for (auto& slot : state.alarmSlots) let(slot);
  for (auto& pool : state.oneTimePools) {
    for (auto& voice : pool) let(voice);
    pool.clear();
  }
}

// Every buffer, then the device; the requests are left alone.
void releaseBank(PluginState& state) {
  emptyBank(state, [](SoundSlot& buffer) { buffer.reset(); });
  state.device.reset();
}

// Initialization's steps, after what an earlier one held is released.
Result loadBank(PluginState& state, void* window, BankReport* report) {
  DevicePtr device;
  const Result created = state.createDevice ? state.createDevice(&device) : kErrNoDriver;
  if (created != kOk) return created;
  // A factory that reports success but hands over no device counts as no driver, since everything
  // below dereferences it.
  if (!device) return kErrNoDriver;
  state.device = std::move(device);
  state.device->setCooperativeLevel(window, kCooperativePriority);

  Loader loader{*state.device, report};
  for (int i = kEngineJet; i <= kEngineShip; ++i)
    state.engineSlots[i] = loader.load(BankTable::Engine, i, 0, false, kEngineFiles[i]);
  // Only selectors 4 to 7 fall back; jet, afterburner and propeller stay empty when their file
  // fails. If car.wav gives no buffer, slot 6 gets its own load of prop9.wav, which counts against
  // the bank limit again.
  for (int i = kEngineTurboprop; i <= kEngineShip; ++i)
    if (!state.engineSlots[i]) state.engineSlots[i] = loader.load(BankTable::Engine, i, 0, true, kEngineFallbackFile);

  if (SoundBuffer* burner = state.engineSlots[kEngineAfterburner].get()) {
    // Volume goes down before play, or the start would be heard.
    burner->setVolume(kVolumeMin);
    burner->play(kPlayOnce);
  }

  // Runs after the fallbacks, so a slot filled by one records the rate of the file it really
  // holds.
  for (int i = kEngineJet; i <= kEngineShip; ++i) {
    if (SoundBuffer* buffer = state.engineSlots[i].get()) {
      // Zeroed first, so a getFormat that writes nothing leaves zeros to parse, not stack garbage.
      std::uint8_t record[kWaveFormatBytes] = {};
      buffer->getFormat(record, kWaveFormatBytes);
      state.engineBaseFrequency[i] = readWaveFormat(record, kWaveFormatBytes).samplesPerSec;
    } else {
      // An empty slot gets a fixed rate, so none survives from an earlier bank.
      state.engineBaseFrequency[i] = 8000;
    }
  }

  for (int i = kGunStandard; i <= kGunCannon; ++i)
    state.gunSlots[i] = loader.load(BankTable::Gun, i, 0, false, kGunFiles[i]);
  for (int i = kGun2; i <= kGunCannon; ++i)
    if (!state.gunSlots[i]) state.gunSlots[i] = loader.load(BankTable::Gun, i, 0, true, kGunFallbackFile);

  for (int i = kAlarmStallHorn; i <= kAlarmGearHorn; ++i)
    state.alarmSlots[i] = loader.load(BankTable::Alarm, i, 0, false, kAlarmFiles[i]);

  // The result is pushed even when null: entry 0 is always the master, and front() below needs a
  // non-empty pool.
  for (int i = kOneTimeDamage; i <= kOneTimeBlast5; ++i)
    state.oneTimePools[i].push_back(loader.load(BankTable::OneTime, i, 0, false, kOneTimeFiles[i]));
  // The empty master keeps its place. If blast4.wav fails, pool 15 holds a null at 0 and the
  // blast.wav buffer, if that loads, at 1.
  for (int i = kOneTimeBlast3; i <= kOneTimeBlast5; ++i)
    if (!state.oneTimePools[i].front())
      state.oneTimePools[i].push_back(loader.load(BankTable::OneTime, i, 1, true, kBlastSecondEntryFile));

  clearRequests(state.requests);

  readVehicleConfiguration(kConfigurationFile, state.profileTables, state.jetAverageLength);
  return kOk;
}

}  // namespace

Result initialize(PluginState& state, void* window, BankReport* report) {
  // A second initialization without terminate releases what the first held.
  releaseBank(state);
  // Running out of memory midway leaves some slots filled, which the handler's terminate releases.
  // Other exceptions pass through to the caller.
  try {
    return loadBank(state, window, report);
  } catch (const std::bad_alloc&) {
    // Memory ran out: a clean failure, nothing held, as after terminate. (A
    // sound whose samples alone do not fit is only left out: the reader
    // refuses it like any other unloadable file.)
    terminate(state);
    return kErrOutOfMemory;
  }
}

Result initialize(PluginState& state, void* window) { return initialize(state, window, nullptr); }

void abandonBank(PluginState& state) {
  // release() nulls each pointer without destroying its object, so the state's own destructor
  // later finds nothing to call.
  emptyBank(state, [](SoundSlot& buffer) { (void)buffer.release(); });
  (void)state.device.release();
}

// Can be called repeatedly or on a state that never loaded: resetting a null pointer does nothing.
void terminate(PluginState& state) {
  // Buffers go before the device that made them, and none is stopped first.
  releaseBank(state);
  clearRequests(state.requests);
}

}  // namespace kosound
