// The sound bank: which file fills which slot and pool, with the fallbacks,
// the initialization that loads them all and the termination that releases
// them.
#pragma once

#include <string>
#include <vector>

#include "audio/sound_buffer_loader.h"
#include "state/plugin_state.h"

namespace kosound {

// File names by selector; index 0 is never used.
// The most sample bytes a bank holds, all its files together: 1 GiB, about
// a hundred hours of 8-bit mono at 22050 Hz and far past any bank a pack
// ships; a file that would take the bank past it is refused (BankFull), as
// one past a buffer's own limit is, so that a pack of many large files
// cannot take the host's memory.
constexpr std::uint64_t kBankBytesMax = std::uint64_t{1} << 30;

extern const char* const kEngineFiles[kEngineSlotCount];
extern const char* const kGunFiles[kGunSlotCount];
extern const char* const kAlarmFiles[kAlarmSlotCount];
extern const char* const kOneTimeFiles[kOneTimePoolCount];
extern const char* const kEngineFallbackFile;    // engines 4..7
extern const char* const kGunFallbackFile;       // guns 2..5
extern const char* const kBlastSecondEntryFile;  // pools 14..16 with an empty master
extern const char* const kConfigurationFile;

extern const char* const kEngineNames[kEngineSlotCount];
extern const char* const kGunNames[kGunSlotCount];  // after "gun ": "gun 3", "gun WW2"
extern const char* const kAlarmNames[kAlarmSlotCount];
extern const char* const kOneTimeNames[kOneTimePoolCount];

// One load of initialization, in the order they happen.
enum class BankTable { Engine, Gun, Alarm, OneTime };
struct BankLoad {
  BankTable table;
  int index;      // selector
  int entry;      // pool entry (0 master, 1 second entry); 0 for slots
  bool fallback;  // loaded because the slot's own file gave no buffer
  std::string file;
  LoadReport load;
  bool loaded;
};
struct BankReport {
  std::vector<BankLoad> loads;
};

// Releases what an earlier initialization held, creates the device (its
// failure code is returned at once), loads the bank with its fallbacks, primes
// the afterburner at silence, records the engine base rates, clears the
// requests and reads the configuration file. 0 when the device was created.
// With a report, every load and its outcome is recorded in it.
Result initialize(PluginState& state, void* window);
Result initialize(PluginState& state, void* window, BankReport* report);

// Initialization undone: releases every buffer, then the device, and clears
// the requests. The jet history, the profile, the tables and the switches
// survive.
void terminate(PluginState& state);

// Lets go of every buffer and the device without releasing them, for a state
// destroyed where the device may not be called (a module unloaded without
// terminate, inside the Windows loader lock). The objects stay with the
// process.
void abandonBank(PluginState& state);

}  // namespace kosound
