/*
 * Turns the text values of the settings into typed structures, one function for each group, and
 * keeps nothing between calls. Values that do not parse as numbers fall back to a default, but
 * numbers out of range are treated in two ways: the guard delay is clamped, while ports and reply
 * limits return to their defaults. For phones, phoneSection() maps a number to a section, phones()
 * collects the sections in use and enabledPhones() drops those switched off.
 */
#include "app/StoredSettings.h"

#include "files/Settings.h"

#include <algorithm>

namespace {
// A guard delay beyond this is a typing error, not a phone's need.
constexpr int MaxGuardDelayMs = 10000;
} // namespace

namespace StoredSettings {

// The first phone has the plain section name and later ones add their number: if the name were X,
// phone 2 would be read from X2. Numbers below 1 count as the first phone.
QString phoneSection(int number) {
    const QString first = QString::fromUtf8(Settings::ComPort.section);
    return number <= 1 ? first : first + QString::number(number);
}

namespace {

PhoneSettings phoneIn(int number) {
    const QString section = phoneSection(number);
    PhoneSettings settings;
    settings.number = number;
    settings.portNumber = Settings::readIn(section, Settings::ComPort);
    settings.portSpeed = Settings::readIn(section, Settings::ComPortSpeed);
    settings.device = Settings::readIn(section, Settings::Device);
    settings.log = Settings::readIn(section, Settings::Log) == u"1";
    settings.batteryCommand = Settings::readIn(section, Settings::BatteryLevel);
    // Anything but "classic" is the default, the fast exchange.
    settings.exchange = Settings::readIn(section, Settings::Exchange)
                                    .trimmed()
                                    .compare(QStringLiteral("classic"), Qt::CaseInsensitive) == 0
                            ? ExchangeMode::Classic
                            : ExchangeMode::Fast;
    bool isNumber = false;
    const int guard = Settings::readIn(section, Settings::GuardDelay).trimmed().toInt(&isNumber);
    // A guard of -5 becomes 0 and 20000 becomes 10000; text that is not a number means no delay.
    settings.guardDelayMs = isNumber ? std::clamp(guard, 0, MaxGuardDelayMs) : 0;
    settings.pin = Settings::readIn(section, Settings::Pin).trimmed();
    return settings;
}

} // namespace

PhoneSettings phone() {
    return phoneIn(1);
}

QList<PhoneSettings> phones() {
    // Phone 1 is listed without the test below, so this list has at least one entry even when
    // nothing is configured.
    QList<PhoneSettings> list{phone()};
    for (int number = 2; number <= MostPhones; ++number) {
        const QString section = phoneSection(number);
        // Read without defaults: a section is a phone only when it names one.
        const auto named = [&section](const SettingKey& key) {
            // A copy of the key with its default blanked. A default that is not empty would
            // otherwise make every number up to MostPhones look like a configured phone.
            return !Settings::readIn(section, SettingKey{key.section, key.key, ""})
                        .trimmed()
                        .isEmpty();
        };
        if (named(Settings::Device) || named(Settings::ComPort)) {
            list.append(phoneIn(number));
        }
    }
    return list;
}

QList<PhoneSettings> enabledPhones() {
    QList<PhoneSettings> list = phones();
    // Only a value of 0 removes a phone. The rule covers phone 1 too, so unlike phones() this can
    // return an empty list.
    list.removeIf([](const PhoneSettings& phone) {
        return Settings::readIn(phoneSection(phone.number), Settings::PhoneEnabled).trimmed() ==
               u"0";
    });
    return list;
}

GatewaySettings gateway() {
    GatewaySettings settings;
    // Off unless the value is 1, the reverse of web(), which is on unless the value is 0.
    settings.enabled = Settings::read(Settings::GatewayEnabled).trimmed() == u"1";
    settings.address = Settings::read(Settings::GatewayAddress).trimmed();
    // Covers an entry that is present but blank, so the address does not end up empty while a
    // default exists.
    if (settings.address.isEmpty()) {
        settings.address = QString::fromUtf8(Settings::GatewayAddress.defaultValue);
    }
    bool number = false;
    const uint port = Settings::read(Settings::GatewayPort).trimmed().toUInt(&number);
    // The range is checked before the narrowing cast, since 65537 as a quint16 would turn into
    // port 1. Negative text already fails in toUInt().
    settings.port =
        number && port > 0 && port <= 65535 ? quint16(port) : GatewaySettings::DefaultPort;
    settings.secret = Settings::read(Settings::GatewaySecret);
    settings.peer = Settings::read(Settings::GatewayPeer).trimmed();
    if (settings.peer.isEmpty()) {
        settings.peer = QString::fromUtf8(Settings::GatewayPeer.defaultValue);
    }
    settings.sendUrl = Settings::read(Settings::GatewaySendUrl).trimmed();
    settings.sendUser = Settings::read(Settings::GatewaySendUser).trimmed();
    // Not trimmed again: a password in quotes keeps its spaces.
    settings.sendPassword = Settings::read(Settings::GatewaySendPassword);
    return settings;
}

WebSettings web() {
    WebSettings settings;
    settings.enabled = Settings::read(Settings::WebEnabled).trimmed() != u"0";
    settings.address = Settings::read(Settings::WebAddress).trimmed();
    if (settings.address.isEmpty()) {
        settings.address = QString::fromUtf8(Settings::WebAddress.defaultValue);
    }
    bool number = false;
    const uint port = Settings::read(Settings::WebPort).trimmed().toUInt(&number);
    settings.port = number && port > 0 && port <= 65535 ? quint16(port) : WebSettings::DefaultPort;
    settings.token = Settings::read(Settings::WebToken).trimmed();
    return settings;
}

StoreSettings store() {
    // The four values are passed on as raw text; fromValues() does the interpreting.
    return StoreSettings::fromValues(
        Settings::read(Settings::StoreUrl), Settings::read(Settings::StoreNode),
        Settings::read(Settings::StoreRole), Settings::read(Settings::StoreWarnSeconds));
}

namespace {

// A whole number of the key within its bounds, else its default.
int boundedNumber(const SettingKey& key, int least, int most) {
    bool number = false;
    const int value = Settings::read(key).trimmed().toInt(&number);
    // A number out of bounds is not pulled to the nearest one: with a most of 10, an entry of 11
    // gives the key's default. That default is not checked against the bounds, so it has to lie
    // within them.
    return number && value >= least && value <= most ? value
                                                     : QString::fromUtf8(key.defaultValue).toInt();
}

} // namespace

ReplySettings replies() {
    ReplySettings settings;
    // The upper bound is one week, 604800 seconds.
    settings.minSeconds = boundedNumber(Settings::RepliesMinSeconds, 0, 7 * 24 * 3600);
    settings.perHour = boundedNumber(Settings::RepliesPerHour, 0, 1000000);
    settings.maxParts = boundedNumber(Settings::RepliesMaxParts, 1, 10);
    settings.serviceCentre = Settings::read(Settings::ServiceCentre).trimmed();
    settings.validity = boundedNumber(Settings::Validity, 0, 255);
    settings.coder = Settings::coder();
    settings.sendFolder = Settings::read(Settings::SendFolder).trimmed();
    return settings;
}

} // namespace StoredSettings
