#pragma once

#include "CoderSettings.h"
#include "PhoneSettings.h"

// The settings of the codec and of the phone as Quorvel.ini holds them now; the window reads
// them when it hands work to the phone's worker, so that an edit by hand counts from then on.
namespace StoredSettings {

CoderSettings coder();
PhoneSettings phone();

} // namespace StoredSettings
