/*
 * Feeds whole AT+CMGL answers, intact and damaged, to PhoneListing::read(), which must give one
 * verdict per line, and passes those lines on to PhoneListing::taken(), which must keep only the
 * entries whose PDU arrived whole. The answers are put together from an echo, entries and a
 * closing OK, so a case shows just the damage it adds. One parameterised test runs them all; a new
 * case is a new row in its table.
 */
#include "intake/PhoneListing.h"
#include "tests/common/Pdus.h"

#include <gtest/gtest.h>
#include <ostream>

using V = ListingLine::Verdict;

// Kept outside the unnamed namespace: GoogleTest finds PrintTo by argument-dependent lookup, in
// the namespace of the enum's class.
void PrintTo(V verdict, std::ostream* os) {
    *os << PhoneListing::verdictName(verdict).toStdString();
}

namespace {

// The command's own CR comes back before the CR LF, so the line must be recognised as V::Echo with
// a CR still at its end.
const QString Echo = QStringLiteral("AT+CMGL=4\r\r\n");
// The leading CR LF makes an empty line before OK, which is why an intact answer ends in two
// V::Short verdicts.
const QString Ok = QStringLiteral("\r\nOK\r\n");

// The header claims tpduLength, which read() holds against the hex: entry(3, Pdus::Da) starts with
// "+CMGL: 3,1,,23".
QString entry(int index, const Pdus::Pdu& pdu) {
    return QStringLiteral("+CMGL: %1,1,,%2\r\n%3\r\n").arg(index).arg(pdu.tpduLength).arg(pdu.hex);
}

struct Taken {
    int index;
    QString pdu;
    // EXPECT_EQ on two QList<Taken> needs this; order and the letter case of the PDU count too, so
    // lowercase hex must come out unchanged.
    bool operator==(const Taken&) const = default;
};

void PrintTo(const Taken& t, std::ostream* os) {
    *os << t.index << ":" << t.pdu.toStdString();
}

struct ListingCase {
    const char* name;
    QString answer;
    QList<V> verdicts; // one per line of the listing
    QList<Taken> taken;
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadsListing : public testing::TestWithParam<ListingCase> {};

TEST_P(ReadsListing, TakesOnlyWholeUndamagedLines) {
    const ListingCase& c = GetParam();
    const QList<ListingLine> lines = PhoneListing::read(c.answer);
    QList<V> verdicts;
    for (const ListingLine& line : lines) {
        verdicts.append(line.verdict);
    }
    EXPECT_EQ(verdicts, c.verdicts);
    QList<Taken> taken;
    // Checked besides the verdicts, which would not show a whole PDU filed under the wrong index.
    for (const ListingLine& line : PhoneListing::taken(lines)) {
        taken.append({line.index, line.text});
    }
    EXPECT_EQ(taken, c.taken);
}

// The hex alone, for the expected side; entry() needs the Pdus:: originals with their lengths.
const QString Hi = Pdus::Hi.hex;
const QString Da = Pdus::Da.hex;
const QString Net = Pdus::Net.hex;

// The same PDU with two hex digits lost in the middle of the line.
const QString DaLost = Da.left(30) + Da.mid(32);
// One digit short of being taken: the cases expect V::Short for it and V::Taken once a 9 is added.
// The header's 11 fits the longer text: 26 digits are 13 octets, the first, 01, announces a
// service centre field of one octet, and 13 - 2 = 11.
const QString TwentyFive = QStringLiteral("0123456789ABCDEF012345678");

// A header serves the very next line only: in NoticeBetweenHeaderAndPdu the +CMTI line uses it up,
// so the PDU after it gets V::NoHeader. A PDU without its line feed is V::NoLineEnd even with all
// its digits, whereas a cut header is still V::Header. Whole entries above the echo are V::Stale,
// yet an answer with no echo is read as usual. The comma inside the quoted name of
// LongHeaderWithName must not shift the length. In BareLineEnds three line feeds give three lines
// and the lone CR after them gives none.
INSTANTIATE_TEST_SUITE_P(
    PhoneListing, ReadsListing,
    testing::Values(
        ListingCase{"TwoEntries",
                    Echo + entry(1, Pdus::Hi) + entry(3, Pdus::Da) + Ok,
                    {V::Echo, V::Header, V::Taken, V::Header, V::Taken, V::Short, V::Short},
                    {{1, Hi}, {3, Da}}},
        ListingCase{"WithoutEcho",
                    entry(2, Pdus::Net) + Ok,
                    {V::Header, V::Taken, V::Short, V::Short},
                    {{2, Net}}},
        ListingCase{"NoServiceCentre",
                    Echo + entry(5, Pdus::DaNoCentre) + Ok,
                    {V::Echo, V::Header, V::Taken, V::Short, V::Short},
                    {{5, Pdus::DaNoCentre.hex}}},
        ListingCase{"LowercaseHex",
                    Echo + entry(4, {Da.toLower(), Pdus::Da.tpduLength}) + Ok,
                    {V::Echo, V::Header, V::Taken, V::Short, V::Short},
                    {{4, Da.toLower()}}},
        ListingCase{"TwentyFiveCharactersIsNoPdu",
                    Echo + QStringLiteral("+CMGL: 1,1,,11\r\n") + TwentyFive +
                        QStringLiteral("\r\n") + Ok,
                    {V::Echo, V::Header, V::Short, V::Short, V::Short},
                    {}},
        ListingCase{"TwentySixCharactersIsAPdu",
                    Echo + QStringLiteral("+CMGL: 1,1,,11\r\n") + TwentyFive +
                        QStringLiteral("9\r\n") + Ok,
                    {V::Echo, V::Header, V::Taken, V::Short, V::Short},
                    {{1, TwentyFive + u'9'}}},
        ListingCase{"CutInsideTheLastPdu",
                    Echo + entry(1, Pdus::Hi) + QStringLiteral("+CMGL: 2,1,,23\r\n") + Da.left(40),
                    {V::Echo, V::Header, V::Taken, V::Header, V::NoLineEnd},
                    {{1, Hi}}},
        ListingCase{"CutRightBeforeTheLineEnd",
                    Echo + QStringLiteral("+CMGL: 2,1,,23\r\n") + Da + u'\r',
                    {V::Echo, V::Header, V::NoLineEnd},
                    {}},
        ListingCase{"CutAfterAHeader",
                    Echo + entry(1, Pdus::Hi) + QStringLiteral("+CMGL: 2,1"),
                    {V::Echo, V::Header, V::Taken, V::Header},
                    {{1, Hi}}},
        ListingCase{"CharactersLost",
                    Echo + QStringLiteral("+CMGL: 2,1,,23\r\n") + DaLost + QStringLiteral("\r\n") +
                        entry(3, Pdus::Net) + Ok,
                    {V::Echo, V::Header, V::WrongLength, V::Header, V::Taken, V::Short, V::Short},
                    {{3, Net}}},
        ListingCase{"CharactersAdded",
                    Echo + QStringLiteral("+CMGL: 2,1,,23\r\n") + Da + QStringLiteral("00\r\n") +
                        Ok,
                    {V::Echo, V::Header, V::WrongLength, V::Short, V::Short},
                    {}},
        ListingCase{"HeaderLengthLost",
                    Echo + QStringLiteral("+CMGL: 2,1,,\r\n") + Da + QStringLiteral("\r\n") +
                        QStringLiteral("+CMGL: 3\r\n") + Net + QStringLiteral("\r\n") + Ok,
                    {V::Echo, V::Header, V::NoLength, V::Header, V::NoLength, V::Short, V::Short},
                    {}},
        ListingCase{"PduWithoutHeader",
                    Echo + Da + QStringLiteral("\r\n") + entry(1, Pdus::Hi) + Ok + Net +
                        QStringLiteral("\r\n"),
                    {V::Echo, V::NoHeader, V::Header, V::Taken, V::Short, V::Short, V::NoHeader},
                    {{1, Hi}}},
        ListingCase{"NoticeBetweenHeaderAndPdu",
                    Echo + QStringLiteral("+CMGL: 2,1,,23\r\n+CMTI: \"SM\",5\r\n") + Da +
                        QStringLiteral("\r\n") + Ok,
                    {V::Echo, V::Header, V::Short, V::NoHeader, V::Short, V::Short},
                    {}},
        ListingCase{"HeaderWithoutIndex",
                    Echo + QStringLiteral("+CMGL: ,1,,23\r\n") + Da + QStringLiteral("\r\n") +
                        QStringLiteral("+CMGL: x3,1,,25\r\n") + Net + QStringLiteral("\r\n") + Ok,
                    {V::Echo, V::Header, V::NoIndex, V::Header, V::NoIndex, V::Short, V::Short},
                    {}},
        ListingCase{"HeaderWithoutSpace",
                    Echo + QStringLiteral("+CMGL:4,1,,23\r\n") + Da + QStringLiteral("\r\n") + Ok,
                    {V::Echo, V::Header, V::Taken, V::Short, V::Short},
                    {{4, Da}}},
        ListingCase{"LongHeaderWithName",
                    Echo + QStringLiteral("+CMGL: 5,1,\"Иванов, Пётр Сергеевич\",23\r\n") + Da +
                        QStringLiteral("\r\n") + Ok,
                    {V::Echo, V::Header, V::Taken, V::Short, V::Short},
                    {{5, Da}}},
        ListingCase{"GarbageUnderAHeader",
                    Echo + QStringLiteral("+CMGL: 2,1,,23\r\n") + QString(62, u'\x7f') +
                        QStringLiteral("\r\n") + QStringLiteral("+CMGL: 3,1,,23\r\n") +
                        Da.left(60) + QStringLiteral("ZZ\r\n") + Ok,
                    {V::Echo, V::Header, V::NotHex, V::Header, V::NotHex, V::Short, V::Short},
                    {}},
        ListingCase{"TailOfAnEarlierAnswerBeforeTheEcho",
                    entry(7, Pdus::Net) + Ok + Echo + entry(1, Pdus::Hi) + Ok,
                    {V::Stale, V::Stale, V::Stale, V::Stale, V::Echo, V::Header, V::Taken, V::Short,
                     V::Short},
                    {{1, Hi}}},
        ListingCase{"Error", Echo + QStringLiteral("ERROR\r\n"), {V::Echo, V::Short}, {}},
        ListingCase{"Nothing", QString(), {}, {}},
        ListingCase{
            "BareLineEnds", QStringLiteral("\r\n\r\n\n\r"), {V::Short, V::Short, V::Short}, {}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

} // namespace
