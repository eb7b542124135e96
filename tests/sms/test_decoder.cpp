/*
 * Feeds SMS PDUs in hex to the decoder and checks the text, sender, times and long-message place
 * that come out. Most tests go through SMScoder, where setRawSMS() decodes and LastDecoded() and
 * PlainSMS() show the result as fields and as one tab-separated line; the part tests call
 * PduDecoder::decode() directly. Many PDUs are put together from a few shared pieces, so that a
 * case differs from the worked example in the field it is about. Valid input must leave the error
 * empty; damaged input must fill it and give no text.
 */
#include "sms/DeliverBuilder.h"
#include "sms/PduDecoder.h"
#include "sms/SMScoder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>

namespace {

// A deliver whose first octet says it has a user-data header, in UCS2.
DecodedSms PduPartDecode(const QString& ud);

// Pieces of the deliver PDU of the worked example, to vary one field at a time.
const QString Sca = QStringLiteral("07912143658709F1");
// 0B is 11 digits, 91 an international number, then the digits with each pair swapped: 01 89 67 45
// 23 F1 reads 10 98 76 54 32 1, the F filling the odd place.
const QString Sender = QStringLiteral("0B910189674523F1");
// Pairs are swapped here too: 08 02 23, 10 34 51 and a zone of 12 quarter hours, that is
// 2008-02-23 10:34:51 at +03:00.
const QString Scts = QStringLiteral("80203201431521");

// Joins the fields in PDU order; the 00 between sender and dcs is the protocol identifier. ud
// begins with its own length, which the caller must get right: septets for seven-bit text, octets
// otherwise, the header included. In first, 04 is a deliver without a header and 44 adds the
// header bit.
QString deliver(const QString& ud, const QString& dcs = QStringLiteral("00"),
                const QString& first = QStringLiteral("04"), const QString& sender = Sender,
                const QString& sca = Sca) {
    return sca + first + sender + QStringLiteral("00") + dcs + Scts + ud;
}

// The name also becomes part of the test's name, so it must be unique in its table and have no
// spaces or punctuation.
struct DecodeCase {
    const char* name;
    QString pdu;
    QString sender;
    QString text;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the struct;
// without it a failure prints the raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Decodes : public ::testing::TestWithParam<DecodeCase> {
protected:
    TempProgramFolder folder;
};

TEST_P(Decodes, SenderAndText) {
    const DecodeCase& c = GetParam();
    SMScoder coder;
    coder.setRawSMS(c.pdu);
    EXPECT_EQ(coder.LastDecoded().error, QString());
    EXPECT_EQ(coder.LastDecoded().sender, c.sender);
    EXPECT_EQ(coder.LastDecoded().text, c.text);
    // The line is time, sender, text. The count is an ASSERT because the next lines index into the
    // list.
    const QStringList fields = coder.PlainSMS().split(u'\t');
    ASSERT_EQ(fields.size(), 3) << coder.PlainSMS().toStdString();
    EXPECT_EQ(fields[1], c.sender);
    EXPECT_EQ(fields[2], c.text);
}

const QString Intl = QStringLiteral("+10987654321");

// 02C834 is two septets packed low bits first: C8 gives 48 (H) and one bit over, which joins 34 to
// make 69 (i). After a header the text starts at the next septet boundary: in 090500030702019069
// six header octets take 48 bits, so one fill bit follows and the text begins at bit 49, leaving
// two of the nine septets. In a submit the number given as sender is the recipient's, and the
// validity before the text takes no octet, one or seven, as the first octet says.
INSTANTIATE_TEST_SUITE_P(
    Texts, Decodes,
    ::testing::Values(
        DecodeCase{"WorkedExample7Bit", deliver("02C834"), Intl, "Hi"},
        DecodeCase{"WorkedExampleUcs2", deliver("0C041F04400438043204350442", "08"), Intl,
                   QStringLiteral("Привет")},
        DecodeCase{"SpacesIgnored",
                   "07 91 2143658709F1 04 0B 91 0189674523F1 00 00 80203201431521 02 C834", Intl,
                   "Hi"},
        DecodeCase{"LowercaseHex", deliver("02c834").toLower(), Intl, "Hi"},
        DecodeCase{"FinalAtKept", deliver("03C83400"), Intl, "Hi@"},
        DecodeCase{"SevenCharactersNoFill", deliver("0741E19058341E01"), Intl, "ABCDEFG"},
        DecodeCase{"ExtensionTable", deliver("149BF286B7F16D509BD4A6B7A16C5E1BE04601"), Intl,
                   QStringLiteral("€[]{}~^\\|\f")},
        DecodeCase{"EscapeBeforeUnknownCode", deliver("039BA018"), Intl, "Ab"},
        DecodeCase{"DefaultTableSpecials", deliver("03808800"), Intl, "@_$"},
        DecodeCase{"UserDataBeyondLengthIgnored", deliver("02C834FFFF"), Intl, "Hi"},
        DecodeCase{"EightBitIsWindows1251", deliver("02C4E0", "04"), Intl, QStringLiteral("Да")},
        DecodeCase{"Class0SevenBitF0", deliver("02C834", "F0"), Intl, "Hi"},
        DecodeCase{"Class1EightBitF5", deliver("024869", "F5"), Intl, "Hi"},
        DecodeCase{"Ucs2WithClass18", deliver("0400480069", "18"), Intl, "Hi"},
        DecodeCase{"Ucs2MessageWaitingE8", deliver("0400480069", "E8"), Intl, "Hi"},
        DecodeCase{"ReservedGroupReadsAsDefault", deliver("02C834", "80"), Intl, "Hi"},
        DecodeCase{"Ucs2BeyondCyrillicRow", deliver("1004010451042100A420AC0416D83DDE00", "08"),
                   Intl, QStringLiteral("Ёё\u0421¤€Ж\U0001F600")},
        DecodeCase{"HeaderEightBitReference7Bit", deliver("090500030702019069", "00", "44"), Intl,
                   "Hi"},
        DecodeCase{"HeaderSixteenBitReference7Bit", deliver("0A06080412340201C834", "00", "40"),
                   Intl, "Hi"},
        DecodeCase{"HeaderTwoElements7Bit", deliver("0D0800030702010A0100009906", "00", "44"), Intl,
                   "Hi"},
        DecodeCase{"HeaderUcs2", deliver("0A05000307020100480069", "08", "44"), Intl, "Hi"},
        DecodeCase{"HeaderEightBit",
                   deliver("0906080412340201"
                           "4869",
                           "04", "44"),
                   Intl, "Hi"},
        DecodeCase{"NoServiceCentre", deliver("02C834", "00", "04", Sender, "00"), Intl, "Hi"},
        DecodeCase{"ServiceCentreOfOtherLength",
                   deliver("02C834", "00", "04", Sender, "0891214365870921F3"), Intl, "Hi"},
        DecodeCase{"NationalTypeWithoutPlus", deliver("02C834", "00", "04", "0B819810325476F9"),
                   "89012345679", "Hi"},
        DecodeCase{"UnknownTypeDigits",
                   deliver("02C834", "00", "04",
                           "0481"
                           "1032"),
                   "0123", "Hi"},
        DecodeCase{"AbbreviatedTypeA1", deliver("02C834", "00", "04", "04A11032"), "0123", "Hi"},
        DecodeCase{"AlphanumericSender", deliver("02C834", "00", "04", "07D0C2B07B0D"), "Bank",
                   "Hi"},
        DecodeCase{"AlphanumericSenderWithExtension", deliver("02C834", "00", "04", "04D09B32"),
                   QStringLiteral("€"), "Hi"},
        DecodeCase{"SixteenDigitSender", deliver("02C834", "00", "04", "10911032547698103254"),
                   "+0123456789012345", "Hi"},
        DecodeCase{"TwentyDigitSender", deliver("02C834", "00", "04", "149110325476981032547698"),
                   "+01234567890123456789", "Hi"},
        DecodeCase{"StarAndHashInNumber", deliver("02C834", "00", "04", "04811A2B"), "*1#2", "Hi"},
        DecodeCase{"DeliverWithReplyPathAndReportBits", deliver("02C834", "00", "A4"), Intl, "Hi"},
        DecodeCase{"OwnSubmit", "07919700000000F011000B919700000000F10000AA02C834", "+79000000001",
                   "Hi"},
        DecodeCase{"OwnSubmitUcs2", "07919700000000F011000B919700000000F10008AA0404140430",
                   "+79000000001", QStringLiteral("Да")},
        DecodeCase{"OwnSubmitLastPartWithReport",
                   "07919700000000F071000B919700000000F10000AA18050003020202"
                   "82C16030180C0683C16030180C0683",
                   "+79000000001", QString(17, u'A')},
        DecodeCase{"SubmitWithoutValidity", "0001000B919700000000F1000002C834", "+79000000001",
                   "Hi"},
        DecodeCase{"SubmitAbsoluteValidity",
                   "0019000B919700000000F1000080203201431521"
                   "02C834",
                   "+79000000001", "Hi"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty value leaves the last message as it was. Spaces alone are not empty in this sense: the
// Damaged table expects an error for them.
TEST(Decoder, EmptyValueChangesNothing) {
    SMScoder coder;
    coder.setRawSMS(deliver("02C834"));
    const QString plain = coder.PlainSMS();
    coder.setRawSMS(QString());
    EXPECT_EQ(coder.RawSMS(), deliver("02C834"));
    EXPECT_EQ(coder.PlainSMS(), plain);
}

TEST(Decoder, TimeIsTheServiceCentreStampInLocalTime) {
    SMScoder coder;
    coder.setRawSMS(deliver("02C834"));
    const QDateTime stamp(QDate(2008, 2, 23), QTime(10, 34, 51), Qt::OffsetFromUTC, 3 * 3600);
    EXPECT_EQ(coder.LastDecoded().serviceCentreTime, stamp);
    // QDateTime compares instants, so the equality above would hold for the same moment in another
    // zone; the offset needs its own check.
    EXPECT_EQ(coder.LastDecoded().serviceCentreTime.offsetFromUtc(), 3 * 3600);
    EXPECT_EQ(coder.PlainSMS().section(u'\t', 0, 0),
              stamp.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

// The zone octet is 29 instead of 21: the 8 added to its second digit is the minus sign, and the
// 12 quarter hours stay, so the offset is -3 hours.
TEST(Decoder, NegativeZoneOffset) {
    SMScoder coder;
    coder.setRawSMS(Sca + "040B910189674523F10000" + "80203201431529" + "02C834");
    EXPECT_EQ(coder.LastDecoded().serviceCentreTime.offsetFromUtc(), -3 * 3600);
}

TEST(Decoder, UnreadableStampFallsBackToTheClock) {
    SMScoder coder;
    // Month 31 cannot be read.
    coder.setRawSMS(Sca + "040B910189674523F10000" + "80133201431521" + "02C834");
    EXPECT_FALSE(coder.LastDecoded().serviceCentreTime.isValid());
    const QDateTime shown = QDateTime::fromString(coder.PlainSMS().section(u'\t', 0, 0),
                                                  QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    ASSERT_TRUE(shown.isValid());
    EXPECT_LT(qAbs(shown.secsTo(QDateTime::currentDateTime())), 24 * 3600);
    EXPECT_EQ(coder.LastDecoded().text, "Hi");
}

TEST(Decoder, FillingCarriageReturnIsKeptAsSent) {
    SMScoder coder;
    // Seven characters and a carriage return in the spare septet, counted by the length.
    coder.setRawSMS(deliver("0841E19058341E1B"));
    // The last octet is 1B: its low bit completes the G and the other seven are 0D, the carriage
    // return. Length 08 makes them text; with length 07 they would be mere fill.
    EXPECT_EQ(coder.LastDecoded().text, "ABCDEFG\r");
}

// The header says part 1 of 2, yet the text is there at once: the coder does not wait for the
// other part. Length 0A is six header octets and four of text.
TEST(Decoder, PartsAreMessagesOfTheirOwn) {
    SMScoder coder;
    coder.setRawSMS(deliver("0A0500030702010048"
                            "0069",
                            "08", "44"));
    EXPECT_EQ(coder.LastDecoded().text, "Hi");
    EXPECT_EQ(coder.LastDecoded().kind, DecodedSms::Kind::Deliver);
}

// Status reports: the recipient of the report is the sender, the line has the status word of
// the status's class.
struct ReportCase {
    const char* name;
    QString first;
    QString status;
    QString word;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusReports : public ::testing::TestWithParam<ReportCase> {
protected:
    TempProgramFolder folder;
};

TEST_P(StatusReports, LineHasTheWordOfTheClass) {
    const ReportCase& c = GetParam();
    SMScoder coder;
    // 3B is the message reference. Two stamps follow the number, the service centre's 10:34:51 and
    // the outcome's 10:35:51; the text shows the second, as sent and not turned into local time.
    coder.setRawSMS(Sca + c.first + "3B" + Sender + Scts + "80203201531521" + c.status);
    EXPECT_EQ(coder.LastDecoded().kind, DecodedSms::Kind::StatusReport);
    EXPECT_EQ(coder.LastDecoded().sender, Intl);
    EXPECT_EQ(coder.LastDecoded().text,
              QStringLiteral("Отчет о доставке: ") + c.word +
                  QStringLiteral(" +10987654321 Дата: 23.02.08  10:35:51"));
    EXPECT_EQ(coder.PlainSMS().section(u'\t', 1), Intl + u'\t' + coder.LastDecoded().text);
}

const QString Delivered = QStringLiteral("Доставлено");
const QString Suspended = QStringLiteral("Отложено");
const QString Deleted = QStringLiteral("Удалено");

// Both ends of each range are here: 00 to 1F is delivered, 20 to 3F suspended, 40 to 7F deleted,
// and the reserved 80 reads as deleted too. The last three rows vary the first octet: its two low
// bits, 10, make the report, and the other bits must not change the outcome.
INSTANTIATE_TEST_SUITE_P(
    Classes, StatusReports,
    ::testing::Values(ReportCase{"Received00", "06", "00", Delivered},
                      ReportCase{"Forwarded01", "06", "01", Delivered},
                      ReportCase{"Last1F", "06", "1F", Delivered},
                      ReportCase{"Congestion20", "06", "20", Suspended},
                      ReportCase{"NoResponse22", "06", "22", Suspended},
                      ReportCase{"Last3F", "06", "3F", Suspended},
                      ReportCase{"Permanent40", "06", "40", Deleted},
                      ReportCase{"Expired46", "06", "46", Deleted},
                      ReportCase{"Last7F", "06", "7F", Deleted},
                      ReportCase{"Reserved80", "06", "80", Deleted},
                      ReportCase{"FirstOctet02", "02", "00", Delivered},
                      ReportCase{"FirstOctet22Qualifier", "22", "00", Delivered},
                      ReportCase{"FirstOctet46WithHeaderBit", "46", "46", Deleted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusReport, WordsComeFromTheCodersSettings) {
    SMScoder coder;
    const QString report = Sca + "063B" + Sender + Scts + "80203201531521" + "00";
    coder.setRawSMS(report);
    EXPECT_TRUE(coder.LastDecoded().text.contains(Delivered));
    CoderSettings settings;
    settings.delivered = QStringLiteral("Delivered");
    coder.setSettings(settings);
    coder.setRawSMS(report);
    EXPECT_TRUE(
        coder.LastDecoded().text.startsWith(QStringLiteral("Отчет о доставке: Delivered +")));
}

TEST(StatusReport, TimeFieldIsTheReportsServiceCentreStamp) {
    TempProgramFolder folder;
    SMScoder coder;
    coder.setRawSMS(Sca + "063B" + Sender + Scts + "80203201531521" + "00");
    EXPECT_EQ(coder.LastDecoded().serviceCentreTime,
              QDateTime(QDate(2008, 2, 23), QTime(10, 34, 51), Qt::OffsetFromUTC, 3 * 3600));
}

// Damaged input gives an empty PlainSMS and a reason, never a crash.
struct DamagedCase {
    const char* name;
    QString pdu;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class Damaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(Damaged, GivesNoTextAndAReason) {
    SMScoder coder;
    coder.setRawSMS(GetParam().pdu);
    EXPECT_EQ(coder.PlainSMS(), QString());
    EXPECT_EQ(coder.LastDecoded().text, QString());
    EXPECT_FALSE(coder.LastDecoded().error.isEmpty());
}

// Some rows are whole PDUs and still count as damaged: a text of length zero, a header that uses
// up all seven septets (six octets are 48 bits, rounded up to 49), a compressed text and the
// reserved message type. The others break off, promise more octets than there are, or are not
// pairs of hex digits.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Damaged,
    ::testing::Values(
        DamagedCase{"OnlySpaces", "   "}, DamagedCase{"OddLength", deliver("02C834") + "0"},
        DamagedCase{"NotHex", deliver("02C8ZZ")},
        DamagedCase{"CyrillicLetters", QStringLiteral("07ФЫ")},
        DamagedCase{"ServiceCentreLengthBeyondEnd", "FF91214365"},
        DamagedCase{"AddressLengthBeyondEnd", Sca + "04FF91"},
        DamagedCase{"UserDataLengthBeyondData", deliver("FFC834")},
        DamagedCase{"Ucs2LengthBeyondData", deliver("0C041F0440", "08")},
        DamagedCase{"HeaderLongerThanUserData", deliver("02FF34", "00", "44")},
        DamagedCase{"Ucs2HeaderLongerThanUserData", deliver("0406000000", "08", "44")},
        DamagedCase{"EmptyText", deliver("00")},
        DamagedCase{"HeaderOnly", deliver("0705000307020100", "00", "44")},
        DamagedCase{"ReservedMessageType", deliver("02C834", "00", "07")},
        DamagedCase{"CompressedText", deliver("02C834", "20")},
        DamagedCase{"ReportWithoutStatus", Sca + "063B" + Sender + Scts + "80203201531521"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Damaged, EveryTruncationOfValidPdusIsSafe) {
    TempProgramFolder folder;
    const QStringList pdus = {
        deliver("149BF286B7F16D509BD4A6B7A16C5E1BE04601"),
        deliver("0C041F04400438043204350442", "08"),
        deliver("0D0800030702010A0100009906", "00", "44"),
        Sca + "063B" + Sender + Scts + "80203201531521" + "00",
        "07919700000000F011000B919700000000F10000AA02C834",
    };
    for (const QString& pdu : pdus) {
        // n counts hex digits, so cuts in the middle of an octet are tried too. It starts at 1
        // because an empty value would change nothing and give no error, and it stops short of the
        // whole PDU, which is valid.
        for (qsizetype n = 1; n < pdu.size(); ++n) {
            SMScoder coder;
            coder.setRawSMS(pdu.left(n));
            EXPECT_EQ(coder.PlainSMS(), QString()) << pdu.left(n).toStdString();
            EXPECT_FALSE(coder.LastDecoded().error.isEmpty());
        }
    }
}

struct PartCase {
    const char* name;
    QString ud; // TP-UDL and TP-UD, UCS2
    // Stays at its defaults where the header names no usable part.
    MessagePart part;
    QString text;
};

void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

class ConcatenatedPart : public ::testing::TestWithParam<PartCase> {};

// A concatenation element that makes no sense voids only the part: the error stays empty and the
// text after the header is still read.
TEST_P(ConcatenatedPart, IsReadFromTheUserDataHeader) {
    const DecodedSms sms = PduPartDecode(GetParam().ud);
    EXPECT_TRUE(sms.error.isEmpty()) << sms.error.toStdString();
    EXPECT_EQ(sms.text, GetParam().text);
    EXPECT_EQ(sms.longPart.referenceBits, GetParam().part.referenceBits);
    EXPECT_EQ(sms.longPart.reference, GetParam().part.reference);
    EXPECT_EQ(sms.longPart.part, GetParam().part.part);
    EXPECT_EQ(sms.longPart.count, GetParam().part.count);
}

// The PDU has the count before the part number, MessagePart after it: 00 03 2A 03 02 is an
// eight-bit reference 42, three parts, part 2, so {8, 42, 2, 3}. Element 08 has a two-octet
// reference. The part must lie between 1 and the count, and a count of 1 is no long message. In
// ElementCutShort the element claims four octets where the header has two left.
INSTANTIATE_TEST_SUITE_P(
    Decoder, ConcatenatedPart,
    ::testing::Values(
        PartCase{"EightBitReference",
                 QStringLiteral("080500032A03020414"),
                 {8, 42, 2, 3},
                 QStringLiteral("Д")},
        PartCase{"SixteenBitReference",
                 QStringLiteral("09060804123402010414"),
                 {16, 0x1234, 1, 2},
                 QStringLiteral("Д")},
        PartCase{"AfterAnotherElement",
                 QStringLiteral("0D08240101000307020204140410"),
                 {8, 7, 2, 2},
                 QStringLiteral("ДА")},
        PartCase{"PartZeroIsVoid", QStringLiteral("080500032A03000414"), {}, QStringLiteral("Д")},
        PartCase{"PartPastTheCountIsVoid",
                 QStringLiteral("080500032A02030414"),
                 {},
                 QStringLiteral("Д")},
        PartCase{"OnePartIsNoLongMessage",
                 QStringLiteral("080500032A01010414"),
                 {},
                 QStringLiteral("Д")},
        PartCase{"ElementCutShort", QStringLiteral("070400042A030414"), {}, QStringLiteral("Д")}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven-bit parts as a network delivers them, with either reference size.
TEST(Decoder, SevenBitPartsGiveTheirTextAndPlace) {
    const QStringList parts{QStringLiteral("Hello, "), QStringLiteral("world")};
    for (const int bits : {8, 16}) {
        // Reference 200 fits in one octet, so the same value serves both sizes.
        const QList<DeliverBuilder::Pdu> pdus =
            DeliverBuilder::buildParts(QStringLiteral("+79001234567"), parts,
                                       QDateTime(QDate(2024, 3, 1), QTime(10, 0)), bits, 200);
        ASSERT_EQ(pdus.size(), 2);
        // The list counts from 0 and the parts from 1, hence k + 1 below.
        for (int k = 0; k < 2; ++k) {
            const DecodedSms sms = PduDecoder::decode(pdus[k].hex);
            EXPECT_EQ(sms.text, parts[k]) << bits;
            EXPECT_TRUE(sms.longPart == (MessagePart{bits, 200, k + 1, 2})) << bits;
        }
    }
}

} // namespace

namespace {
// Unnamed namespaces in one source file are the same namespace, so this defines the function
// declared at the top. The fields are spelled out, so a change to Sca, Sender or Scts does not
// reach it. With the header bit set, ud must hold a header after its length, or the first text
// octet is taken for the header's length.
DecodedSms PduPartDecode(const QString& ud) {
    return PduDecoder::decode(
        QStringLiteral("07912143658709F1440B910189674523F1000880203201431521") + ud);
}
} // namespace
