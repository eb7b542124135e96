/*
 * Drives a tally of votes end to end: the tests build SMS PDUs, put them in a fake phone's memory
 * and poll them into a journal, which the tally then reads by path. The tally shares nothing with
 * the intake but that journal, so a test must either open it after the messages arrive or call
 * update() to pick up later records. Several tests also open a second tally on the same journal
 * and compare, which shows that the counts can be rebuilt from the record alone. The parameterised
 * part at the end does the same with messages split into parts.
 */
#include "intake/MessageIntake.h"
#include "sms/DeliverBuilder.h"
#include "sms/PduDecoder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "tests/intake/FakeIntakePhone.h"
#include "voting/VotingTally.h"

#include <gtest/gtest.h>
#include <ostream>
#include <QTimeZone>

namespace {

const QString Voting = QStringLiteral("Лучший фильм");
// A comma separates alternatives of one answer, and a vote is counted at the answer's index: "да"
// goes to index 0, "нет" to 1, and both "не знаю" and "2" to index 2.
const std::array<QString, PointCount> Answers{QStringLiteral("Да,Yes"), QStringLiteral("Нет"),
                                              QStringLiteral("Не знаю,2"), QString(), QString()};
using Counts = std::array<qint32, PointCount>;

// Returns only the first PDU, so the text has to fit a single message; split texts go through
// buildParts() instead. A different second gives a different timestamp, while equal arguments
// build the same message again.
QString deliver(const QString& sender, const QString& text, int second = 0) {
    return DeliverBuilder::build(
               sender, text,
               QDateTime(QDate(2024, 3, 1), QTime(10, 0, second), QTimeZone(3 * 3600)))
        .first()
        .hex;
}

// A phone that messages arrive on, one poll after another, into a journal that tallies read.
class Tally : public testing::Test {
protected:
    // Puts the PDUs in memory 1 and runs one poll under the given voting name. The slot number
    // keeps growing from poll to poll, so a new PDU never overwrites an earlier one.
    PollResult arrive(const QStringList& pdus, const QString& voting = Voting) {
        for (const QString& pdu : pdus) {
            phone.memory[1][++slot] = pdu;
        }
        return intake.ReadPhoneMessages(voting);
    }

    // Reads the journal from its start into a new tally, much as a restarted program would. The
    // check is an EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    VotingTally opened() {
        VotingTally tally(Voting, Answers, journal.path());
        EXPECT_TRUE(tally.open()) << tally.errorString().toStdString();
        return tally;
    }

    static Counts counts(const VotingTally& tally) { return tally.PointCounts(); }

    TempProgramFolder folder;
    FakeIntakePhone phone;
    ReceivedJournal journal;
    IntakeLedger ledger;
    // Stays below phone, journal and ledger: members are initialised in declaration order, and
    // this one is built from all three.
    MessageIntake intake{phone, [](const QString& pdu) { return PduDecoder::decode(pdu); }, journal,
                         ledger};
    int slot = 0;
};

TEST_F(Tally, CountsTheDistinctMessagesOfTheRunFromTheJournal) {
    const QString da = deliver(QStringLiteral("+79001234567"), QStringLiteral("да"));
    const QString net = deliver(QStringLiteral("+79007654321"), QStringLiteral("нет-3"));
    arrive({da, net});
    // The same message again: a network duplicate, a retake, the same message on another phone.
    arrive({da});
    // From here on the records carry another origin, which must not make the second copy of
    // "нет-3" a new message.
    intake.setOrigin(QStringLiteral("2"));
    arrive({net, deliver(QStringLiteral("+79001111111"), QStringLiteral("что?"))});
    // This text would match the first answer, so a tally that ignored the voting name would show 2
    // there instead of 1.
    arrive({deliver(QStringLiteral("+79002222222"), QStringLiteral("да"))},
           QStringLiteral("Другое"));

    const VotingTally tally = opened();
    // "да" gives 1 vote and "нет-3" gives 3 at index 1; the repeats and the unmatched "что?" add
    // nothing, so the total is 1 + 3 = 4.
    EXPECT_EQ(counts(tally), (Counts{1, 3, 0, 0, 0}));
    EXPECT_EQ(tally.total(), 4);
    // tallied() holds the three distinct messages, the unmatched one included, while messages()
    // below also lists the two repeats. The sixth arrival belongs to the other voting and is in
    // neither.
    ASSERT_EQ(tally.tallied().size(), 3);
    EXPECT_EQ(tally.tallied()[0].outcome.kind, MessageOutcome::Kind::Counted);
    EXPECT_EQ(tally.tallied()[1].outcome.point, 1);
    EXPECT_EQ(tally.tallied()[1].outcome.votes, 3);
    EXPECT_EQ(tally.tallied()[2].outcome.kind, MessageOutcome::Kind::NoMatch);

    const QList<TakenMessage> run = tally.messages();
    ASSERT_EQ(run.size(), 5);
    EXPECT_EQ(
        QList<bool>({run[0].repeat, run[1].repeat, run[2].repeat, run[3].repeat, run[4].repeat}),
        QList<bool>({false, false, true, true, false}));
    EXPECT_EQ(run[3].origin, QStringLiteral("2"));
}

// Keeps one tally open and advances it with update(). The second poll brings a repeat together
// with a new vote, so only index 2 may grow.
TEST_F(Tally, FollowsTheJournalAsRecordsAreAppended) {
    VotingTally tally = opened();
    EXPECT_EQ(tally.total(), 0);
    const QString da = deliver(QStringLiteral("+79001234567"), QStringLiteral("да"));
    arrive({da});
    ASSERT_TRUE(tally.update());
    EXPECT_EQ(counts(tally), (Counts{1, 0, 0, 0, 0}));
    arrive({da, deliver(QStringLiteral("+79007654321"), QStringLiteral("2"))});
    ASSERT_TRUE(tally.update());
    EXPECT_EQ(counts(tally), (Counts{1, 0, 1, 0, 0}));
    // Following the journal step by step and reading it in one go must end in the same counts.
    EXPECT_EQ(counts(opened()), counts(tally));
}

// «Сбросить результаты»: a reset mark starts a new run; the old one stays in the journal.
TEST_F(Tally, ResetStartsANewRunAndKeepsTheOldOneOnRecord) {
    const QString da = deliver(QStringLiteral("+79001234567"), QStringLiteral("да"));
    arrive({da, deliver(QStringLiteral("+79007654321"), QStringLiteral("нет"))});
    VotingTally tally = opened();
    ASSERT_EQ(counts(tally), (Counts{1, 1, 0, 0, 0}));

    // The reset goes through the journal, not just through this object's memory; that is why the
    // freshly opened tally below starts from zero as well.
    ASSERT_TRUE(tally.reset(journal, QDateTime(QDate(2024, 3, 1), QTime(11, 0))));
    EXPECT_EQ(counts(tally), (Counts{0, 0, 0, 0, 0}));
    EXPECT_TRUE(tally.tallied().isEmpty());
    EXPECT_EQ(counts(opened()), (Counts{0, 0, 0, 0, 0}));

    // A message of the old run taken again is a repeat in the new one too.
    arrive({da, deliver(QStringLiteral("+79003333333"), QStringLiteral("не знаю"))});
    ASSERT_TRUE(tally.update());
    // Only "не знаю" counts. Had the reset also forgotten which messages were seen, the repeated
    // "да" would show as 1 at index 0.
    EXPECT_EQ(counts(tally), (Counts{0, 0, 1, 0, 0}));
    EXPECT_EQ(counts(opened()), (Counts{0, 0, 1, 0, 0}));

    qint64 records = 0;
    JournalReader reader(journal.path());
    reader.readMore([&](const JournalRecord&) { ++records; });
    // Two messages, the reset mark, then the repeat and the new message: 2 + 1 + 2 = 5. Nothing is
    // removed, and the repeat gets a record of its own.
    EXPECT_EQ(records, 5);
}

// What the program sent is on record beside what it took in, and never counts: no message,
// no damaged line, as it is read at once and as it is followed.
TEST_F(Tally, OutgoingRecordsCountForNothing) {
    const QString da = deliver(QStringLiteral("+79001234567"), QStringLiteral("да"));
    arrive({da});
    VotingTally tally = opened();
    OutgoingRecord reply;
    reply.at = QDateTime(QDate(2024, 3, 1), QTime(10, 1), QTimeZone(3 * 3600));
    reply.id = QStringLiteral("r-1");
    reply.votingName = Voting;
    reply.via = QStringLiteral("1");
    reply.to = QStringLiteral("+79001234567");
    // Ties the reply to the incoming message by that message's record key, so a tally has to be
    // open before the reply can be filled in.
    reply.answers = tally.messages().value(0).recordKey();
    reply.kind = QStringLiteral("accepted");
    // A reply that reads like an answer of the voting.
    reply.text = QStringLiteral("да");
    ASSERT_TRUE(journal.append(JournalRecord::outgoingMessage(reply)));
    ASSERT_TRUE(journal.append(JournalRecord::outgoingState(reply.id, OutgoingRecord::State::Sent,
                                                            QStringLiteral("5"), reply.at)));
    // This vote arrives after the two outgoing records, so update() has to read past both of them
    // to reach it.
    arrive({deliver(QStringLiteral("+79007654321"), QStringLiteral("нет"))});
    ASSERT_TRUE(tally.update());
    const auto expectOnlyTheMessages = [](const VotingTally& t) {
        EXPECT_EQ(counts(t), (Counts{1, 1, 0, 0, 0}));
        EXPECT_EQ(t.messages().size(), 2);
        EXPECT_EQ(t.damagedLines(), 0);
        EXPECT_EQ(t.unreadableLines(), 0);
    };
    expectOnlyTheMessages(tally);
    expectOnlyTheMessages(opened());
}

TEST_F(Tally, ResetThatCannotBeWrittenChangesNothing) {
    arrive({deliver(QStringLiteral("+79001234567"), QStringLiteral("да"))});
    VotingTally tally = opened();
    // On Linux /dev/full can be opened, but writes to it fail for lack of space, so the reset
    // fails at the point of recording its mark.
    ReceivedJournal unwritable(QStringLiteral("/dev/full"));
    EXPECT_FALSE(tally.reset(unwritable, QDateTime::currentDateTime()));
    EXPECT_FALSE(tally.errorString().isEmpty());
    // The old run has to survive: clearing the counts before the mark is written would leave zeros
    // here, in disagreement with the journal.
    EXPECT_EQ(counts(tally), (Counts{1, 0, 0, 0, 0}));
}

TEST_F(Tally, TypedInMessagesAreJournalledAsSimulatedAndCounted) {
    VotingTally tally = opened();
    const QDateTime at(QDate(2024, 3, 1), QTime(12, 0), QTimeZone(3 * 3600));
    // Three messages of "да-2" give 3 × 2 = 6 votes. They are three distinct entries although
    // their text and time are the same, and the counts are current without a call to update().
    ASSERT_TRUE(tally.takeSimulated(journal, QStringLiteral("да-2"), 3, at));
    EXPECT_EQ(counts(tally), (Counts{6, 0, 0, 0, 0}));
    const VotingTally reopened = opened();
    EXPECT_EQ(counts(reopened), (Counts{6, 0, 0, 0, 0}));
    ASSERT_EQ(reopened.tallied().size(), 3);
    EXPECT_EQ(reopened.tallied()[0].message.source, TakenMessage::Source::Simulated);
    EXPECT_EQ(reopened.tallied()[0].message.takenAt, at);
}

TEST_F(Tally, RulesDecideEachDistinctMessage) {
    arrive({deliver(QStringLiteral("+79001234567"), QStringLiteral("да")),
            deliver(QStringLiteral("+79001234567"), QStringLiteral("нет"), 1)});
    // Built by hand rather than with opened(), because the rule must be in place before open()
    // reads the records and decides on them.
    VotingTally tally(Voting, Answers, journal.path());
    QStringList senders;
    tally.setDecide([&senders](const TakenMessage& message, VoteCounter& votes) {
        // One vote per number.
        if (senders.contains(message.sender)) {
            // A refused message carries no point (-1) and zero votes, so the "нет" from the same
            // number leaves index 1 at 0.
            return MessageOutcome{MessageOutcome::Kind::NoVotes, -1, 0};
        }
        senders << message.sender;
        // Accepted messages go back to the ordinary text matching, which adds the votes to the
        // counter it is given.
        return VotingTally::countText(message, votes);
    });
    ASSERT_TRUE(tally.open());
    EXPECT_EQ(counts(tally), (Counts{1, 0, 0, 0, 0}));
}

// One split message and the order in which its parts reach the phone. An index may occur twice in
// arrival (a duplicate) or not at all (a lost part); complete tells whether all the parts come.
struct LongCase {
    const char* name;
    int referenceBits;
    QStringList parts;
    QList<int> arrival; // part indexes, each in a poll of its own
    Counts counts;
    bool complete;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds only the parameter interface, since Tally already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class LongMessage : public Tally, public testing::WithParamInterface<LongCase> {};

// Parts are journalled as they come and joined from the journal: a tally that follows the
// journal, one opened afresh after every poll (a restart) and one opened at the end agree.
TEST_P(LongMessage, IsJoinedFromItsPartsAndCountedOnce) {
    const LongCase& c = GetParam();
    const QList<DeliverBuilder::Pdu> pdus =
        DeliverBuilder::buildParts(QStringLiteral("+79001234567"), c.parts,
                                   QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone(3 * 3600)),
                                   c.referenceBits, c.referenceBits == 16 ? 0x1234 : 0x42);
    ASSERT_EQ(pdus.size(), c.parts.size());
    // Makes sure the builder really used the requested reference width; otherwise the 8-bit and
    // 16-bit cases could silently test the same thing.
    ASSERT_EQ(PduDecoder::decode(pdus[0].hex).longPart.referenceBits, c.referenceBits);
    VotingTally following = opened();
    for (qsizetype k = 0; k < c.arrival.size(); ++k) {
        const PollResult r = arrive({pdus[c.arrival[k]].hex});
        // Holds for the last part too: the poll never hands over the joined message, which appears
        // only in the tally.
        EXPECT_TRUE(r.messages.isEmpty()) << "a part handed over alone";
        ASSERT_TRUE(following.update());
        const bool last = k + 1 == c.arrival.size();
        if (!last) {
            EXPECT_EQ(following.total(), 0) << "counted before its last part";
        }
        EXPECT_EQ(counts(opened()), counts(following));
    }
    // The parts must have left the phone, even when the message is never completed.
    EXPECT_TRUE(phone.memory[1].isEmpty());
    EXPECT_EQ(counts(following), c.counts);

    const QList<TakenMessage> run = opened().messages();
    const auto whole =
        std::find_if(run.begin(), run.end(), [](const TakenMessage& m) { return !m.repeat; });
    ASSERT_NE(whole, run.end());
    EXPECT_EQ(whole->content,
              c.complete ? TakenMessage::Content::Text : TakenMessage::Content::Incomplete);
    // The count is the announced number of parts, so it is 3 in the case where only two different
    // parts arrive.
    EXPECT_EQ(whole->longPart.count, c.parts.size());
    if (c.complete) {
        // The text follows the order of the parts, not of their arrival.
        EXPECT_EQ(whole->text, c.parts.join(QString()));
        EXPECT_EQ(following.tallied().size(), 1);
    } else {
        EXPECT_TRUE(following.tallied().isEmpty());
    }
    // Duplicated parts may add repeats to the run, but only one entry stands for the message
    // itself.
    EXPECT_EQ(
        std::count_if(run.begin(), run.end(), [](const TakenMessage& m) { return !m.repeat; }), 1);
}

// In the duplicate case "Н", "е", "е" again and "т" must give "Нет", one vote at index 1. In the
// missing-part case each part alone reads "Да", so a tally that counted parts would show votes;
// part 1 never comes and part 0 comes twice, which must not pass for three parts. The case ending
// in "2" is complete yet has no votes, because the joined sentence matches no answer.
INSTANTIATE_TEST_SUITE_P(
    Tally, LongMessage,
    testing::Values(
        LongCase{"TwoParts8BitReference",
                 8,
                 {QStringLiteral("Да. Я за, потому что"), QStringLiteral(" это лучший фильм года")},
                 {0, 1},
                 {1, 0, 0, 0, 0},
                 true},
        LongCase{"TwoParts16BitReferenceOutOfOrder",
                 16,
                 {QStringLiteral("Да. Я за, потому что"), QStringLiteral(" это лучший фильм года")},
                 {1, 0},
                 {1, 0, 0, 0, 0},
                 true},
        // Counted alone, the last part would be a vote for the alternative "2".
        LongCase{"ThreeParts8BitOutOfOrderLastPartAnAnswer",
                 8,
                 {QStringLiteral("I think the answer is "), QStringLiteral("number "),
                  QStringLiteral("2")},
                 {2, 0, 1},
                 {0, 0, 0, 0, 0},
                 true},
        LongCase{"ThreeParts16BitDuplicatedPart",
                 16,
                 {QStringLiteral("Н"), QStringLiteral("е"), QStringLiteral("т")},
                 {0, 1, 1, 2},
                 {0, 1, 0, 0, 0},
                 true},
        LongCase{"ThreeParts8BitMissingPart",
                 8,
                 {QStringLiteral("Да"), QStringLiteral("Да"), QStringLiteral("Да")},
                 {0, 2, 0},
                 {0, 0, 0, 0, 0},
                 false}),
    [](const testing::TestParamInfo<LongCase>& info) { return info.param.name; });

} // namespace
