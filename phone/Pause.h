#pragma once

// Fixed pauses that do not freeze the window: each one runs a local event loop for its time.
namespace Pause {

// Waits ms milliseconds (times the scale) while the window keeps processing its events.
void wait(int ms);
// Lets pending events run once.
void processEvents();

// Fast tests shorten every fixed pause through this one seam; 1.0 is the real timing.
void setScale(double factor);
double scale();

} // namespace Pause
