#pragma once

#include <QString>

// The small text readings of modem answers and settings.
namespace TextValue {

// The value of the number at the head of the text: leading spaces, a sign, digits; 0 when
// there is none. Digits past the range of the type saturate.
qint64 leadingNumber(const QString& text);

// Leading and trailing spaces removed; other white space (CR, LF, TAB) stays.
QString trimSpaces(const QString& text);

} // namespace TextValue
