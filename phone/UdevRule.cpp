/*
 * Writes the udev rule for a modem by following its device node into sysfs and climbing from there
 * to the folder that holds the USB ids. The result carries either the rule or the reason for
 * having none.
 */
#include "phone/UdevRule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A missing or unreadable file gives an empty text, which the climb takes as "not this folder".
QString attribute(const QString& folder, const char* name) {
    QFile file(folder + u'/' + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed())
                                          : QString();
}

} // namespace

namespace UdevRule {

Result forDevice(const QString& device, const QString& sysRoot) {
    // Resolves links, so a by-id link leads to the real node, whose name sysfs uses.
    const QString node = QFileInfo(device).canonicalFilePath();
    if (node.isEmpty()) {
        return {{}, QStringLiteral("устройства %1 нет").arg(device)};
    }
    const QString name = QFileInfo(node).fileName();
    // The tty's device, then up its parents to the USB device that carries the ids.
    QString folder =
        QFileInfo(sysRoot + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"))
            .canonicalFilePath();
    const QString root = QFileInfo(sysRoot).canonicalFilePath();
    while (!folder.isEmpty() && folder.startsWith(root) && folder != root) {
        const QString vendor = attribute(folder, "idVendor");
        const QString product = attribute(folder, "idProduct");
        // The nearest folder with both ids wins; climbing further could reach a hub, which has ids
        // of its own.
        if (!vendor.isEmpty() && !product.isEmpty()) {
            return {QStringLiteral("# %1 (%2:%3): ModemManager его не трогает\n"
                                   "ACTION==\"add|change\", SUBSYSTEMS==\"usb\", "
                                   "ATTRS{idVendor}==\"%2\", ATTRS{idProduct}==\"%3\", "
                                   "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n")
                        .arg(device, vendor, product),
                    {}};
        }
        folder = QFileInfo(folder).absolutePath();
    }
    return {{},
            QStringLiteral("%1 — не USB-устройство: у него нет кода производителя и "
                           "изделия")
                .arg(device)};
}

} // namespace UdevRule
