#include "StoredSettings.h"

#include "Settings.h"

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
    return settings;
}

} // namespace StoredSettings
