/*
 * Converts the fields of an SMS PDU between octets and plain values: hex text, telephone numbers,
 * packed 7-bit text and time stamps. The readers and writers mirror each other's layout; in
 * numbers and time stamps the low half of an octet holds the earlier digit. Nothing is kept
 * between calls, and unreadable hex or time stamps come back as -1, nullopt or an invalid
 * QDateTime.
 */
#include "sms/PduFields.h"

#include "sms/GsmAlphabet.h"

namespace PduFields {
namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    return -1;
}

// A semi-octet pair as a decimal 0..99; -1 when a digit is not decimal.
int bcd(quint8 octet) {
    const int low = octet & 0x0F;
    const int high = octet >> 4;
    return low > 9 || high > 9 ? -1 : low * 10 + high;
}

// Any character other than a digit, * or # becomes the filler F, which PDUToPhone leaves out on
// reading.
quint8 semiOctetOf(QChar c) {
    if (c >= u'0' && c <= u'9') {
        return quint8(c.unicode() - u'0');
    }
    return c == u'*' ? 0xA : c == u'#' ? 0xB : 0xF;
}

} // namespace

int HexToDec(QStringView digits) {
    if (digits.size() == 1) {
        return hexDigit(digits[0]);
    }
    if (digits.size() != 2) {
        return -1;
    }
    const int high = hexDigit(digits[0]);
    const int low = hexDigit(digits[1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::optional<QByteArray> hexToOctets(QStringView hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    QByteArray octets(hex.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < octets.size(); ++i) {
        const int value = HexToDec(hex.mid(2 * i, 2));
        if (value < 0) {
            return std::nullopt;
        }
        octets[i] = char(value);
    }
    return octets;
}

QString octetsToHex(const QByteArray& octets) {
    return QString::fromLatin1(octets.toHex().toUpper());
}

QString PDUToPhone(const QByteArray& digits, int digitCount, quint8 typeOfAddress) {
    const int typeOfNumber = (typeOfAddress >> 4) & 0x07;
    // The cap keeps digits[i / 2] inside the array when the claimed count exceeds the octets
    // present.
    digitCount = qMin<qsizetype>(digitCount, digits.size() * 2);
    if (typeOfNumber == 5) {
        // digitCount counts 4-bit halves, also for text: 10 of them are 40 bits, which hold 5
        // whole septets.
        return GsmAlphabet::fromSeptets(UnpackSeptets(digits, digitCount * 4 / 7));
    }
    static constexpr char16_t SemiOctets[] = u"0123456789*#abc";
    QString number;
    number.reserve(digitCount + 1);
    if (typeOfNumber == 1) {
        number.append(u'+');
    }
    for (int i = 0; i < digitCount; ++i) {
        const quint8 octet = quint8(digits[i / 2]);
        const int semiOctet = i % 2 == 0 ? octet & 0x0F : octet >> 4;
        // F must be skipped before the lookup, as SemiOctets has characters only for 0 to 14.
        if (semiOctet != 0xF) {
            number.append(QChar(SemiOctets[semiOctet]));
        }
    }
    return number;
}

QString SwapDigits(quint8 octet) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    const QChar digits[2] = {QChar(Hex[octet & 0x0F]), QChar(Hex[octet >> 4])};
    return QString(digits, 2);
}

QByteArray NumberToSemiOctets(const QString& number) {
    QString text = number.trimmed();
    if (text.startsWith(u'+')) {
        text.remove(0, 1);
    }
    QByteArray octets;
    octets.reserve((text.size() + 1) / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const quint8 low = semiOctetOf(text[i]);
        // An odd count is filled up: "123" becomes 21 F3.
        const quint8 high = i + 1 < text.size() ? semiOctetOf(text[i + 1]) : 0xF;
        octets.append(char(low | (high << 4)));
    }
    return octets;
}

QByteArray PackSeptets(const QList<quint8>& septets) {
    // Rounds up to whole octets, so 7 septets (49 bits) take 7 octets, as do 8. The zero fill
    // matters because the loop only ORs bits in.
    QByteArray octets((septets.size() * 7 + 7) / 8, '\0');
    for (qsizetype j = 0; j < septets.size(); ++j) {
        const qsizetype bit = j * 7;
        const quint32 value = quint32(septets[j] & 0x7F) << (bit % 8);
        octets[bit / 8] = char(quint8(octets[bit / 8]) | (value & 0xFF));
        // The bits above the first octet belong to the next one. Septet 1 starts at bit 7: its
        // lowest bit goes to octet 0, the other six to octet 1.
        if (value > 0xFF) {
            octets[bit / 8 + 1] = char(quint8(octets[bit / 8 + 1]) | (value >> 8));
        }
    }
    return octets;
}

QList<quint8> UnpackSeptets(const QByteArray& octets, int count) {
    // 7 octets can hold 8 septets but are also what 7 septets pack into, so only the caller's
    // count tells a last septet from fill bits.
    count = qMax(0, qMin<qsizetype>(count, octets.size() * 8 / 7));
    QList<quint8> septets(count);
    for (int j = 0; j < count; ++j) {
        const qsizetype bit = qsizetype(j) * 7;
        quint32 value = quint8(octets[bit / 8]);
        if (bit / 8 + 1 < octets.size()) {
            value |= quint32(quint8(octets[bit / 8 + 1])) << 8;
        }
        septets[j] = quint8((value >> (bit % 8)) & 0x7F);
    }
    return septets;
}

QDateTime readTimeStamp(const QByteArray& octets) {
    if (octets.size() < 7) {
        return {};
    }
    int field[6];
    for (int i = 0; i < 6; ++i) {
        field[i] = bcd(quint8(octets[i]));
        if (field[i] < 0) {
            return {};
        }
    }
    const quint8 zone = quint8(octets[6]);
    // Bit 3 is the sign, so it is cleared before the digits are read: 0x29 becomes 0x21, 12
    // quarter hours, and the offset is -3 hours.
    const int quarters = bcd(zone & 0xF7);
    if (quarters < 0 || quarters > 14 * 4) {
        return {};
    }
    const QDate date(2000 + field[0], field[1], field[2]);
    const QTime time(field[3], field[4], field[5]);
    if (!date.isValid() || !time.isValid()) {
        return {};
    }
    const int offset = quarters * 15 * 60 * ((zone & 0x08) ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QByteArray writeTimeStamp(const QDateTime& time) {
    // Tens go in the low half and units in the high half, the order bcd reads: 25 becomes 0x52.
    auto semiOctets = [](int value) { return char((value % 10) << 4 | (value / 10) % 10); };
    const QDate date = time.date();
    const QTime clock = time.time();
    const int offset = time.offsetFromUtc();
    const int quarters = qAbs(offset) / (15 * 60);
    QByteArray octets;
    // The century is lost here; readTimeStamp places the two digits in 2000 to 2099.
    octets.append(semiOctets(date.year() % 100));
    octets.append(semiOctets(date.month()));
    octets.append(semiOctets(date.day()));
    octets.append(semiOctets(clock.hour()));
    octets.append(semiOctets(clock.minute()));
    octets.append(semiOctets(clock.second()));
    octets.append(char(semiOctets(quarters) | (offset < 0 ? 0x08 : 0)));
    return octets;
}

} // namespace PduFields
