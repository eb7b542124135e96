/*
 * Translates between UTF-16 text and GSM septets. Decoding indexes the default table or searches
 * the short extension table; encoding and measuring use one reverse table derived from those two,
 * so the directions cannot drift apart. A code in it tells three cases apart: below 0x80 a single
 * septet, with 0x80 set an escape pair, 0xFF no septet.
 */
#include "sms/GsmAlphabet.h"

#include <array>

namespace GsmAlphabet {
namespace {

// The default table; 0x1B is the escape to the extension table and shows as a space.
constexpr std::array<char16_t, 128> DefaultTable = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

struct Extension {
    quint8 code;
    char16_t c;
};
constexpr std::array<Extension, 10> ExtensionTable = {{
    {0x0A, u'\f'},
    {0x14, u'^'},
    {0x28, u'{'},
    {0x29, u'}'},
    {0x2F, u'\\'},
    {0x3C, u'['},
    {0x3D, u'~'},
    {0x3E, u']'},
    {0x40, u'|'},
    {0x65, u'\u20AC'},
}};

// Unicode (BMP) -> septet code; bit 0x80 marks the extension table, 0xFF no septet.
struct ReverseTable {
    std::array<quint8, 0x10000> code{};
    constexpr ReverseTable() {
        for (auto& c : code) {
            c = 0xFF;
        }
        for (int i = 0; i < 128; ++i) {
            // The default table shows the escape as a space; leaving it out here keeps the space
            // at 0x20 alone.
            if (i != Escape) {
                code[DefaultTable[i]] = quint8(i);
            }
        }
        for (const Extension& e : ExtensionTable) {
            // Septet codes need 7 bits, which leaves the top bit for the mark; the largest value
            // here, 0x80 | 0x65 = 0xE5, stays clear of 0xFF.
            code[e.c] = quint8(0x80 | e.code);
        }
    }
};

const ReverseTable& reverse() {
    static const ReverseTable table;
    return table;
}

} // namespace

QList<quint8> toSeptets(const QString& text) {
    QList<quint8> out;
    out.reserve(text.size());
    const ReverseTable& rev = reverse();
    for (QChar qc : text) {
        const quint8 code = rev.code[qc.unicode()];
        // 0xFF also has bit 0x80 set, so this test must come first; the other way round an unknown
        // character would go out as an escape and 0x7F.
        if (code == 0xFF) {
            out.append(0x3F);
        } else if (code & 0x80) {
            out.append(Escape);
            out.append(code & 0x7F);
        } else {
            out.append(code);
        }
    }
    return out;
}

char16_t defaultChar(quint8 code) {
    return DefaultTable[code & 0x7F];
}

char16_t extensionChar(quint8 code) {
    for (const Extension& e : ExtensionTable) {
        if (e.code == (code & 0x7F)) {
            return e.c;
        }
    }
    return defaultChar(code);
}

int septetsOf(char16_t c) {
    const quint8 code = reverse().code[c];
    return code == 0xFF ? 0 : (code & 0x80) ? 2 : 1;
}

bool fits(const QString& text) {
    for (QChar c : text) {
        if (septetsOf(c.unicode()) == 0) {
            return false;
        }
    }
    // An empty text gets here too, so it counts as fitting.
    return true;
}

QString fromSeptets(const QList<quint8>& septets) {
    QString text;
    text.reserve(septets.size());
    for (qsizetype i = 0; i < septets.size(); ++i) {
        // The escape and the septet after it are used up together: 1B 65 gives one euro sign, and
        // 1B 1B one space, since 1B has no extension entry.
        if ((septets[i] & 0x7F) == Escape && i + 1 < septets.size()) {
            text.append(QChar(extensionChar(septets[++i])));
        } else {
            text.append(QChar(defaultChar(septets[i])));
        }
    }
    return text;
}

} // namespace GsmAlphabet
