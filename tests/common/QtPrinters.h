/*
 * Overloads of PrintTo that write Qt strings, string lists and byte arrays to a stream in a
 * quoted, escaped form.
 */
#pragma once

#include <ostream>
#include <QByteArray>
#include <QString>
#include <QStringList>

// Readable failure messages: texts as quoted C strings, control characters escaped; GoogleTest
// finds these beside the Qt types.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r') {
            *os << "\\r";
        } else if (u == u'\n') {
            *os << "\\n";
        } else if (u == u'"' || u == u'\\') {
            *os << '\\' << static_cast<char>(u);
        } else if (u < 0x20) {
            *os << "\\x" << std::hex << static_cast<int>(u) << std::dec;
        } else {
            *os << QString(c).toStdString();
        }
    }
    *os << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i == 0 ? "" : ", ");
        // Goes through the string overload, so the quotes keep an entry "a, b" apart from two
        // entries.
        PrintTo(list[i], os);
    }
    *os << '}';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (char c : bytes) {
        // char may be signed; without the cast a byte above 0x7F could give a negative index into
        // hex. 0xC4 becomes \xC4: 12 picks C, 4 picks 4.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            *os << c;
        } else {
            static const char* hex = "0123456789ABCDEF";
            *os << "\\x" << hex[u >> 4] << hex[u & 15];
        }
    }
    *os << '"';
}
