#include "StoredSettings.h"

#include "Settings.h"

#include <algorithm>

namespace {
// A guard delay beyond this is a typing error, not a phone's need.
constexpr int MaxGuardDelayMs = 10000;
} // namespace

namespace StoredSettings {

CoderSettings coder() {
    CoderSettings settings;
    settings.delivered = Settings::read(Settings::Delivered);
    settings.suspended = Settings::read(Settings::Suspended);
    settings.deleted = Settings::read(Settings::Deleted);
    settings.longId = Settings::read(Settings::LongID);
    settings.toLatin = Settings::read(Settings::ToLatin) == u"1";
    return settings;
}

PhoneSettings phone() {
    PhoneSettings settings;
    settings.portNumber = Settings::read(Settings::ComPort);
    settings.portSpeed = Settings::read(Settings::ComPortSpeed);
    settings.device = Settings::read(Settings::Device);
    settings.log = Settings::read(Settings::Log) == u"1";
    settings.batteryCommand = Settings::read(Settings::BatteryLevel);
    // Anything but "classic" is the default, the fast exchange.
    settings.exchange = Settings::read(Settings::Exchange)
                                    .trimmed()
                                    .compare(QStringLiteral("classic"), Qt::CaseInsensitive) == 0
                            ? ExchangeMode::Classic
                            : ExchangeMode::Fast;
    bool number = false;
    const int guard = Settings::read(Settings::GuardDelay).trimmed().toInt(&number);
    settings.guardDelayMs = number ? std::clamp(guard, 0, MaxGuardDelayMs) : 0;
    return settings;
}

} // namespace StoredSettings
