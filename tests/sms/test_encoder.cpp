/*
 * Checks the PDU strings that SMScoder builds from a number, a text, a service centre and a
 * validity. The Encoder fixture gives each test a fresh coder, so the reference counter of long
 * messages starts over and the expected references depend on how many long messages that test has
 * sent. send() calls PrepareSend, and parse() cuts one returned item back into the fields that the
 * tests compare. The parameterised suites keep inputs and expected values in tables; the TextToPdu
 * suite calls TextToPDU directly and sees only the length octet and the user data.
 */
#include "sms/SMScoder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>

namespace {

const QString Centre = QStringLiteral("+79000000000");
// Centre in PDU form: 07 counts the octets after it, 91 is the type, and the eleven digits stand
// in swapped pairs with F filling the last. parse() skips this many characters, so it suits only
// items whose service-centre part is 16 characters long.
const QString CentrePart = QStringLiteral("07919700000000F0");

// An item's fields, as they stand after the service-centre part.
struct Item {
    QString first;
    QString destination; // length, type, digits
    QString dcs;
    QString vp;
    int udl = 0;
    QString ud;
    int length = 0;
};

Item parse(const QString& item) {
    Item it;
    const qsizetype dash = item.lastIndexOf(u'-');
    const QString tpdu = item.left(dash).mid(CentrePart.size());
    it.length = item.mid(dash + 1).toInt();
    it.first = tpdu.mid(0, 2);
    const int digits = tpdu.mid(4, 2).toInt(nullptr, 16);
    // Two characters of length, two of type, then the digits rounded up to whole octets: 0B means
    // 11 digits, which fill 12 characters, so daSize is 16. A single digit gives 4 + 2 = 6.
    const int daSize = 4 + (digits + 1) / 2 * 2;
    it.destination = tpdu.mid(4, daSize);
    const QString rest = tpdu.mid(4 + daSize);
    // The first octet of rest is passed over, so the fields stand at offsets 2, 4 and 6, with the
    // user data from 8.
    it.dcs = rest.mid(2, 2);
    it.vp = rest.mid(4, 2);
    it.udl = rest.mid(6, 2).toInt(nullptr, 16);
    it.ud = rest.mid(8);
    // The number after the dash counts octets without the service-centre part, at two hex
    // characters per octet. EXPECT is used because a fatal ASSERT compiles only in a function
    // returning void.
    EXPECT_EQ(it.length * 2, tpdu.size()) << item.toStdString();
    return it;
}

class Encoder : public ::testing::Test {
protected:
    // The text is taken by value because PrepareSend can rewrite the string it is given; the copy
    // also lets tests pass literals and temporaries.
    QStringList send(QString text, const QString& number = QStringLiteral("+79000000001"),
                     qint16 validity = 170) {
        return coder.PrepareSend(number, text, Centre, validity);
    }

    // Members are constructed in order of declaration, so the folder exists before the coder and
    // is destroyed after it.
    TempProgramFolder folder;
    SMScoder coder;
};

TEST_F(Encoder, WorkedExamples) {
    EXPECT_EQ(send(QStringLiteral("Hi")),
              QStringList{"07919700000000F011000B919700000000F10000AA02C834-16"});
    EXPECT_EQ(send(QStringLiteral("Да"), QStringLiteral("89000000001")),
              QStringList{"07919700000000F011000B919700000000F10008AA0404140430-18"});
    // The 153 letters of part 1 follow the header septets: 82, then C16030180C0683 repeated.
    const QString group = QStringLiteral("C16030180C0683");
    // 170 letters split into 153 + 17. The lengths include 7 header septets: 160 is A0 and 24 is
    // 18. The six header octets take 48 bits, so one fill bit follows and the first A, 41, is
    // shifted to 82. The number after the dash is 14 octets of fields plus the user data: 14 + 140
    // and 14 + 21.
    EXPECT_EQ(send(QString(170, u'A')),
              (QStringList{"07919700000000F051000B919700000000F10000AAA0050003020201"
                           "82" +
                               group.repeated(19) + "-154",
                           "07919700000000F051000B919700000000F10000AA18050003020202"
                           "82" +
                               group.repeated(2) + "-35"}));
}

// The decimal digits given to setReport reappear as the hex first octet. A part of a long message
// adds 0x40 to it, so 31 becomes 71 in the last part, while the parts before it are built from 11
// and show 51.
TEST_F(Encoder, ReportIsAskedForTheSingleMessageOrTheLastPart) {
    coder.setReport(31);
    // value(0) gives an empty string for an empty list, so a refused message fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(parse(send("Hi").value(0)).first, "31");
    const QStringList parts = send(QString(400, u'A'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parse(parts[0]).first, "51");
    EXPECT_EQ(parse(parts[1]).first, "51");
    EXPECT_EQ(parse(parts[2]).first, "71");
    coder.setReport(11);
    EXPECT_EQ(parse(send("Hi").value(0)).first, "11");
}

// Limits of one message and of a part, in septets (7-bit) or characters (UCS2).
struct SplitCase {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    QString text;
    // Counts the header too: 7 septets in a 7-bit part, 6 octets in a UCS2 part. UCS2 lengths are
    // in octets, two for each UTF-16 unit.
    QList<int> udls; // per part
    QString dcs;
};

// GoogleTest finds this overload by the argument's namespace and prints the name on failure
// instead of the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface is added beside the fixture because TestWithParam would bring in
// ::testing::Test a second time.
class Splits : public Encoder, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(Splits, PartsAndTheirLengths) {
    const SplitCase& c = GetParam();
    const QStringList items = send(c.text);
    QList<int> udls;
    for (const QString& item : items) {
        const Item it = parse(item);
        udls.append(it.udl);
        EXPECT_EQ(it.dcs, c.dcs);
    }
    EXPECT_EQ(udls, c.udls);
}

// Three costs for the tables: Zh forces UCS2 and takes one unit, Euro stays 7-bit but takes two
// septets, and Smile is a surrogate pair of two units.
const QString Zh = QStringLiteral("Ж");
const QString Euro = QStringLiteral("€");
const QString Smile = QStringLiteral("\U0001F600");

// A single message holds 160 septets or 70 units, a part only 153 or 67. 81 euros need 162
// septets, and 76 of them fill 152 of a part's 153, since an escape is not parted from its code.
// After "AA" only 75 euros fit, again 152. With 66 Zh before it, Smile would straddle the limit of
// 67, so the first part closes at 132 octets. An empty text still makes one item.
INSTANTIATE_TEST_SUITE_P(
    Limits, Splits,
    ::testing::Values(
        SplitCase{"Septets160", QString(160, u'A'), {160}, "00"},
        SplitCase{"Septets161", QString(161, u'A'), {160, 15}, "00"},
        SplitCase{"Septets306", QString(306, u'A'), {160, 160}, "00"},
        SplitCase{"Septets307", QString(307, u'A'), {160, 160, 8}, "00"},
        SplitCase{"Ucs2Of70", Zh.repeated(70), {140}, "08"},
        SplitCase{"Ucs2Of71", Zh.repeated(71), {140, 14}, "08"},
        SplitCase{"ExtensionCountsTwice80", Euro.repeated(80), {160}, "00"},
        SplitCase{"ExtensionCountsTwice81", Euro.repeated(81), {7 + 152, 7 + 10}, "00"},
        SplitCase{"EscapeStaysWithItsCharacter", "AA" + Euro.repeated(80), {7 + 152, 7 + 10}, "00"},
        SplitCase{"SurrogatePairStaysWhole",
                  Zh.repeated(66) + Smile + Zh.repeated(10),
                  {6 + 132, 6 + 24},
                  "08"},
        SplitCase{"EmptyText", QString(), {0}, "00"}),
    [](const auto& info) { return std::string(info.param.name); });

// One letter beyond nine full parts makes a tenth, whose count and number read 0A, so decimal
// digits in the header would show up here.
TEST_F(Encoder, MoreThanSevenPartsCarryTrueHeaders) {
    const QStringList items = send(QString(153 * 9 + 1, u'B'));
    ASSERT_EQ(items.size(), 10);
    for (qsizetype k = 0; k < items.size(); ++k) {
        // In a 7-bit part the six header octets stand unshifted at the start of the user data.
        EXPECT_EQ(parse(items[k]).ud.left(12), QStringLiteral("05000302%1%2")
                                                   .arg(10, 2, 16, QChar(u'0'))
                                                   .arg(k + 1, 2, 16, QChar(u'0'))
                                                   .toUpper());
    }
    // This is the second long message of the same coder, hence reference 03 below; 67 * 12 units
    // fill exactly twelve parts, 0C in hex.
    const QStringList ucs2 = send(Zh.repeated(67 * 12));
    ASSERT_EQ(ucs2.size(), 12);
    EXPECT_EQ(parse(ucs2[11]).ud.left(12), "050003030C0C");
}

TEST_F(Encoder, AtMost255Parts) {
    // Total and part number take one octet each in the header, which caps a message at 255 parts.
    // One character more gives an empty list, not a shortened message.
    EXPECT_EQ(send(QString(153 * 255, u'A')).size(), 255);
    EXPECT_TRUE(send(QString(153 * 255 + 1, u'A')).isEmpty());
    EXPECT_TRUE(send(Zh.repeated(67 * 255 + 1)).isEmpty());
    // A refused text takes no reference: the next long message gets the next one.
    EXPECT_EQ(parse(send(QString(200, u'A')).value(0)).ud.mid(6, 2), "03");
}

TEST_F(Encoder, GsmAlphabetOnTheWayOut) {
    QString text = QStringLiteral("@_$€");
    // The leading 05 counts septets: three single codes plus two for the euro sign. The argument
    // must be a variable, as TextToPDU may alter it.
    EXPECT_EQ(coder.TextToPDU(text, "00", false), "058088605306");
    // Hi€: the euro sign takes an escape and its code.
    EXPECT_EQ(parse(send(QStringLiteral("Hi€")).value(0)).ud, "C8F4A60C");
    EXPECT_EQ(parse(send(QStringLiteral("Hi€")).value(0)).udl, 4);
}

struct DcsCase {
    const char* name;
    QString text;
    QString dcs;
    QString ud;
};

void PrintTo(const DcsCase& c, std::ostream* os) {
    *os << c.name;
}

// One character outside the GSM alphabet switches the whole text to UCS2, so even the Latin
// letters of "Hi Ё" are sent as four hex digits each.
class Alphabet : public Encoder, public ::testing::WithParamInterface<DcsCase> {};

TEST_P(Alphabet, ChosenFromTheCharacters) {
    const Item it = parse(send(GetParam().text).value(0));
    EXPECT_EQ(it.dcs, GetParam().dcs);
    EXPECT_EQ(it.ud, GetParam().ud);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Alphabet,
    ::testing::Values(
        DcsCase{"Latin", "Hi", "00", "C834"},
        DcsCase{"AccentedInGsm", QStringLiteral("é"), "00", "05"},
        DcsCase{"Cyrillic", QStringLiteral("Да"), "08", "04140430"},
        DcsCase{"YoAloneIsUcs2AndSentAsIs", QStringLiteral("Hi Ё"), "08", "0048006900200401"},
        DcsCase{"RealYoAndNumero", QStringLiteral("Ёж №1"), "08", "04010436002021160031"},
        DcsCase{"EnDashIsUcs2", QStringLiteral("a–b"), "08", "006120130062"},
        DcsCase{"LineBreaksStay7Bit", "A\r\nB", "00", "C1864208"}),
    [](const auto& info) { return std::string(info.param.name); });

// PrepareSend receives the caller's own string; without transliteration it must come back
// unchanged. ToLatinTransliteratesFirst covers the case where it is rewritten.
TEST_F(Encoder, TextVariableIsLeftAsGiven) {
    QString text = QStringLiteral("Ёж №1");
    coder.PrepareSend("+79000000001", text, Centre, 170);
    EXPECT_EQ(text, QStringLiteral("Ёж №1"));
}

struct NumberCase {
    const char* name;
    QString number;
    // Length, type and swapped digits. The length counts digits and leaves out the filling F:
    // eleven digits give 0B.
    QString destination;
    QString dcs;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class Numbers : public Encoder, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Numbers, DestinationAndOverride) {
    const Item it = parse(send("Hi", GetParam().number).value(0));
    EXPECT_EQ(it.destination, GetParam().destination);
    EXPECT_EQ(it.dcs, GetParam().dcs);
}

// What follows an F in the number is a decimal value for the dcs octet: 16 gives 10, and "2 4"
// gives 24, which is 18 in hex. A value that does not fit an octet, or a missing one, leaves the
// dcs chosen from the text. An empty number is sent as the single digit 0.
INSTANTIATE_TEST_SUITE_P(
    Destinations, Numbers,
    ::testing::Values(
        NumberCase{"International", "+79000000001", "0B919700000000F1", "00"},
        NumberCase{"NationalEightBecomesSeven", "89000000001", "0B919700000000F1", "00"},
        NumberCase{"EightAfterPlus", "+89000000001", "0B919700000000F1", "00"},
        NumberCase{"SeparatorsLikeBlanks", "8 900 000-00-01", "0B919700000000F1", "00"},
        NumberCase{"BracketsAndDots", "+7 (900) 000.00.01", "0B919700000000F1", "00"},
        NumberCase{"ReadingStopsAtOtherCharacters", "+7900/0000001", "04919700", "00"},
        NumberCase{"LeadingZerosDropped", "0079000000001", "0B919700000000F1", "00"},
        NumberCase{"EmptyIsZero", "", "0191F0", "00"},
        NumberCase{"OverrideAfterF", "+79000000001F16", "0B919700000000F1", "10"},
        NumberCase{"OverrideLowercase", "+79000000001f 2 4", "0B919700000000F1", "18"},
        NumberCase{"OverrideOutOfRangeIgnored", "+79000000001F300", "0B919700000000F1", "00"},
        NumberCase{"OverrideNegativeIgnored", "+79000000001F-1", "0B919700000000F1", "00"},
        NumberCase{"FInLastPlace", "+79000000001F", "0B919700000000F1", "00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty digits is the most accepted, for the destination and the service centre alike; one more
// gives an empty list.
TEST_F(Encoder, NumbersLongerThanAnAddressFieldAreRefused) {
    QString text = QStringLiteral("Hi");
    EXPECT_EQ(coder.PrepareSend(QString(20, u'1'), text, Centre, 170).size(), 1);
    EXPECT_TRUE(coder.PrepareSend(QString(21, u'1'), text, Centre, 170).isEmpty());
    EXPECT_TRUE(coder.PrepareSend("1", text, QString(21, u'1'), 170).isEmpty());
}

// The override replaces only the dcs octet. The user data stays in UCS2 although 00 now announces
// 7-bit text.
TEST_F(Encoder, OverrideKeepsTheAlphabetChosenFromTheText) {
    const Item it = parse(send(QStringLiteral("Да"), "+79000000001F0").value(0));
    EXPECT_EQ(it.dcs, "00");
    EXPECT_EQ(it.ud, "04140430");
}

// Unlike a destination, the service centre keeps its leading 8, and its length octet counts octets
// with the type included: an empty centre gives 02 91 F0. Validity is clamped to one octet, so 400
// becomes FF and -5 becomes 00.
TEST_F(Encoder, ServiceCentreAndValidity) {
    QString text = QStringLiteral("Hi");
    EXPECT_EQ(coder.PrepareSend("+79000000001", text, "8 (900) 000-00-00", 400).value(0),
              "07919800000000F011000B919700000000F10000FF02C834-16");
    EXPECT_EQ(coder.PrepareSend("+79000000001", text, "", 0).value(0),
              "0291F011000B919700000000F100000002C834-16");
    EXPECT_EQ(parse(coder.PrepareSend("+79000000001", text, Centre, -5).value(0)).vp, "00");
}

// With toLatin set, the alphabet is chosen after transliteration, so Cyrillic text goes out as
// 7-bit, and the caller's string receives the Latin text. Below, 54 * 3 = 162 septets exceed 160
// and need two parts.
TEST_F(Encoder, ToLatinTransliteratesFirst) {
    CoderSettings settings;
    settings.toLatin = true;
    coder.setSettings(settings);
    QString text = QStringLiteral("Да");
    const Item it = parse(coder.PrepareSend("+79000000001", text, Centre, 170).value(0));
    EXPECT_EQ(it.dcs, "00");
    EXPECT_EQ(it.ud, "C430");
    EXPECT_EQ(text, "Da");
    // Щ gives three letters: the limit counts the text after transliteration.
    EXPECT_EQ(send(QStringLiteral("Щ").repeated(54)).size(), 2);
}

// The reference of long messages: LongID + 1 first, then counting, 255 followed by 1.
struct RefCase {
    const char* name;
    const char* longId; // nullptr: no key
    // The size of this list also sets how many long messages the test sends.
    QStringList references;
};

void PrintTo(const RefCase& c, std::ostream* os) {
    *os << c.name;
}

class LongRef : public Encoder, public ::testing::WithParamInterface<RefCase> {};

TEST_P(LongRef, References) {
    // A null longId leaves setSettings uncalled, so the coder's own default is tested.
    if (GetParam().longId) {
        CoderSettings settings;
        settings.longId = QString::fromLatin1(GetParam().longId);
        coder.setSettings(settings);
    }
    QStringList references;
    for (qsizetype i = 0; i < GetParam().references.size(); ++i) {
        send("Hi"); // single messages take no reference
        references.append(parse(send(QString(200, u'A')).value(0)).ud.mid(6, 2));
    }
    EXPECT_EQ(references, GetParam().references);
}

// Text that is not a number from 0 to 255 counts as 0, so the first reference is 01. The counter
// skips 0 when it wraps: FF is followed by 01.
INSTANTIATE_TEST_SUITE_P(Settings, LongRef,
                         ::testing::Values(RefCase{"Default", nullptr, {"02", "03", "04"}},
                                           RefCase{"Wraps", "254", {"FF", "01", "02"}},
                                           RefCase{"From255", "255", {"01", "02"}},
                                           RefCase{"Zero", "0", {"01", "02"}},
                                           RefCase{"NotANumber", "abc", {"01"}},
                                           RefCase{"Negative", "-7", {"01"}},
                                           RefCase{"TooLarge", "300", {"01"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counter belongs to the object: the first coder has already used 02, yet the second one
// starts at 02 as well.
TEST_F(Encoder, NewObjectStartsAgainFromLongId) {
    send(QString(200, u'A'));
    SMScoder other;
    QString text(200, u'A');
    EXPECT_EQ(parse(other.PrepareSend("1", text, Centre, 170).value(0)).ud.mid(6, 2), "02");
}

struct UserDataCase {
    const char* name;
    QString message;
    QString language;
    bool header;
    // Two hex digits of length, then the user data. An empty result means the text was refused,
    // while an empty text gives "00".
    QString result;
};

void PrintTo(const UserDataCase& c, std::ostream* os) {
    *os << c.name;
}

class TextToPdu : public Encoder, public ::testing::WithParamInterface<UserDataCase> {};

TEST_P(TextToPdu, UserData) {
    // TextToPDU needs a modifiable string, and the test parameter is const.
    QString message = GetParam().message;
    EXPECT_EQ(coder.TextToPDU(message, GetParam().language, GetParam().header), GetParam().result);
}

// Each character's code is a septet value, not a letter to look up. The six octets are cut into
// 7-bit pieces from the lowest bit: for header(7, 3, 5) the last four are 56, 48, 32 and 1, the
// part number 5 being split into its low two bits and the rest.
QString header(int reference, int parts, int part) {
    // The septets of 05 00 03 r t k and one fill bit, for r, t, k below 8.
    const char16_t septets[7] = {5,
                                 0,
                                 12,
                                 char16_t(8 * (reference % 16)),
                                 char16_t(reference / 16 + 16 * parts),
                                 char16_t(part < 4 ? 32 * part : 32 * (part - 4)),
                                 char16_t(part < 4 ? 0 : 1)};
    // The size is passed because a zero septet would otherwise end the string.
    return QString::fromUtf16(septets, 7);
}

// Eight septets pack into exactly seven octets. With a header, the length is 7 + 2 = 9 septets in
// 7-bit, but 6 + 2 = 8 octets in UCS2, where the header is followed by one more character, here
// "&", that is not sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToPdu,
    ::testing::Values(UserDataCase{"Empty7Bit", "", "00", false, "00"},
                      UserDataCase{"EmptyUcs2", "", "08", false, "00"},
                      UserDataCase{"HelloHello", "hellohello", "00", false, "0AE8329BFD4697D9EC37"},
                      UserDataCase{"EightDigitsInSevenOctets", "12345678", "00", false,
                                   "0831D98C56B3DD70"},
                      UserDataCase{"Longest7Bit", QString(8, u'A').repeated(20), "00", false,
                                   "A0" + QString("C16030180C0683").repeated(20)},
                      UserDataCase{"Ucs2BelowCode16", "A\r\nB", "08", false, "080041000D000A0042"},
                      UserDataCase{"TooLong7Bit", QString(161, u'A'), "00", false, ""},
                      UserDataCase{"TooLongWithExtension", Euro.repeated(81), "00", false, ""},
                      UserDataCase{"TooLongUcs2", Zh.repeated(71), "08", false, ""},
                      UserDataCase{"HeaderIn7Bit", header(2, 2, 2) + "AA", "00", true,
                                   "09050003020202"
                                   "8241"},
                      UserDataCase{"HeaderInUcs2", header(7, 3, 5) + "&" + QStringLiteral("Ж"),
                                   "08", true, "080500030703050416"}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight characters go, the seven header septets and the "&" after them, so the caller is left with
// the text alone.
TEST_F(Encoder, Ucs2PartLosesItsHeaderCharactersInPlace) {
    QString message = header(1, 2, 1) + "&" + QStringLiteral("Да");
    coder.TextToPDU(message, "08", true);
    EXPECT_EQ(message, QStringLiteral("Да"));
}

} // namespace
