/*
 * Tests the functions that turn a modem's answer into values, from plain text to plain text
 * without a phone or a port. Most groups are tables: a case struct holds an input and the expected
 * result, one parameterised test runs over all its cases, and the case's name becomes part of the
 * test's name. The cases fix what comes out of damaged or missing answers too, since callers get a
 * default value there and no error.
 */
#include "files/TextValue.h"
#include "phone/AtReadings.h"
#include "tests/common/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* name;
    QString text;
    qint64 value;
};

// gtest finds this by the type's namespace and uses it when it names a failing parameter. Without
// it the struct would be printed as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class LeadingNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumber, ReadsTheNumberAtTheHead) {
    EXPECT_EQ(TextValue::leadingInteger(GetParam().text), GetParam().value);
}

// In "  12ab" the spaces are skipped, 1 and 2 are read and the letter ends the number, which gives
// 12. No digits give 0, so a text without a number looks the same as "0". A number too long for 64
// bits stops at the largest value instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingNumber,
    ::testing::Values(NumberCase{"LeadingZeros", QStringLiteral("007"), 7},
                      NumberCase{"SpacesThenDigitsThenLetters", QStringLiteral("  12ab"), 12},
                      NumberCase{"Negative", QStringLiteral("-5"), -5},
                      NumberCase{"Empty", QString(), 0},
                      NumberCase{"Letters", QStringLiteral("RROR"), 0},
                      NumberCase{"TooLongSaturates", QStringLiteral("99999999999999999999"),
                                 std::numeric_limits<qint64>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimSpaces, RemovesOnlySpaces) {
    EXPECT_EQ(TextValue::trimSpaces(QStringLiteral("  a b  ")), QStringLiteral("a b"));
    // A carriage return or a tab stops the trimming: the outer spaces go, while the space behind
    // the \r stays, as it is no longer at the edge.
    EXPECT_EQ(TextValue::trimSpaces(QStringLiteral(" \r a\t ")), QStringLiteral("\r a\t"));
}

struct ValueAfterCase {
    const char* name;
    QString answer;
    QString prefix;
    QString value;
};

void PrintTo(const ValueAfterCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueAfter : public ::testing::TestWithParam<ValueAfterCase> {};

// The line is searched for in the upper-cased answer, the prefix is taken out of it and the rest
// is trimmed of spaces.
TEST_P(ValueAfter, TakesTheFirstLineWithThePrefix) {
    EXPECT_EQ(AtReadings::ValueAfter(GetParam().answer, GetParam().prefix), GetParam().value);
}

// The answer is upper-cased but the prefix is not, so a prefix with small letters matches nothing.
// In EveryOccurrenceRemoved both prefixes go from the one line, which leaves " 1  2" and, trimmed,
// "1  2". In the last case the lone \n does not split the text, so the X before it belongs to the
// value.
INSTANTIATE_TEST_SUITE_P(
    Answers, ValueAfter,
    ::testing::Values(
        ValueAfterCase{"EchoAndResult", QStringLiteral("AT+CPAS\r\r\n+CPAS: 3\r\n\r\nOK\r\n"),
                       QStringLiteral("+CPAS:"), QStringLiteral("3")},
        ValueAfterCase{"LowerCaseAnswerIsUpperCased", QStringLiteral("\r\n+cpas: 4\r\n"),
                       QStringLiteral("+CPAS:"), QStringLiteral("4")},
        ValueAfterCase{"LowerCasePrefixFindsNothing", QStringLiteral("\r\n+CPAS: 4\r\n"),
                       QStringLiteral("+cpas:"), QString()},
        ValueAfterCase{"FirstOfTwoLines", QStringLiteral("+CPAS: 1\r\n+CPAS: 2"),
                       QStringLiteral("+CPAS:"), QStringLiteral("1")},
        ValueAfterCase{"EveryOccurrenceRemoved", QStringLiteral("+CPAS: 1 +CPAS: 2"),
                       QStringLiteral("+CPAS:"), QStringLiteral("1  2")},
        ValueAfterCase{"NoSuchLine", QStringLiteral("\r\nERROR\r\n"), QStringLiteral("+CPAS:"),
                       QString()},
        ValueAfterCase{"LineEndsOnlyAtCrLf", QStringLiteral("X\n+CPAS: 5"),
                       QStringLiteral("+CPAS:"), QStringLiteral("X\n 5")}),
    [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
    const char* name;
    QString answer;
    // Clamped to the range of the scale, so it can be shown directly.
    qint16 level;
    // The number as the modem sent it, before the clamping.
    QString value;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

// Two empty classes over the same case type, because a test and its table of cases are joined
// through the class name.
class AntennaReading : public ::testing::TestWithParam<LevelCase> {};
class BatteryReading : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AntennaReading, GivesTheLevelAndTheNumberRead) {
    const AtReadings::Level level = AtReadings::antennaLevel(GetParam().answer);
    EXPECT_EQ(level.level, GetParam().level);
    EXPECT_EQ(level.value, GetParam().value);
}

TEST_P(BatteryReading, GivesTheLevelAndTheNumberRead) {
    const AtReadings::Level level = AtReadings::batteryLevel(GetParam().answer);
    EXPECT_EQ(level.level, GetParam().level);
    EXPECT_EQ(level.value, GetParam().value);
}

// The level comes from the first number and is held between 0 and 31: 99, which means not
// measurable, gives level 31 and value "99", and -3 gives 0 and "-3". An error, an empty answer
// and garbage all give 0 and "0", not an empty value, so they look like a measured zero.
INSTANTIATE_TEST_SUITE_P(
    Answers, AntennaReading,
    ::testing::Values(
        LevelCase{"Measured", QStringLiteral("AT+CSQ\r\r\n+CSQ: 15,99\r\n\r\nOK\r\n"), 15,
                  QStringLiteral("15")},
        LevelCase{"NotMeasurableClampsTo31", QStringLiteral("\r\n+CSQ: 99,99\r\n\r\nOK\r\n"), 31,
                  QStringLiteral("99")},
        LevelCase{"OneDigitBeforeTheComma", QStringLiteral("\r\n+CSQ: 5,0\r\n\r\nOK\r\n"), 5,
                  QStringLiteral("5")},
        LevelCase{"NegativeClampsTo0", QStringLiteral("\r\n+CSQ: -3,0\r\n"), 0,
                  QStringLiteral("-3")},
        LevelCase{"Error", QStringLiteral("AT+CSQ\r\r\nERROR\r\n"), 0, QStringLiteral("0")},
        LevelCase{"Nothing", QString(), 0, QStringLiteral("0")},
        LevelCase{"Garbage", QStringLiteral("\xAB\x12:::,,"), 0, QStringLiteral("0")}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the second number counts: "0,85" gives 85, and the first is passed over. The upper bound is
// 100, so 120 gives level 100 while the value still says "120".
INSTANTIATE_TEST_SUITE_P(
    Answers, BatteryReading,
    ::testing::Values(LevelCase{"Charge", QStringLiteral("AT+CBC\r\r\n+CBC: 0,85\r\n\r\nOK\r\n"),
                                85, QStringLiteral("85")},
                      LevelCase{"Full", QStringLiteral("\r\n+CBC: 1,100\r\n\r\nOK\r\n"), 100,
                                QStringLiteral("100")},
                      LevelCase{"AboveFullClampsTo100", QStringLiteral("\r\n+CBC: 0,120\r\n"), 100,
                                QStringLiteral("120")},
                      LevelCase{"OneDigit", QStringLiteral("\r\n+CBC: 0,5\r\n\r\nOK\r\n"), 5,
                                QStringLiteral("5")},
                      LevelCase{"Error", QStringLiteral("AT+CBC\r\r\nERROR\r\n"), 0,
                                QStringLiteral("0")},
                      LevelCase{"Nothing", QString(), 0, QStringLiteral("0")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelName, DropsEchoAndResultLinesAndKeepsTheSpacing) {
    // The answers to two commands, maker and model, joined in one text, as the function takes them
    // together.
    const QString echoOn = QStringLiteral("AT+CGMI\r\r\nQuorvel Mobile\r\n\r\nOK\r\n"
                                          "AT+CGMM\r\r\nQX-100\r\n\r\nOK\r\n");
    const QString echoOff =
        QStringLiteral("\r\nQuorvel Mobile\r\n\r\nOK\r\n\r\nQX-100\r\n\r\nOK\r\n");
    // The number of spaces differs with the echo, two here and three without it. Code that
    // compares model names must not expect a fixed spacing.
    EXPECT_EQ(AtReadings::modelName(echoOn), QStringLiteral("Quorvel Mobile  QX-100"));
    EXPECT_EQ(AtReadings::modelName(echoOff), QStringLiteral("Quorvel Mobile   QX-100"));
    // A name that holds the letters of the result or of the echo falls out with them.
    EXPECT_EQ(AtReadings::modelName(QStringLiteral("\r\nTOKYO TEL\r\n\r\nOK\r\n\r\nQX\r\n")),
              QStringLiteral("QX"));
    EXPECT_EQ(AtReadings::modelName(QString()), QString());
}

// A reference is one text: its first character tells the memory and the remainder is the index
// there.
struct ReferenceCase {
    const char* name;
    QString reference;
    qint32 storage;
    // Kept as text, but rewritten as a number without leading zeros.
    QString index;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(MessageReference, SplitsStorageAndIndex) {
    const AtReadings::MessageReference r = AtReadings::messageReference(GetParam().reference);
    EXPECT_EQ(r.storage, GetParam().storage);
    EXPECT_EQ(r.index, GetParam().index);
}

// "2007" splits into 2 and "007", which becomes "7". A missing index becomes "0", as for "1". Any
// first character but 1 gives storage 2, so "312" is index 12 on the SIM, and even an empty text
// yields 2 and "0": the result does not show that a reference was malformed.
INSTANTIATE_TEST_SUITE_P(
    References, MessageReference,
    ::testing::Values(ReferenceCase{"PhoneMemory", QStringLiteral("17"), 1, QStringLiteral("7")},
                      ReferenceCase{"SimCard", QStringLiteral("27"), 2, QStringLiteral("7")},
                      ReferenceCase{"IndexZero", QStringLiteral("10"), 1, QStringLiteral("0")},
                      ReferenceCase{"OneCharacter", QStringLiteral("1"), 1, QStringLiteral("0")},
                      ReferenceCase{"LeadingZeros", QStringLiteral("2007"), 2, QStringLiteral("7")},
                      ReferenceCase{"OtherDigitMeansSim", QStringLiteral("312"), 2,
                                    QStringLiteral("12")},
                      ReferenceCase{"Empty", QString(), 2, QStringLiteral("0")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
