// The vehicle sound configuration file, "plugin/sndTarnwick.cfg".
//
// Lines, tokens split at blanks and tabs:
//   JETMOVEAVE <integer>                    length of the jet power average
//   ENGINETYPE <engine word> <vehicle>      TURBOPROP, HELICOPTER, CAR, SHIP
//   MACHINEGUN <gun word> <vehicle> [secs]  GUN2, GUN3, GUNWW2, CANNON
// Keywords and words are exact and case-sensitive; vehicle names are
// upper-cased; any other line is ignored, so such lines serve as comments.
//
// A pack's file is read within bounds, so that no file can hold or exhaust
// the host: only a regular file is opened (never a FIFO or a device), at most
// its first kConfigurationBytesMax bytes are read, and a line longer than
// kConfigLineBytesMax is ignored whole, as any other line that means nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "state/vehicle_profile_tables.h"

namespace kosound {

// What one line did, for kosound-check. The plug-in itself reads without one.
enum class ConfigLineKind {
  NoToken,            // empty, or only blanks and tabs
  NotKeyword,         // first token is no keyword
  TooFewTokens,       // a keyword with fewer tokens than it uses: ignored whole
  JetAverage,         // JETMOVEAVE
  EngineType,         // ENGINETYPE with an engine word
  EngineWordUnknown,  // ENGINETYPE with no engine word: nothing happens
  MachineGun,         // MACHINEGUN with a gun word
  GunWordUnknown,     // MACHINEGUN with no gun word: the interval still counts
  TooLong,            // longer than kConfigLineBytesMax: ignored whole
};

struct ConfigLine {
  int number = 0;                   // from 1
  std::vector<std::string> tokens;  // none for a line too long
  std::size_t length = 0;           // bytes, without its line end
  ConfigLineKind kind = ConfigLineKind::NoToken;
  std::int32_t type = 0;        // engine or gun type filed into
  std::string name;             // upper-cased vehicle name
  bool alreadyInSet = false;    // the set held the name before this line
  bool hasInterval = false;     // a 4th token was read
  std::int32_t intervalMs = 0;  // what it reads as
  bool intervalKept = false;    // false: the name had an interval already
  std::int32_t jetAverageLength = 0;
};

// A real file holds a line a vehicle, tens of bytes each: these bounds leave
// room for thousands of vehicles.
constexpr std::size_t kConfigurationBytesMax = 1024 * 1024;
constexpr std::size_t kConfigLineBytesMax = 1024;

struct ConfigReport {
  bool opened = false;
  platform::FileRefusal refusal = platform::FileRefusal::None;  // why it was not opened
  std::uint64_t fileSize = 0;
  // The file is longer than kConfigurationBytesMax: reading stopped at this
  // line (from 1), which is cut and ignored with every line after it; 0: read whole.
  int cutAtLine = 0;
  std::vector<ConfigLine> lines;  // every line read, unless onLine takes each
  // Given, each line is handed here as it is read and not kept, so that a
  // long file's report costs what the caller keeps of it.
  std::function<void(ConfigLine&&)> onLine;
  void add(ConfigLine&& line) {
    if (onLine)
      onLine(std::move(line));
    else
      lines.push_back(std::move(line));
  }
};

// Reads the file at path into the tables and jetAverageLength, adding to what
// they hold. A missing or unreadable file, or one that is not a regular
// file, changes nothing.
void readVehicleConfiguration(const char* path, VehicleProfileTables& tables, std::int32_t& jetAverageLength,
                              ConfigReport* report = nullptr);

// Value conversions of the file, exposed for tests and kosound-check.
std::int32_t parseConfigInteger(const std::string& token);  // as atoi, saturating
std::int32_t parseIntervalMs(const std::string& token);     // seconds to ms, saturating
std::string upperCaseName(std::string name);                // a-z only

// The words of the file, in the order they are compared.
struct ConfigWord {
  const char* word;
  std::int32_t type;
};
extern const ConfigWord kEngineWords[4];
extern const ConfigWord kGunWords[4];

}  // namespace kosound
