/*
 * Translates sending states to their names and back through one shared table, so the two
 * directions cannot disagree.
 */
#include "journal/OutgoingRecord.h"

#include <array>
#include <utility>

namespace {

// A state without a row here would get a null name and could not be read back.
constexpr std::array<std::pair<OutgoingRecord::State, const char*>, 7> StateNames = {{
    {OutgoingRecord::State::Queued, "queued"},
    {OutgoingRecord::State::Sending, "sending"},
    {OutgoingRecord::State::Sent, "sent"},
    {OutgoingRecord::State::Failed, "failed"},
    {OutgoingRecord::State::Unknown, "unknown"},
    {OutgoingRecord::State::Delivered, "delivered"},
    {OutgoingRecord::State::Undelivered, "undelivered"},
}};

} // namespace

QString OutgoingRecord::stateName(State state) {
    for (const auto& [s, name] : StateNames) {
        if (s == state) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

std::optional<OutgoingRecord::State> OutgoingRecord::stateFromName(QStringView name) {
    for (const auto& [s, n] : StateNames) {
        // The match is exact, so "Sent" is not recognised, and an unknown name yields no state
        // rather than a default.
        if (name == QLatin1String(n)) {
            return s;
        }
    }
    return std::nullopt;
}
