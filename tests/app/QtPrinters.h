/*
 * Lets GoogleTest, which finds PrintTo by argument-dependent lookup, show QString and QStringList
 * values as quoted text in a failed check.
 */
#pragma once

#include <ostream>
#include <QByteArray>
#include <QString>
#include <QStringList>

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    // An empty list prints as {}, a list holding one empty string as {""}.
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i > 0 ? ", " : "") << '"' << list[i].toStdString() << '"';
    }
    *os << '}';
}
