#pragma once

#include <QString>

// What the codec takes from the program's settings; the caller reads them and hands them in.
struct CoderSettings {
    // The words of a delivery report's line, by status: 00-1F, 20-3F, 40 and above.
    QString delivered = QStringLiteral("Доставлено");
    QString suspended = QStringLiteral("Отложено");
    QString deleted = QStringLiteral("Удалено");
    // The reference before the first multi-part message, as written in the settings.
    QString longId = QStringLiteral("1");
    // Outgoing text is transliterated into Latin letters first.
    bool toLatin = false;
};
