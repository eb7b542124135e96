/*
 * Turns a text into a single line with backslash escapes and back again. Reading is lenient: an
 * escape that cannot be understood yields its characters and no error.
 */
#include "tools/phone-sim/SimEscape.h"

#include "files/CodePage.h"

namespace SimEscape {

QString escaped(const QString& text, Spaces spaces) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Doubled, so that a backslash in the text is not read back as the start of an escape.
        if (u == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (u == u' ' && spaces == Spaces::Escape) {
            out += QStringLiteral("\\s");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7F) {
            // Padded to two digits because unescaped reads exactly two: U+0007 becomes \x07.
            out += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        } else {
            out += c;
        }
    }
    return out;
}

QString unescaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays as it is.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == u'r') {
            out += u'\r';
        } else if (next == u'n') {
            out += u'\n';
        } else if (next == u't') {
            out += u'\t';
        } else if (next == u's') {
            out += u' ';
        } else if (next == u'x') {
            const QString digits = text.mid(i + 1, 2);
            bool valid = false;
            // With fewer than two characters left or no hex number, "\x" stays in the text and
            // what follows is read as ordinary characters.
            const int code = digits.size() == 2 ? digits.toInt(&valid, 16) : 0;
            if (valid) {
                // A byte of the line: the code page character that stands for it.
                out += CodePage::fromAnsiCode(code);
                i += 2;
            } else {
                out += QStringLiteral("\\x");
            }
        } else {
            // Gives the second backslash of a doubled one, and for an unknown escape such as \q
            // just the q.
            out += next;
        }
    }
    return out;
}

} // namespace SimEscape
