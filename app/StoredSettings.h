#pragma once

#include "CoderSettings.h"
#include "GatewaySettings.h"
#include "PhoneSettings.h"

// The settings of the codec, the phone and the gateway intake as Quorvel.ini holds them now; the
// window reads them when it hands work to a worker, so that an edit by hand counts from then on.
namespace StoredSettings {

CoderSettings coder();
PhoneSettings phone();
GatewaySettings gateway();

} // namespace StoredSettings
