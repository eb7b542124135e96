#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Measuring, cutting and coding the text of a message the same way for every PDU we build.
namespace MessageParts {

// Septets in the GSM 7-bit alphabet: an extension character counts two.
int septetCount(const QString& text);
// Parts of at most `size` septets (sevenBit) or UTF-16 units (UCS2), never cut between an
// escape and its character or between the halves of a surrogate pair.
QStringList split(const QString& text, bool sevenBit, int size);
// UTF-16, high octet first.
QByteArray ucs2(const QString& text);

} // namespace MessageParts
