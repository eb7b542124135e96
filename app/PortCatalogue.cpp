/*
 * Lists serial ports from the installed source or, when there is none, from QSerialPortInfo. For
 * the system's ports it prefers a stable link name over the system's own, found by comparing where
 * both lead once links are resolved.
 */
#include "app/PortCatalogue.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

namespace {

PortCatalogue::Source& source() {
    static PortCatalogue::Source installed;
    return installed;
}

QList<PortEntry> systemPorts() {
    QList<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortEntry entry;
        entry.systemLocation = info.systemLocation();
        const QString stable = PortCatalogue::stableName(entry.systemLocation);
        entry.path = stable.isEmpty() ? entry.systemLocation : stable;
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serialNumber = info.serialNumber();
        ports << entry;
    }
    return ports;
}

} // namespace

QString PortEntry::details() const {
    QStringList parts;
    for (const QString& part : {description, manufacturer}) {
        // A manufacturer equal to the description is listed once.
        if (!part.isEmpty() && !parts.contains(part)) {
            parts << part;
        }
    }
    if (!serialNumber.isEmpty()) {
        parts << QStringLiteral("серийный номер %1").arg(serialNumber);
    }
    if (!systemLocation.isEmpty() && systemLocation != path) {
        parts << systemLocation;
    }
    return parts.join(QStringLiteral(", "));
}

namespace PortCatalogue {

QList<PortEntry> present() {
    return source() ? source()() : systemPorts();
}

QString stableName(const QString& systemLocation, const QString& folder) {
    const QString target = QFileInfo(systemLocation).canonicalFilePath();
    // The canonical path of something that does not exist is empty. Without this return, a
    // dangling link, whose canonical path is empty too, would count as a match.
    if (target.isEmpty()) {
        return {};
    }
    const QDir links(folder);
    // QDir::System is needed to list links to device files; sorting by name makes the choice
    // repeatable when several links lead to one port.
    for (const QString& name : links.entryList(QDir::System | QDir::Files, QDir::Name)) {
        const QString link = links.filePath(name);
        if (QFileInfo(link).canonicalFilePath() == target) {
            return link;
        }
    }
    return {};
}

void setSource(Source replacement) {
    source() = std::move(replacement);
}

} // namespace PortCatalogue
