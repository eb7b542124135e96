/*
 * Checks how replies are decided and how their texts are cut, with no phone, journal or real
 * clock. Each decision case builds a fresh ReplyPlanner, may feed it a history through noteMessage
 * and noteOutgoing, and only then asks plan about one message at a fixed moment. The helpers'
 * defaults belong together: a plain message and a plain earlier reply share number, phone and
 * kind, so a case changes just what it is about. The fitting cases cut a text, measure it with
 * partsOf, then encode and decode it again to compare what would arrive.
 */
#include "replies/ReplyPlanner.h"
#include "sms/PduDecoder.h"
#include "sms/SMScoder.h"
#include "tests/common/QtPrinters.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <QTimeZone>

namespace {

// A fixed moment with a fixed offset, so ages are exact to the second and don't depend on the
// machine's clock or time zone.
const QDateTime Now(QDate(2024, 3, 1), QTime(12, 0), QTimeZone(3 * 3600));
const QString Voter = QStringLiteral("+79001234567");
const QString Thanks = QStringLiteral("Спасибо, ваш голос учтён");

// The default identity differs from the TPDU-0 that sentBefore answers, so an earlier reply
// doesn't count as the answer to this message unless a case passes TPDU-1 there.
TakenMessage from(const QString& sender, const QString& text = QStringLiteral("да"),
                  const QString& identity = QStringLiteral("TPDU-1")) {
    TakenMessage m;
    m.takenAt = Now;
    m.source = TakenMessage::Source::Phone;
    m.origin = QStringLiteral("1");
    m.identity = identity;
    m.sender = sender;
    m.text = text;
    return m;
}

// An accepted reply the given seconds before Now: sentBefore(59) is stamped 11:59:01. Its via
// matches the origin set in from, which makes it count against the same phone's hour.
OutgoingRecord sentBefore(qint64 secondsAgo, const QString& to = Voter,
                          const QString& kind = QStringLiteral("accepted"),
                          const QString& answers = QStringLiteral("TPDU-0"),
                          const QString& via = QStringLiteral("1")) {
    OutgoingRecord o;
    o.at = Now.addSecs(-secondsAgo);
    // The id comes from the age alone, so records noted in one case need different ages to stay
    // distinct.
    o.id = QStringLiteral("r-%1").arg(secondsAgo);
    o.via = via;
    o.to = to;
    o.answers = answers;
    o.kind = kind;
    o.text = Thanks;
    return o;
}

// An empty kind stands for an outcome that earns no reply, an empty before for a planner without
// history, and NoReply::None for a reply that is given.
struct PlanCase {
    const char* name;
    TakenMessage message;
    std::optional<ReplyKind> kind;
    std::function<void(ReplyPlanner&)> before;
    NoReply expected;
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// structure.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, DecidesWhoGetsAReply) {
    const PlanCase& c = GetParam();
    ReplyPlanner planner;
    ReplySettings settings;
    // Low enough for three earlier records to fill the hour. The gap between replies of one kind
    // is left at its default, which the 59 and 60 second cases pin down.
    settings.perHour = 3;
    planner.setSettings(settings);
    // Calling an empty std::function throws, so cases without history must skip this.
    if (c.before) {
        c.before(planner);
    }
    const ReplyPlanner::Decision decision = planner.plan(c.message, c.kind, Thanks, Now);
    EXPECT_EQ(decision.why, c.expected) << NoReplyText::text(decision.why).toStdString();
    // A refusal must carry no text as well as its reason.
    EXPECT_EQ(decision.text, c.expected == NoReply::None ? Thanks : QString());
}

// Keeps a number that could be answered, so a refusal can come only from the source.
TakenMessage typedIn() {
    TakenMessage m = from(Voter);
    m.source = TakenMessage::Source::Simulated;
    return m;
}

TakenMessage viaGateway() {
    TakenMessage m = from(Voter);
    m.source = TakenMessage::Source::Gateway;
    m.origin = QStringLiteral("smsc-a");
    return m;
}

// Notes any control word, «старт» included. The identity is built from the word, so it never
// equals the TPDU-1 of the message being planned.
void stop(ReplyPlanner& p, const QString& word, const QString& sender = Voter) {
    p.noteMessage(from(sender, word, QStringLiteral("stop-") + word));
}

// Several cases sit in pairs on both sides of a limit: seven digits are answered and six are not,
// 59 seconds is too soon and 60 is not, 3599 seconds still counts in the hour and 3600 does not.
// Names become parts of test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    testing::Values(
        PlanCase{"Accepted", from(Voter), ReplyKind::Accepted, {}, NoReply::None},
        PlanCase{"NationalNumber",
                 from(QStringLiteral("89001234567")),
                 ReplyKind::NoSuchAnswer,
                 {},
                 NoReply::None},
        PlanCase{
            "SevenDigits", from(QStringLiteral("2345678")), ReplyKind::Closed, {}, NoReply::None},
        PlanCase{"FromTheGateway", viaGateway(), ReplyKind::Accepted, {}, NoReply::None},
        PlanCase{"OutcomeEarnsNone", from(Voter), std::nullopt, {}, NoReply::NoTemplate},
        PlanCase{"TypedIn", typedIn(), ReplyKind::Accepted, {}, NoReply::TypedIn},
        PlanCase{"Alphanumeric",
                 from(QStringLiteral("MegaBank")),
                 ReplyKind::Accepted,
                 {},
                 NoReply::CannotReceive},
        PlanCase{"DigitsAndLetters",
                 from(QStringLiteral("900INFO")),
                 ReplyKind::Accepted,
                 {},
                 NoReply::CannotReceive},
        PlanCase{"ShortNumber",
                 from(QStringLiteral("900")),
                 ReplyKind::Accepted,
                 {},
                 NoReply::CannotReceive},
        PlanCase{"SixDigits",
                 from(QStringLiteral("+123456")),
                 ReplyKind::Accepted,
                 {},
                 NoReply::CannotReceive},
        PlanCase{"NoSender", from(QString()), ReplyKind::Accepted, {}, NoReply::CannotReceive},
        PlanCase{"StopItself",
                 from(Voter, QStringLiteral(" стоп ")),
                 ReplyKind::NoSuchAnswer,
                 {},
                 NoReply::StopWord},
        PlanCase{"StartItself",
                 from(Voter, QStringLiteral("Start")),
                 ReplyKind::NoSuchAnswer,
                 {},
                 NoReply::StopWord},
        PlanCase{"AfterStop", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) { stop(p, QStringLiteral("STOP")); }, NoReply::Stopped},
        PlanCase{
            "AfterStopSpeltNationally", from(QStringLiteral("+79001234567")), ReplyKind::Accepted,
            [](ReplyPlanner& p) { stop(p, QStringLiteral("Стоп"), QStringLiteral("79001234567")); },
            NoReply::Stopped},
        PlanCase{"StopOfAnotherNumber", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) {
                     stop(p, QStringLiteral("СТОП"), QStringLiteral("+79009999999"));
                 },
                 NoReply::None},
        PlanCase{"StartAfterStop", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) {
                     // The order matters: the later word wins, so «старт» lifts the stop noted
                     // just before it.
                     stop(p, QStringLiteral("СТОП"));
                     stop(p, QStringLiteral("старт"));
                 },
                 NoReply::None},
        PlanCase{"StopInsideAText", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) { stop(p, QStringLiteral("стоп войне")); }, NoReply::None},
        PlanCase{"TypedStopCountsForNobody", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) {
                     // Carries the voter's own number, yet must not silence it, since anyone at
                     // the program could type it.
                     TakenMessage m = typedIn();
                     m.text = QStringLiteral("СТОП");
                     p.noteMessage(m);
                 },
                 NoReply::None},
        PlanCase{"SameKindTooSoon", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) { p.noteOutgoing(sentBefore(59)); }, NoReply::TooSoon},
        PlanCase{"SameKindLongEnoughAgo", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) { p.noteOutgoing(sentBefore(60)); }, NoReply::None},
        PlanCase{"OtherKindSoonAfter", from(Voter), ReplyKind::NoSuchAnswer,
                 [](ReplyPlanner& p) { p.noteOutgoing(sentBefore(5)); }, NoReply::None},
        PlanCase{"AlreadyAnswered", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) {
                     // An hour old, this record is outside both the one-minute gap and the hourly
                     // count, which leaves the shared identity TPDU-1 as the only ground for
                     // refusal.
                     p.noteOutgoing(sentBefore(3600, Voter, QStringLiteral("accepted"),
                                               QStringLiteral("TPDU-1")));
                 },
                 NoReply::AlreadyAnswered},
        PlanCase{"HourFull", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) {
                     // Each record goes to another number, such as +79000001800, so the voter is
                     // not refused as TooSoon and only the total of three reaches the limit.
                     for (const qint64 ago : {3599, 1800, 10}) {
                         p.noteOutgoing(sentBefore(ago, QStringLiteral("+7900000%1").arg(ago)));
                     }
                 },
                 NoReply::HourLimit},
        PlanCase{"HourFullOfAnotherPhone", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) {
                     // The same three ages, but sent via phone 2, while the message came through
                     // phone 1: each phone has its own hour.
                     for (const qint64 ago : {3599, 1800, 10}) {
                         p.noteOutgoing(sentBefore(ago, QStringLiteral("+7900000%1").arg(ago),
                                                   QStringLiteral("accepted"), QStringLiteral("x"),
                                                   QStringLiteral("2")));
                     }
                 },
                 NoReply::None},
        PlanCase{"HourMovedOn", from(Voter), ReplyKind::Accepted,
                 [](ReplyPlanner& p) {
                     // Only the record of 10 seconds ago is still inside the hour, so one of three
                     // places is taken.
                     for (const qint64 ago : {3600, 3601, 10}) {
                         p.noteOutgoing(sentBefore(ago, QStringLiteral("+7900000%1").arg(ago)));
                     }
                 },
                 NoReply::None}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    QString text;
    int maxParts;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class Fit : public testing::TestWithParam<FitCase> {};

// Numbered words joined by single spaces, with none at the end: words("да", 3) gives «да0 да1
// да2».
QString words(const QString& word, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list << word + QString::number(i);
    }
    return list.join(u' ');
}

// What is sent is whole words of the template and, when they had to be cut, an ellipsis, in no
// more parts than allowed; decoded from the PDUs it is exactly the text the journal gets.
TEST_P(Fit, CutsAtAWordToFitItsParts) {
    const FitCase& c = GetParam();
    const QString sent = ReplyPlanner::fitted(c.text, c.maxParts, {});
    const int parts = ReplyPlanner::partsOf(sent, {});
    EXPECT_GE(parts, 1);
    EXPECT_LE(parts, c.maxParts);
    // A text that already fits must come back unchanged; the checks below assume a cut, so the
    // case ends here.
    if (ReplyPlanner::partsOf(c.text, {}) <= c.maxParts) {
        EXPECT_EQ(sent, c.text);
        return;
    }
    // «…» is not in the GSM 7-bit alphabet and would turn a whole Latin message into UCS-2 with
    // far shorter parts, so three dots are accepted as an ending too.
    const QString ellipsis = sent.endsWith(u'…') ? QStringLiteral("…") : QStringLiteral("...");
    ASSERT_TRUE(sent.endsWith(ellipsis)) << sent.toStdString();
    const QString kept = sent.chopped(ellipsis.size());
    EXPECT_TRUE(c.text.startsWith(kept));
    // The index stays inside the text: had everything been kept, adding an ellipsis to a text that
    // is already too long could not have made it fit.
    EXPECT_TRUE(c.text[kept.size()].isSpace()) << "cut inside a word";
    // Not one more word would fit.
    const qsizetype next = c.text.indexOf(u' ', kept.size() + 1);
    // The search starts past the space at the cut, so next is the end of the following word. It is
    // -1 when that word is the last one, and then there is nothing to measure this way.
    if (next > 0) {
        EXPECT_GT(ReplyPlanner::partsOf(c.text.first(next) + ellipsis, {}), c.maxParts);
    }

    SMScoder coder;
    QString text = sent;
    QString joined;
    // The PDU is what stands before the first dash of each item. Pieces are joined as they come,
    // so this also requires the parts to be in order.
    for (const QString& item : coder.PrepareSend(Voter, text, QString(), 167)) {
        const DecodedSms decoded = PduDecoder::decode(item.section(u'-', 0, 0));
        joined += decoded.text;
    }
    EXPECT_EQ(joined, sent);
}

// The 18 words of TwoPartsStayWhole make 60 + 56 letters and digits plus 17 spaces, 133
// characters, just under the 134 that two UCS-2 parts hold. The cut cases are well over their
// room: «да» 40 times is 189 characters for one part of 70.
INSTANTIATE_TEST_SUITE_P(
    Texts, Fit,
    testing::Values(FitCase{"ShortStaysWhole", QStringLiteral("Голос учтён"), 2},
                    FitCase{"TwoPartsStayWhole", words(QStringLiteral("слово"), 18), 2},
                    FitCase{"CyrillicCut", words(QStringLiteral("голосование"), 40), 2},
                    FitCase{"CyrillicCutToOne", words(QStringLiteral("да"), 40), 1},
                    FitCase{"LatinCutStaysInTheGsmAlphabet", words(QStringLiteral("word"), 120), 2},
                    FitCase{"LatinCutToOne", words(QStringLiteral("vote"), 60), 1}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// With no space to cut at, the word itself is broken rather than dropped. More than 100 characters
// must remain, so most of the 134 is used. The parametrized cases run as Texts/Fit, so this plain
// test can share the name Fit without a clash of fixtures.
TEST(Fit, OneWordLongerThanTheRoomIsCutInside) {
    const QString word(400, u'ж');
    const QString sent = ReplyPlanner::fitted(word, 2, {});
    EXPECT_EQ(ReplyPlanner::partsOf(sent, {}), 2);
    EXPECT_TRUE(sent.endsWith(u'…'));
    EXPECT_GT(sent.size(), 100);
}

} // namespace
