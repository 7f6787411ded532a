/*
 * Turns the page's JSON into checked host calls and remembers the requests that a reload has to
 * apply again. parseCall() and boundsJson() read the same table, so the integer ranges enforced
 * are those the page is told. HostRequests::make() notes a call's state and then makes it;
 * makeAgain() and tellEngine() repeat from that state.
 */
#include "tools/studio/requests.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "audio/device/sound_device.h"
#include "tools/analysis/sound_analysis.h"
#include "tools/common/levels.h"

namespace kosound::studio {

namespace {

using nlohmann::json;

// In bytes, not characters. The refusal text in parseCall() spells the number out and has to
// change with it.
constexpr std::size_t kNameLimit = 255;

// The calls the page makes, with the field each takes and its range (the
// page's own bounds, narrower than what the plug-in accepts).
struct Field {
  // Both bounds are inclusive. A null field means a call without an argument; the name's bounds
  // are unused, as its length is checked instead.
  CallKind kind;
  const char* field;
  std::int32_t low, high;
};
// The table is also the list of what is allowed: a call without a row here, such as KeepPlaying,
// is refused as unknown.
const Field kFields[] = {
    {CallKind::SetEngine, "type", 0, 7},
    {CallKind::SetVehicleName, "name", 0, 0},
    {CallKind::SetOneTime, "id", 1, 16},
    {CallKind::SetMachineGun, "on", 0, 1},
    {CallKind::SetAlarm, "id", 0, 3},
    {CallKind::SetMasterSwitch, "value", 0, 1},
    {CallKind::SetEnvironmentalSwitch, "value", 0, 1},
    {CallKind::SetOneTimeSwitch, "value", 0, 1},
    {CallKind::StopAll, nullptr, 0, 0},
};

// The value is compared as 64 bits before it is narrowed, so 4294967297 is refused and can't wrap
// round to 1. A fraction, a string or true is no integer; out is written only on success.
bool intField(const json& body, const char* key, std::int32_t low, std::int32_t high, std::int32_t& out,
              std::string& reason) {
  if (!body.contains(key) || !body[key].is_number_integer()) {
    reason = std::string("\"") + key + "\" must be an integer";
    return false;
  }
  const auto value = body[key].get<std::int64_t>();
  if (value < low || value > high) {
    reason = std::string("\"") + key + "\" must be " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

bool parseCall(const std::string& body, StudioCall& call, std::string& reason) {
  // The false turns exceptions off: malformed text comes back as a discarded value.
  const json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    reason = "the body is not a JSON object";
    return false;
  }
  if (!parsed.contains("call") || !parsed["call"].is_string()) {
    reason = "\"call\" must name the call";
    return false;
  }
  const std::string name = parsed["call"].get<std::string>();
  call = StudioCall{};
  const CallSignature* signature = findCall(name);
  const Field* f = nullptr;
  for (const Field& candidate : kFields)
    if (signature != nullptr && candidate.kind == signature->kind) f = &candidate;
  if (f == nullptr) {
    reason = "unknown call \"" + name + "\"";
    return false;
  }
  call.kind = f->kind;
  if (call.kind == CallKind::SetVehicleName) {
    if (!parsed.contains("name") || !parsed["name"].is_string()) {
      reason = "\"name\" must be a string";
      return false;
    }
    call.name = parsed["name"].get<std::string>();
    if (call.name.size() > kNameLimit || call.name.find('\0') != std::string::npos) {
      reason = "\"name\" must be at most 255 bytes, without a zero byte";
      return false;
    }
    return true;
  }
  // StopAll has no field and passes with value still 0.
  if (f->field != nullptr && !intField(parsed, f->field, f->low, f->high, call.value, reason)) return false;
  if (call.kind != CallKind::SetEngine) return true;
  if (!parsed.contains("power") || !parsed["power"].is_number()) {
    reason = "\"power\" must be a number";
    return false;
  }
  call.power = parsed["power"].get<double>();
  // This range is written again in boundsJson(); the two must agree.
  if (!std::isfinite(call.power) || call.power < 0.0 || call.power > 1.0) {
    reason = "\"power\" must be 0 to 1";
    return false;
  }
  return true;
}

std::string boundsJson() {
  json calls = json::object();
  for (const Field& f : kFields) {
    json& call = calls[callName(f.kind)];
    call = json::object();
    // The pair becomes an array, so SetOneTime gives {"id":[1,16]}; StopAll keeps an empty object.
    if (f.field != nullptr && f.kind != CallKind::SetVehicleName) call[f.field] = {f.low, f.high};
    if (f.kind == CallKind::SetEngine) call["power"] = {0, 1};
    if (f.kind == CallKind::SetVehicleName) call["nameBytes"] = kNameLimit;
  }
  return json{{"calls", calls},
              {"auditionHz", {kFrequencyMin, kFrequencyMax}},
              {"loudnessSpreadDb", analysis::Thresholds::kLoudnessSpreadDb},
              {"silentDbfs", tools::kSilentDbfs}}
      .dump();
}

// The requests a reload applies again are noted, then the call is made.
void HostRequests::make(ModuleCalls& calls, const StudioCall& call) {
  switch (call.kind) {
    case CallKind::SetEngine:
      engineType_ = call.value;
      enginePower_ = call.power;
      break;
    case CallKind::SetVehicleName:
      vehicle_ = call.name;
      vehicleGiven_ = true;
      break;
    case CallKind::SetMachineGun: gun_ = call.value; break;
    case CallKind::SetAlarm: alarm_ = call.value; break;
    case CallKind::SetMasterSwitch: master_ = call.value; break;
    case CallKind::SetEnvironmentalSwitch: environmental_ = call.value; break;
    case CallKind::SetOneTimeSwitch: oneTime_ = call.value; break;
    // Clears what would otherwise start again at a reload; the switches and the vehicle stay as
    // they were.
    case CallKind::StopAll:
      engineType_ = 0;
      enginePower_ = 0.0;
      gun_ = alarm_ = 0;
      break;
    // Not noted, so a reload doesn't repeat a one-time sound.
    case CallKind::SetOneTime: break;
    default: return;  // the page makes no other call
  }
  CallArguments arguments;
  arguments.ints[0] = call.value;
  arguments.power = call.power;
  // Points into call, so it is valid only while call lives.
  arguments.name = call.name.c_str();
  makeCall(calls, call.kind, arguments);
}

// A vehicle never named is left unnamed, which differs from sending an empty name. An engine of
// type 0 is not sent, while the gun and alarm are sent even at 0.
void HostRequests::makeAgain(ModuleCalls& calls) const {
  calls.setMasterSwitch(master_);
  calls.setEnvironmentalSwitch(environmental_);
  calls.setOneTimeSwitch(oneTime_);
  if (vehicleGiven_) calls.setVehicleName(vehicle_.c_str());
  if (engineType_ != 0) calls.setEngine(engineType_, 0, enginePower_);
  calls.setMachineGun(gun_);
  calls.setAlarm(alarm_);
}

void HostRequests::tellEngine(ModuleCalls& calls) const {
  if (engineType_ != 0) calls.setEngine(engineType_, 0, enginePower_);
}

}  // namespace kosound::studio
