#pragma once

#include <QString>

// The udev rule that keeps ModemManager away from a USB modem: it opens and probes every
// serial port it takes for a modem's, and its probes take our answers away.
namespace UdevRule {

struct Result {
    QString rule; // the rule's lines, empty when there is none
    QString why;  // why there is none
};

// For device (a /dev path, a by-id link): the vendor and product of the USB device it belongs
// to, as sysfs under sysRoot tells them.
Result forDevice(const QString& device, const QString& sysRoot = QStringLiteral("/sys"));

} // namespace UdevRule
