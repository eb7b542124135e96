#include "files/LineText.h"

namespace LineText {

namespace {

// What would break a line or a field, or hide in it: the C0 and C1 controls, DEL, the line
// and paragraph separators, a lone surrogate, and the escape character itself.
bool needsEscape(char16_t c) {
    return c < 0x20 || c == u'\\' || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           QChar::isSurrogate(c);
}

} // namespace

QString escaped(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && !needsEscape(text[i].unicode())) {
        ++i;
    }
    if (i == text.size()) {
        return text.toString();
    }
    QString out = text.left(i).toString();
    out.reserve(text.size() + 8);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!needsEscape(c)) {
            out += QChar(c);
            continue;
        }
        // A surrogate pair is a character like any other; only a lone half is escaped.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += QChar(c);
            out += text[++i];
            continue;
        }
        switch (c) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        default:
            out += c <= 0xFF ? QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString isoWithOffset(const QDateTime& time) {
    if (!time.isValid()) {
        return {};
    }
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace LineText
