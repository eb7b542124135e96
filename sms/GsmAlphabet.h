#pragma once

#include <QList>
#include <QString>

// The GSM 7-bit default alphabet and its extension table, both ways.
namespace GsmAlphabet {

inline constexpr quint8 Escape = 0x1B;

// The character of septet `code` (0..127) of the default table.
char16_t defaultChar(quint8 code);
// The character that escape + `code` stands for; an unknown code gives the default-table
// character, as a receiver must show it.
char16_t extensionChar(quint8 code);

// Septets of a text, an extension character as escape + code; a character that has no septet
// (see `fits`) becomes "?".
QList<quint8> toSeptets(const QString& text);
// The text of a septet sequence; a lone escape at the end reads as a space.
QString fromSeptets(const QList<quint8>& septets);

// Septets a character takes: 1 (default table), 2 (extension table) or 0 (not in the alphabet).
int septetsOf(char16_t c);
bool fits(const QString& text);

} // namespace GsmAlphabet
