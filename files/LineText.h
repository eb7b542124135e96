#pragma once

#include <QDateTime>
#include <QString>

// Values written one to a line (the received-message journal, the PDU tool's output).
namespace LineText {

// Backslash, TAB, CR and LF as \\ \t \r \n, so that a value stays on its line and TABs can
// separate values.
QString escaped(const QString& text);

// ISO 8601 with the offset from UTC written out (+00:00, never Z); "" for an invalid time.
QString isoWithOffset(const QDateTime& time);

} // namespace LineText
