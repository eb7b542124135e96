#pragma once

#include <ostream>
#include <QString>
#include <QStringList>

// Readable failures: GoogleTest finds these beside the Qt types.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}';
}
