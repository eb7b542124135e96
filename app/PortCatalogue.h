#pragma once

#include <functional>
#include <QList>
#include <QString>

// The serial ports present, for the settings dialog's picker. Listing only: the port is opened
// by our own serial layer.
struct PortEntry {
    // The name to store in Device: the stable name under /dev/serial/by-id/ where there is one
    // (it survives replugging and renumbering), else the system's name (/dev/ttyUSB0).
    QString path;
    QString systemLocation;
    QString description;
    QString manufacturer;
    QString serialNumber;

    // "description, maker, serial number" of what is known; the system's name when it differs
    // from the path.
    QString details() const;
};

namespace PortCatalogue {

inline const QString StableNamesFolder = QStringLiteral("/dev/serial/by-id");

// The ports the system reports now.
QList<PortEntry> present();
// The link in folder that leads to systemLocation; "" when there is none.
QString stableName(const QString& systemLocation, const QString& folder = StableNamesFolder);

// Where present() takes its list; tests hand in ports of their own, nullptr restores the
// system's.
using Source = std::function<QList<PortEntry>()>;
void setSource(Source source);

} // namespace PortCatalogue
