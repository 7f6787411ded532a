// libFuzzer target: any bytes as a scenario or a recording. Parsing never
// crashes and a refusal says where; a recording written again with the
// recorder's encodings of names and powers reads back as the same calls.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "recording/flight_recorder.h"
#include "tools/replay/scenario.h"

namespace {

using namespace kosound;
using namespace kosound::replay;

bool sameCall(const Call& a, const Call& b) {
  const bool samePower =
      (std::isnan(a.power) && std::isnan(b.power)) || std::memcmp(&a.power, &b.power, sizeof a.power) == 0;
  return a.kind == b.kind && a.tick == b.tick && a.text == b.text && a.nullName == b.nullName &&
         a.ints[0] == b.ints[0] && a.ints[1] == b.ints[1] && samePower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Scenario scenario;
  ScenarioError error;
  if (!parseScenario(text, scenario, error)) {
    if (error.line <= 0 || error.message.empty()) __builtin_trap();
    return 0;
  }
  if (!scenario.recorded) return 0;
  std::string again;
  for (const Call& c : scenario.calls) {
    again += "@" + std::to_string(c.tick) + " " + callName(c.kind);
    switch (c.kind) {
      case CallKind::SetVehicleName:
        if (!c.nullName) again += " " + recordedName(c.text.c_str());
        break;
      case CallKind::SetEngine:
        again += " " + std::to_string(c.ints[0]) + " " + std::to_string(c.ints[1]) + " " + recordedPower(c.power);
        break;
      case CallKind::Initialize:
      case CallKind::Terminate:
      case CallKind::StopAll:
      case CallKind::KeepPlaying: break;
      default: again += " " + std::to_string(c.ints[0]);
    }
    again += "\n";
  }
  Scenario reread;
  if (!parseScenario(again, reread, error) || reread.calls.size() != scenario.calls.size()) __builtin_trap();
  for (std::size_t i = 0; i < reread.calls.size(); ++i)
    if (!sameCall(reread.calls[i], scenario.calls[i])) __builtin_trap();
  return 0;
}
