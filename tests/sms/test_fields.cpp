/*
 * Checks the building blocks of a PDU one by one: hex and swapped-digit fields, phone numbers,
 * packed septets and time stamps in PduFields, the character table in GsmAlphabet, and the
 * Cyrillic spelling in Transliterate. Where both directions exist, a value is written and read
 * back, and fixed octets pin the format so that two matching errors cannot cancel out. The
 * functions are called without a fixture or state, so the tests do not depend on order.
 */
#include "sms/GsmAlphabet.h"
#include "sms/PduFields.h"
#include "sms/Transliterate.h"
#include "tests/common/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// fromHex skips characters that are not hex digits, so a typing error here gives a shorter array
// rather than a failure.
QByteArray octets(const char* hex) {
    return QByteArray::fromHex(hex);
}

// HexToDec takes one or two digits in either case and answers -1 for anything else, including an
// empty string. hexToOctets needs an even count of hex digits.
TEST(PduFields, HexToDec) {
    EXPECT_EQ(PduFields::HexToDec(u"A"), 10);
    EXPECT_EQ(PduFields::HexToDec(u"FF"), 255);
    EXPECT_EQ(PduFields::HexToDec(u"0b"), 11);
    EXPECT_EQ(PduFields::HexToDec(u""), -1);
    EXPECT_EQ(PduFields::HexToDec(u"G0"), -1);
    EXPECT_EQ(PduFields::HexToDec(u"123"), -1);
    EXPECT_EQ(PduFields::hexToOctets(u"0aFf"), octets("0AFF"));
    EXPECT_FALSE(PduFields::hexToOctets(u"0A0"));
    EXPECT_FALSE(PduFields::hexToOctets(u"0X"));
}

// Blanks and the plus are dropped before pairing. Eleven digits leave one over, which is paired
// with F: the final 1 becomes F1.
TEST(PduFields, SemiOctets) {
    EXPECT_EQ(PduFields::NumberToSemiOctets(" +79000000001 "), octets("9700000000F1"));
    EXPECT_EQ(PduFields::NumberToSemiOctets("1234"), octets("2143"));
    EXPECT_EQ(PduFields::NumberToSemiOctets(""), QByteArray());
    EXPECT_EQ(PduFields::SwapDigits(0x80), "08");
    EXPECT_EQ(PduFields::SwapDigits(0x21), "12");
}

struct PhoneCase {
    const char* name;
    QByteArray digits;
    // Counts half octets, not characters. For the alphanumeric type, 7 half octets are 28 bits and
    // so 4 septets, "Bank". For digits it keeps the filling F out of the number, and a count
    // beyond the data is cut.
    int count;
    quint8 type;
    QString number;
};

void PrintTo(const PhoneCase& c, std::ostream* os) {
    *os << c.name;
}

class Phone : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(Phone, Number) {
    const PhoneCase& c = GetParam();
    EXPECT_EQ(PduFields::PDUToPhone(c.digits, c.count, c.type), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Types, Phone,
    ::testing::Values(PhoneCase{"International", octets("2143658709F1"), 11, 0x91, "+12345678901"},
                      PhoneCase{"National", octets("2143F5"), 5, 0x81, "12345"},
                      PhoneCase{"Unknown", octets("2143"), 4, 0x81, "1234"},
                      PhoneCase{"CountBeyondDigitsIsCut", octets("21"), 9, 0x91, "+12"},
                      PhoneCase{"Empty", QByteArray(), 0, 0x91, "+"},
                      PhoneCase{"Alphanumeric", octets("C2B07B0D"), 7, 0xD0, "Bank"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PduFields, SeptetsPackAndUnpack) {
    // Ten septets are 70 bits and need nine octets, so the count must be passed when unpacking;
    // the octets alone do not say where the text ends.
    const QList<quint8> hello = GsmAlphabet::toSeptets("hellohello");
    EXPECT_EQ(PduFields::PackSeptets(hello), octets("E8329BFD4697D9EC37"));
    EXPECT_EQ(PduFields::UnpackSeptets(octets("E8329BFD4697D9EC37"), 10), hello);
    // Asking for more septets than the octets hold gives what is there.
    EXPECT_EQ(PduFields::UnpackSeptets(octets("C834"), 50).size(), 2);
    EXPECT_EQ(PduFields::UnpackSeptets(octets("C834"), -1).size(), 0);
    EXPECT_EQ(PduFields::PackSeptets({}), QByteArray());
}

TEST(PduFields, TimeStampsBothWays) {
    const QDateTime east(QDate(2008, 2, 23), QTime(10, 34, 51), Qt::OffsetFromUTC, 3 * 3600);
    // Two swapped digits per field, the year without its century. The last octet holds the offset
    // in quarter hours: 3 hours are 12, written 21.
    EXPECT_EQ(PduFields::writeTimeStamp(east), octets("80203201431521"));
    EXPECT_EQ(PduFields::readTimeStamp(octets("80203201431521")), east);
    const QDateTime west(QDate(2019, 12, 31), QTime(23, 59, 0), Qt::OffsetFromUTC,
                         -(5 * 3600 + 45 * 60));
    EXPECT_EQ(PduFields::readTimeStamp(PduFields::writeTimeStamp(west)), west);
    // QDateTime compares moments in time, so a lost offset could pass the check above; it is
    // compared separately.
    EXPECT_EQ(PduFields::readTimeStamp(PduFields::writeTimeStamp(west)).offsetFromUtc(),
              west.offsetFromUtc());
    EXPECT_FALSE(PduFields::readTimeStamp(octets("802032014315")).isValid());
    // An F is no decimal digit, so it spoils the year here and the zone octet in the last case.
    // The case before this one is an octet short.
    EXPECT_FALSE(PduFields::readTimeStamp(octets("8F203201431521")).isValid());
    EXPECT_FALSE(PduFields::readTimeStamp(octets("80204301431521")).isValid()); // 34 Feb
    EXPECT_FALSE(PduFields::readTimeStamp(octets("802032014315F9")).isValid());
}

TEST(GsmAlphabet, EveryCharacterRoundTrips) {
    QString all;
    for (int code = 0; code < 128; ++code) {
        // The escape is left out because it changes how the code after it is read. That leaves 127
        // characters of one septet, and the ten added below take two each, hence the size at the
        // end.
        if (code != GsmAlphabet::Escape) {
            all.append(QChar(GsmAlphabet::defaultChar(quint8(code))));
        }
    }
    all += QStringLiteral("\f^{}\\[~]|€");
    ASSERT_TRUE(GsmAlphabet::fits(all));
    EXPECT_EQ(GsmAlphabet::fromSeptets(GsmAlphabet::toSeptets(all)), all);
    EXPECT_EQ(GsmAlphabet::toSeptets(all).size(), 127 + 2 * 10);
}

TEST(GsmAlphabet, CharactersOutsideAndTheirSeptets) {
    EXPECT_EQ(GsmAlphabet::septetsOf(u'A'), 1);
    EXPECT_EQ(GsmAlphabet::septetsOf(u'€'), 2);
    // 0 septets means that the character is not in the alphabet. toSeptets then puts a question
    // mark, 3F, in its place instead of dropping it.
    for (char16_t c : {u'Ж', u'Ё', u'–', u'`', u'\t', u'¢', u'\u001B'}) {
        EXPECT_EQ(GsmAlphabet::septetsOf(c), 0) << int(c);
    }
    EXPECT_EQ(GsmAlphabet::toSeptets(QStringLiteral("aЖ")), (QList<quint8>{0x61, 0x3F}));
    // An escape at the very end shows as a space; a double escape as the escape's own.
    EXPECT_EQ(GsmAlphabet::fromSeptets({0x41, 0x1B}), "A ");
    EXPECT_EQ(GsmAlphabet::fromSeptets({0x1B, 0x1B, 0x41}), " A");
    // These codes differ from ASCII: 0x24 is not the dollar sign and 0x5F is not the underscore.
    EXPECT_EQ(GsmAlphabet::fromSeptets({0x00, 0x11, 0x5F, 0x24}), QStringLiteral("@_§¤"));
}

struct LatinCase {
    const char* name;
    QString text;
    QString latin;
};

void PrintTo(const LatinCase& c, std::ostream* os) {
    *os << c.name;
}

class Latin : public ::testing::TestWithParam<LatinCase> {};

TEST_P(Latin, Spelling) {
    EXPECT_EQ(Transliterate(GetParam().text), GetParam().latin);
}

// Several letters share one spelling, such as Е, Ё and Э, so the result cannot be turned back. A
// capital gives capitals throughout, Щ becoming SCH even before a small letter. Both signs become
// an apostrophe, № becomes #, and letters outside the Russian alphabet pass through.
INSTANTIATE_TEST_SUITE_P(
    Examples, Latin,
    ::testing::Values(
        LatinCase{"Sentence", QStringLiteral("Щука и Ёжик, № 5"), "SCHuka i Ejik, # 5"},
        LatinCase{"Groups", QStringLiteral("ЮЛЯ"), "YULYA"},
        LatinCase{"HardSign", QStringLiteral("съел"), "s'el"},
        LatinCase{"ThreeEs", QStringLiteral("ЕЁЭеёэ"), "EEEeee"},
        LatinCase{"TwoYs", QStringLiteral("ЙЫйы"), "YYyy"},
        LatinCase{"WholeAlphabet", QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя"),
                  "abvgdeejziyklmnoprstufhtschshsch'y'eyuya"},
        LatinCase{"OthersUnchanged", QStringLiteral("Hello, 42! Ґ ї"),
                  QStringLiteral("Hello, 42! Ґ ї")},
        LatinCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
