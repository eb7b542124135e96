#pragma once

#include <QFont>

// The forms' own font; the names after the first are faces with the same metrics.
inline QFont formFont(double pointSize = 8.25, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
