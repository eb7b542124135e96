#include "StoredSettings.h"

#include "Settings.h"

namespace StoredSettings {

CoderSettings coder() {
    CoderSettings settings;
    settings.delivered = Settings::read(Settings::Delivered);
    settings.suspended = Settings::read(Settings::Sepended);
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
    return settings;
}

GatewaySettings gateway() {
    GatewaySettings settings;
    settings.enabled = Settings::read(Settings::GatewayEnabled).trimmed() == u"1";
    settings.address = Settings::read(Settings::GatewayAddress).trimmed();
    if (settings.address.isEmpty()) {
        settings.address = QString::fromUtf8(Settings::GatewayAddress.defaultValue);
    }
    bool number = false;
    const uint port = Settings::read(Settings::GatewayPort).trimmed().toUInt(&number);
    settings.port =
        number && port > 0 && port <= 65535 ? quint16(port) : GatewaySettings::DefaultPort;
    settings.secret = Settings::read(Settings::GatewaySecret);
    return settings;
}

} // namespace StoredSettings
