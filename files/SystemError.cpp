#include "files/SystemError.h"

#include <array>
#include <cstring>

namespace {

// The two strerror_r of the C libraries: the GNU one returns the text, the POSIX one fills
// the buffer.
[[maybe_unused]] const char* errorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* errorText(int failed, const char* buffer) {
    return failed == 0 ? buffer : "unknown error";
}

} // namespace

QString systemErrorText(int code) {
    std::array<char, 256> buffer{};
    return QString::fromLocal8Bit(
        errorText(strerror_r(code, buffer.data(), buffer.size()), buffer.data()));
}
