// What the page asks the flight for: its calls, checked against the
// page's own bounds, and the requests a host has made so far, which a
// reload of the bank makes again.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/module_calls.h"
#include "recording/host_call.h"

namespace kosound::studio {

// One call from the page, checked.
struct StudioCall {
  CallKind kind = CallKind::KeepPlaying;
  std::int32_t value = 0;  // type, id, flag or switch value
  double power = 0.0;      // SetEngine
  std::string name;        // SetVehicleName
};

// Reads a call from the page's JSON body; false with a reason when the body
// is not one ({"call":"SetEngine","type":3,"power":0.5}, ...).
bool parseCall(const std::string& body, StudioCall& call, std::string& reason);

// The bounds of the page's controls, as JSON: each call's fields
// ({"calls":{"SetEngine":{"type":[0,7],"power":[0,1]},...}}), an audition's
// rate ("auditionHz"), the spread from the bank's median past which the
// check says a sound is louder or quieter ("loudnessSpreadDb"), and the level
// a measure of silence is given ("silentDbfs").
std::string boundsJson();

// The requests made so far, as a host holds them: a reload of the bank
// initializes the plug-in afresh, and they are made again.
class HostRequests {
 public:
  // Notes what the call asks, then makes it.
  void make(ModuleCalls& calls, const StudioCall& call);
  // Every request made again, after an initialize.
  void makeAgain(ModuleCalls& calls) const;
  // A host keeps telling the engine's power, frame by frame: made once a
  // frame while an engine runs.
  void tellEngine(ModuleCalls& calls) const;

  bool vehicleGiven() const { return vehicleGiven_; }
  const std::string& vehicle() const { return vehicle_; }

 private:
  std::string vehicle_;
  bool vehicleGiven_ = false;
  std::int32_t engineType_ = 0;
  double enginePower_ = 0.0;
  std::int32_t gun_ = 0, alarm_ = 0;
  std::int32_t master_ = 1, environmental_ = 1, oneTime_ = 1;
};

}  // namespace kosound::studio
