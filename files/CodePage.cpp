/*
 * Converts text between QString and the bytes of a file, which are either UTF-8 or a single-byte
 * code page whose upper half is the table below. detectEncoding picks the encoding from the bytes
 * alone, and its result is then passed to decode and encode. The single-byte path goes character
 * by character through ansiCode and fromAnsiCode. Nothing here reports an error: what cannot be
 * represented is replaced.
 */
#include "files/CodePage.h"

#include <array>

namespace {

// Unicode of the codes 0x80..0xFF. 0x98 is unassigned; it maps to U+0098 so bytes round-trip.
constexpr std::array<char16_t, 128> upperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

bool hasNonAscii(const QByteArray& bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

// The lead byte sets how many continuation bytes of the form 10xxxxxx must follow. A byte that
// cannot lead a sequence, such as 0x80 or 0xC1, fails the whole text.
bool isValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int follow = 0;
        if (c < 0x80) {
            follow = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data: 0xD0 as the last of 2 bytes gives 1 + 1 >= 2.
        if (i + follow >= n && follow > 0) {
            return false;
        }
        for (int k = 1; k <= follow; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += follow + 1;
    }
    return true;
}

} // namespace

namespace CodePage {

int ansiCode(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) {
        return u;
    }
    // The table's last 64 entries are this range in order, so they need no search: U+0411 gives
    // 0xC1. The loop below covers only the first 64; U+20AC at index 8 gives 0x88.
    if (u >= 0x0410 && u <= 0x044F) {
        return u - 0x0410 + 0xC0;
    }
    for (int i = 0; i < 64; ++i) {
        if (upperHalf[i] == u) {
            return 0x80 + i;
        }
    }
    return '?';
}

QChar fromAnsiCode(int code) {
    if (code < 0 || code > 255) {
        return QChar('?');
    }
    if (code < 0x80) {
        return QChar(static_cast<char16_t>(code));
    }
    return QChar(upperHalf[code - 0x80]);
}

QByteArray toAnsi(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        out.append(static_cast<char>(ansiCode(c)));
    }
    return out;
}

QString fromAnsi(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and turn
        // into '?'.
        out.append(fromAnsiCode(static_cast<unsigned char>(c)));
    }
    return out;
}

// Plain ASCII is reported as Ansi, though it reads the same either way. The bytes D0 B4 form a
// UTF-8 sequence and give Utf8; E4 E0 lack a third byte and give Ansi.
FileEncoding detectEncoding(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return FileEncoding::Utf8WithBom;
    }
    if (hasNonAscii(bytes) && isValidUtf8(bytes)) {
        return FileEncoding::Utf8;
    }
    return FileEncoding::Ansi;
}

QString decode(const QByteArray& bytes, FileEncoding encoding) {
    switch (encoding) {
    case FileEncoding::Utf8WithBom:
        // The mark is cut only if present, so bytes without it lose nothing.
        return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    case FileEncoding::Utf8:
        return QString::fromUtf8(bytes);
    case FileEncoding::Ansi:
        break;
    }
    return fromAnsi(bytes);
}

// Neither UTF-8 case puts a byte order mark in the result. In the Ansi case, characters outside
// the code page become '?'.
QByteArray encode(const QString& text, FileEncoding encoding) {
    switch (encoding) {
    case FileEncoding::Utf8WithBom:
    case FileEncoding::Utf8:
        return text.toUtf8();
    case FileEncoding::Ansi:
        break;
    }
    return toAnsi(text);
}

} // namespace CodePage
