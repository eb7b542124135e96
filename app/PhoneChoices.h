#pragma once

#include <QStringList>

// What the settings dialogs offer for a phone: the port speeds, and the two exchanges with the
// value Quorvel.ini holds and the caption shown.
namespace PhoneChoices {

inline const QStringList Speeds = {QStringLiteral("4800"),   QStringLiteral("9600"),
                                   QStringLiteral("19200"),  QStringLiteral("38400"),
                                   QStringLiteral("57600"),  QStringLiteral("115200"),
                                   QStringLiteral("230400"), QStringLiteral("460800")};

struct ExchangeChoice {
    const char* value;
    const char* caption;
};
inline constexpr ExchangeChoice Exchanges[] = {{"fast", "быстрый"}, {"classic", "классический"}};

} // namespace PhoneChoices
