/*
 * Encodes texts and decodes them again, so that SMScoder's decoder is checked against two
 * encoders: its own PrepareSend() for messages to send and DeliverBuilder for received ones. Each
 * text of the table passes through both parameterised tests, and decodeAll() joins the parts in
 * list order for comparison with the input. A round trip cannot show an error made alike on both
 * sides, so the last two tests compare DeliverBuilder's output with fixed octets.
 */
#include "sms/DeliverBuilder.h"
#include "sms/SMScoder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char* name;
    QString text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

QString spread() {
    QString all;
    for (char16_t c = 0x20; c < 0x7F; ++c) {
        all.append(QChar(c));
    }
    return all + QStringLiteral("\n\r@£¥èéùìòÇØøÅåΔΦΓΛΩΠΨΣΘΞÆæßÉ¤¡ÄÖÑÜ§¿äöñüà\f^{}\\[~]|€");
}

// Several texts sit on packing edges. The GSM code of @ is 0, so a final one looks like padding,
// and seven septets leave exactly seven spare bits in seven octets. LongExtension needs two
// septets per character and LongSurrogates two UTF-16 units, while a part holds 153 septets or 67
// units, both odd, so a pair would fall across a part boundary. ManyParts gives nine full parts
// and a tenth of 5 characters.
const TextCase Texts[] = {
    {"Short", "Hi"},
    {"FinalAt", "Hi@"},
    {"SevenCharacters", "ABCDEFG"},
    {"WholeGsmAlphabet", spread()},
    {"Russian", QStringLiteral("Голосую за пункт 3, ёлки! №5")},
    {"Mixed", QStringLiteral("Да — yes € 100")},
    {"OtherScripts", QStringLiteral("日本語 한국어 ελληνικά")},
    {"SurrogatePairs", QStringLiteral("\U0001F600\U0001F44D ok")},
    {"Long7Bit", QStringLiteral("The quick brown fox {jumps} over the lazy dog. ").repeated(12)},
    {"LongExtension", QStringLiteral("[€]").repeated(90)},
    {"LongUcs2", QStringLiteral("Съешь же ещё этих мягких французских булок. ").repeated(6)},
    {"LongSurrogates", QStringLiteral("\U0001F600").repeated(100)},
    {"ManyParts", QStringLiteral("x").repeated(153 * 9 + 5)},
};

class RoundTrip : public ::testing::TestWithParam<TextCase> {
protected:
    TempProgramFolder folder;
};

// Joins the texts of the parts, checking every part on the way.
QString decodeAll(const QStringList& hexes, DecodedSms::Kind kind, const QString& sender) {
    QString joined;
    SMScoder decoder;
    for (const QString& hex : hexes) {
        decoder.setRawSMS(hex);
        // EXPECT rather than ASSERT, because ASSERT can return only from a void function; a bad
        // part is reported and the joining goes on.
        EXPECT_EQ(decoder.LastDecoded().kind, kind);
        EXPECT_EQ(decoder.LastDecoded().sender, sender);
        joined += decoder.LastDecoded().text;
    }
    return joined;
}

TEST_P(RoundTrip, EncodeThenDecode) {
    SMScoder coder;
    QString text = GetParam().text;
    const QStringList items = coder.PrepareSend("+79001234567", text, "+79000000000", 170);
    ASSERT_FALSE(items.isEmpty());
    QStringList hexes;
    for (const QString& item : items) {
        const QString hex = item.section(u'-', 0, 0);
        // The 8 octets taken off are the centre's block: a length, a type and six octets for 11
        // digits. A centre number of another length would need another constant.
        EXPECT_EQ(item.section(u'-', 1).toInt(), hex.size() / 2 - 8);
        hexes.append(hex);
    }
    EXPECT_EQ(decodeAll(hexes, DecodedSms::Kind::Submit, "+79001234567"), GetParam().text);
}

TEST_P(RoundTrip, DeliverBuilderThenDecode) {
    // The offset is -12600 seconds, or -14 quarter hours, which tests the sign and a zone that is
    // not a whole hour.
    const QDateTime time(QDate(2024, 5, 9), QTime(23, 59, 30), Qt::OffsetFromUTC,
                         -(3 * 3600 + 1800));
    // The senders cover numbers with and without a plus and names in letters. In the last one each
    // brace takes two septets, so its 8 characters fill 10. The number starting with 8 must come
    // back unchanged.
    for (const QString& sender : {QStringLiteral("+79001234567"), QStringLiteral("89001234567"),
                                  QStringLiteral("MegaFon"), QStringLiteral("Info-{1}")}) {
        const QList<DeliverBuilder::Pdu> pdus =
            DeliverBuilder::build(sender, GetParam().text, time);
        ASSERT_FALSE(pdus.isEmpty());
        QStringList hexes;
        for (const DeliverBuilder::Pdu& pdu : pdus) {
            EXPECT_EQ(pdu.tpduLength, pdu.hex.size() / 2 - 8);
            hexes.append(pdu.hex);
            SMScoder decoder;
            decoder.setRawSMS(pdu.hex);
            EXPECT_EQ(decoder.LastDecoded().serviceCentreTime, time);
            // QDateTime's equality compares instants, so a wrong offset with a matching clock time
            // would pass the check above.
            EXPECT_EQ(decoder.LastDecoded().serviceCentreTime.offsetFromUtc(),
                      time.offsetFromUtc());
        }
        EXPECT_EQ(decodeAll(hexes, DecodedSms::Kind::Deliver, sender), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip, ::testing::ValuesIn(Texts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeliverBuilder, FieldsAsANetworkSendsThem) {
    const QDateTime time(QDate(2008, 2, 23), QTime(10, 34, 51), Qt::OffsetFromUTC, 3 * 3600);
    const QList<DeliverBuilder::Pdu> hi =
        DeliverBuilder::build("+10987654321", "Hi", time, "+12345678901");
    ASSERT_EQ(hi.size(), 1);
    EXPECT_EQ(hi[0].hex, "07912143658709F1040B910189674523F1000080203201431521"
                         "02C834");
    // The count leaves out the 8 octets of the centre: 29 octets in all, 21 here.
    EXPECT_EQ(hi[0].tpduLength, 21);
    // An empty centre becomes the single octet 00. The sender's length is counted in half octets:
    // four letters are 28 bits, so 07, and type D0 marks a name. value(0) gives an empty Pdu for
    // an empty list, so a failed build fails the comparison instead of reading out of range.
    EXPECT_EQ(DeliverBuilder::build("Bank", "Hi", time, "").value(0).hex,
              "000407D0C2B07B0D000080203201431521"
              "02C834");
    EXPECT_EQ(DeliverBuilder::build("12345", QStringLiteral("Да"), time, "").value(0).hex,
              "000405812143F50008"
              "80203201431521"
              "0404140430");
}

TEST(DeliverBuilder, LongTextsAsNumberedParts) {
    const QDateTime time = QDateTime::currentDateTime();
    // One character more than the 160 that fit a single message, so the text splits into 153 and
    // 8.
    const QList<DeliverBuilder::Pdu> parts =
        DeliverBuilder::build("+7900", QString(161, u'a'), time);
    ASSERT_EQ(parts.size(), 2);
    SMScoder decoder;
    decoder.setRawSMS(parts[0].hex);
    EXPECT_EQ(decoder.LastDecoded().text, QString(153, u'a'));
    // First octet 44: deliver with a header; the header holds one reference, 2 parts, part k.
    const QString tpdu0 = parts[0].hex.mid(parts[0].hex.size() - 2 * parts[0].tpduLength);
    // Cutting from the end by tpduLength drops the centre's block whatever its size.
    const QString tpdu1 = parts[1].hex.mid(parts[1].hex.size() - 2 * parts[1].tpduLength);
    EXPECT_EQ(tpdu0.left(2), "44");
    // First octet, address 04 91 7900, PID and DCS, time stamp, UDL.
    const int ud = 2 + 8 + 4 + 14 + 2;
    const QString header0 = tpdu0.mid(ud, 12);
    const QString header1 = tpdu1.mid(ud, 12);
    EXPECT_EQ(header0.left(6), "050003");
    // Both parts must carry the same reference, or a phone could not join them; its value is left
    // open.
    EXPECT_EQ(header0.mid(6, 2), header1.mid(6, 2));
    EXPECT_EQ(header0.right(4), "0201");
    EXPECT_EQ(header1.right(4), "0202");
    EXPECT_TRUE(DeliverBuilder::build("+7900", QString(153 * 255 + 1, u'a'), time).isEmpty());
}

} // namespace
