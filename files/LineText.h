#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

// Values written one to a line (the received-message journal, the exchange log, the PDU tool's
// output).
namespace LineText {

// Backslash, TAB, CR and LF as \\ \t \r \n; the other C0 controls, DEL and the C1 controls as
// \xHH; the line and paragraph separators and unpaired surrogates as \uHHHH. A value so written
// stays on its line, TABs can separate values, and it reads back exactly.
QString escaped(QStringView text);

// ISO 8601 with the offset from UTC written out (+00:00, never Z); "" for an invalid time.
QString isoWithOffset(const QDateTime& time);

} // namespace LineText
