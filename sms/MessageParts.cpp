/*
 * Counts, cuts and encodes text by walking its UTF-16 units once. Characters outside the GSM
 * alphabet count as 0 septets, so seven-bit measuring and cutting need text that passes
 * GsmAlphabet::fits.
 */
#include "sms/MessageParts.h"

#include "sms/GsmAlphabet.h"

namespace MessageParts {

int septetCount(const QString& text) {
    int count = 0;
    for (QChar c : text) {
        count += GsmAlphabet::septetsOf(c.unicode());
    }
    return count;
}

QStringList split(const QString& text, bool sevenBit, int size) {
    QStringList parts;
    qsizetype start = 0;
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = !sevenBit && text[i].isHighSurrogate() && i + 1 < text.size() &&
                          text[i + 1].isLowSurrogate();
        const int units = sevenBit ? GsmAlphabet::septetsOf(text[i].unicode()) : pair ? 2 : 1;
        // The cut comes before a character that would overflow: with size 153 and 152 used, a
        // two-septet euro sign opens the next part.
        if (used + units > size) {
            parts.append(text.mid(start, i - start));
            start = i;
            used = 0;
        }
        used += units;
        if (pair) {
            ++i;
        }
    }
    // Empty text gives one empty part.
    parts.append(text.mid(start));
    return parts;
}

QByteArray ucs2(const QString& text) {
    QByteArray octets;
    octets.reserve(text.size() * 2);
    for (QChar c : text) {
        octets.append(char(c.unicode() >> 8));
        octets.append(char(c.unicode() & 0xFF));
    }
    return octets;
}

} // namespace MessageParts
