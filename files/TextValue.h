#pragma once

#include <QString>
#include <QStringView>

// The small text readings of modem answers, settings and typed-in numbers: the numeric value of
// the number a text starts with, and trimming of blanks.
namespace TextValue {

// The whole number at the head of the text: leading spaces, a sign, digits; 0 when there is
// none. Digits past the range of the type saturate.
qint64 leadingInteger(QStringView text);

// The decimal number at the head of the text: leading spaces skipped, a sign, a fraction and an
// exponent allowed, reading stops at the first character that cannot continue it; 0 when there
// is none, infinity when it is too large for a double.
double leadingNumber(QStringView text);

// Leading and trailing spaces removed; other white space (CR, LF, TAB) stays.
QString trimSpaces(const QString& text);

} // namespace TextValue
