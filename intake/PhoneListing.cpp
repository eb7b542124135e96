#include "intake/PhoneListing.h"

#include <QStringList>

namespace {

using Verdict = ListingLine::Verdict;

const QString HeaderTag = QStringLiteral("+CMGL:");
const QString EchoTag = QStringLiteral("AT+CMGL");
constexpr int LongestNonPdu = 25;

bool isHeader(const QString& line) {
    return line.trimmed().startsWith(HeaderTag);
}

bool isHex(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex =
            (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// A plain run of decimal digits, small enough for an int; -1 otherwise.
int decimal(const QString& text) {
    if (text.isEmpty() || text.size() > 9) {
        return -1;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return -1;
        }
    }
    return text.toInt();
}

// "+CMGL: 3,1,,23": the index is the number before the first comma.
int headerIndex(const QString& header) {
    const QString head = header.trimmed().section(u',', 0, 0);
    return decimal(head.mid(HeaderTag.size()).trimmed());
}

// The length is the last field: an optional alpha field may sit before it.
int headerLength(const QString& header) {
    const QStringList fields = header.trimmed().split(u',');
    if (fields.size() < 2) {
        return -1;
    }
    return decimal(fields.last().trimmed());
}

// The line starts with the service-centre block: its length octet, then that many octets.
bool lengthAgrees(const QString& pdu, int tpduLength) {
    bool ok = false;
    const int scaLength = pdu.left(2).toInt(&ok, 16);
    return ok && pdu.size() == 2 * (1 + scaLength + tpduLength);
}

} // namespace

namespace PhoneListing {

QList<ListingLine> read(const QString& answer) {
    QStringList parts = answer.split(QStringLiteral("\r\n"));
    // Text after the last CR LF has no line end; an empty remainder is no line at all.
    const bool lastIsWhole = parts.last().isEmpty();
    if (lastIsWhole) {
        parts.removeLast();
    }

    // Bytes left over from an earlier command arrive ahead of the echo; a listing line there
    // belongs to another storage, and deleting by its index could hit an unread message.
    qsizetype echo = -1;
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        if (parts[i].contains(EchoTag)) {
            echo = i;
            break;
        }
    }

    QList<ListingLine> lines;
    lines.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        ListingLine line;
        line.line = int(i);
        line.text = parts[i];
        const bool hasLineEnd = i + 1 < parts.size() || lastIsWhole;
        if (i < echo) {
            line.verdict = Verdict::Stale;
        } else if (i == echo) {
            line.verdict = Verdict::Echo;
        } else if (isHeader(line.text)) {
            line.verdict = Verdict::Header;
        } else if (line.text.size() <= LongestNonPdu) {
            line.verdict = Verdict::Short;
        } else if (!hasLineEnd) {
            line.verdict = Verdict::NoLineEnd;
        } else if (!isHex(line.text)) {
            line.verdict = Verdict::NotHex;
        } else if (i == 0 || i - 1 <= echo || !isHeader(parts[i - 1])) {
            line.verdict = Verdict::NoHeader;
        } else {
            const QString& header = parts[i - 1];
            line.index = headerIndex(header);
            line.tpduLength = headerLength(header);
            if (line.index < 0) {
                line.verdict = Verdict::NoIndex;
            } else if (line.tpduLength < 0) {
                line.verdict = Verdict::NoLength;
            } else if (!lengthAgrees(line.text, line.tpduLength)) {
                line.verdict = Verdict::WrongLength;
            } else {
                line.verdict = Verdict::Taken;
            }
        }
        lines.append(line);
    }
    return lines;
}

std::optional<ListingLine> readOne(const QString& answer, int index) {
    static const QString ReadTag = QStringLiteral("+CMGR:");
    const QStringList parts = answer.split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i + 2 < parts.size(); ++i) {
        if (!parts[i].trimmed().startsWith(ReadTag)) {
            continue;
        }
        // The PDU line must have ended: a part follows it.
        ListingLine line;
        line.line = int(i + 1);
        line.text = parts[i + 1];
        line.index = index;
        line.tpduLength = headerLength(parts[i]);
        if (index < 0 || line.text.size() <= LongestNonPdu || !isHex(line.text) ||
            line.tpduLength < 0 || !lengthAgrees(line.text, line.tpduLength)) {
            return std::nullopt;
        }
        line.verdict = Verdict::Taken;
        return line;
    }
    return std::nullopt;
}

QList<ListingLine> taken(const QList<ListingLine>& lines) {
    QList<ListingLine> result;
    for (const ListingLine& line : lines) {
        if (line.verdict == Verdict::Taken) {
            result.append(line);
        }
    }
    return result;
}

QString verdictName(ListingLine::Verdict verdict) {
    switch (verdict) {
    case Verdict::Taken:
        return QStringLiteral("taken");
    case Verdict::Header:
        return QStringLiteral("header");
    case Verdict::Short:
        return QStringLiteral("short line");
    case Verdict::Echo:
        return QStringLiteral("echo");
    case Verdict::Stale:
        return QStringLiteral("stale, before the echo");
    case Verdict::NoLineEnd:
        return QStringLiteral("no line end");
    case Verdict::NotHex:
        return QStringLiteral("not hexadecimal");
    case Verdict::NoHeader:
        return QStringLiteral("no header");
    case Verdict::NoIndex:
        return QStringLiteral("no index in header");
    case Verdict::NoLength:
        return QStringLiteral("no length in header");
    case Verdict::WrongLength:
        return QStringLiteral("wrong length");
    }
    return QStringLiteral("?");
}

} // namespace PhoneListing
