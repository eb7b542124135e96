#pragma once

#include <cstddef>
#include <sodium.h>

namespace Sodium {

// libsodium set up once for the process; false only when it cannot be (no entropy source).
inline bool ready() {
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

inline void wipe(void* bytes, size_t size) {
    sodium_memzero(bytes, size);
}

} // namespace Sodium
