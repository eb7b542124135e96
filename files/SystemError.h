#pragma once

#include <QString>

// The system's text for an errno value. strerror may share one buffer between threads; the
// phones' workers and the gateway's thread all report failures, so this never does.
QString systemErrorText(int code);
