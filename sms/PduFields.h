#pragma once

#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

// The field codecs of SMS PDUs (GSM 03.40), on octets and integers.
namespace PduFields {

// One or two hex digits, either case, as 0..255; -1 for anything else.
int HexToDec(QStringView digits);
// Octets of a hex text; nothing for an odd digit count or a character that is not hex.
std::optional<QByteArray> hexToOctets(QStringView hex);
QString octetsToHex(const QByteArray& octets);

// An address field's number: `digitCount` semi-octets of `digits`. International numbers
// (type of number 1) get a "+", alphanumeric ones (type 5) are GSM 7-bit text, every other
// type is its digits; the filler F is dropped, and the semi-octets A..E read as * # a b c.
QString PDUToPhone(const QByteArray& digits, int digitCount, quint8 typeOfAddress);
// The two semi-octets of an octet in reading order: 0x80 gives "08".
QString SwapDigits(quint8 octet);
// Digits (and * #) of a number as semi-octets, filled with F to an even count; blanks at both
// ends and one leading "+" are dropped.
QByteArray NumberToSemiOctets(const QString& number);

// Packs septets into octets: septet j takes bits 7j.. of the stream, least significant first.
QByteArray PackSeptets(const QList<quint8>& septets);
// The first `count` septets of packed octets; fewer when the octets run out.
QList<quint8> UnpackSeptets(const QByteArray& octets, int count);

// The seven octets of a time stamp: local date and time with the offset from UTC; invalid
// when a digit or the date is not readable.
QDateTime readTimeStamp(const QByteArray& octets);
QByteArray writeTimeStamp(const QDateTime& time);

} // namespace PduFields
