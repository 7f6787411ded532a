// The vehicle profile lookup: the host names the vehicle, the tables read from
// the configuration file give its engine override, gun sound and gun interval.
#pragma once

#include "state/plugin_state.h"

namespace kosound {

// A name given again leaves the profile and the gun's tick alone; a new name
// is looked up in the tables. A null name is ignored.
void setVehicleName(PluginState& state, const char* name);

}  // namespace kosound
