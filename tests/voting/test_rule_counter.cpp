/*
 * Pins down how messages become votes under a voting's rules, both live and after a restart. One
 * table of cases drives two suites: the first feeds the messages to a RuleCounter and compares
 * each outcome and the totals, the second also writes them to a journal and expects VotingResults,
 * fed by a VotingTally, and Recount to reach the same figures. The order of begin, count and end
 * matters throughout, since a message is judged by the periods known when it is counted. The other
 * tests cover a second period, changed answers, changed rules and the pace of redraws.
 */
#include "journal/ReceivedJournal.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/verify/Recount.h"
#include "voting/RuleCounter.h"
#include "voting/VotingList.h"
#include "voting/VotingResults.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTimeZone>
#include <vector>

using Fate = CountOutcome::Fate;
using Content = TakenMessage::Content;
using Source = TakenMessage::Source;

namespace {

// A fixed offset of three hours from UTC keeps the cases independent of the time zone of the
// machine.
const QDateTime T0(QDate(2026, 3, 1), QTime(10, 0), QTimeZone(3 * 3600));
// Must differ from any real offset in the cases, the largest of which is 5001 seconds.
// RuleCase::endAt uses it too, for a voting that is not ended.
constexpr int Unknown = 1 << 30; // no service-centre time stamp

// The two times play different parts: takenAt decides whether the voting has ended when the
// message comes in, sentAt whether it was sent in time. The fields from content on have defaults,
// so most rows stop at the text.
struct Msg {
    const char* sender;
    int takenAt; // seconds after T0
    int sentAt;  // service-centre time, seconds after T0
    const char* text;
    Content content = Content::Text;
    Source source = Source::Phone;
    const char* identity = "";
    // Marks the message as a repeat by itself: the row with identity 0791B is a RepeatedMessage
    // although no earlier row has that identity.
    bool repeat = false;
};

// The defaults describe a message that gave no vote, with point -1 and 0 votes, so a rejected row
// needs to name only its fate.
struct Expect {
    Fate fate;
    int point = -1;
    qint64 votes = 0;
    bool afterEnd = false;
    bool replacedEarlier = false;
};

struct RuleCase {
    const char* name;
    VotingRules rules;
    int endAt; // seconds after T0 the voting ended; Unknown: still running
    // Paired with outcomes by index, so the two lists must have the same length.
    std::vector<Msg> messages;
    std::vector<Expect> outcomes;
    std::array<qint32, PointCount> counts;
    // Repeats of a message are left out of all three figures. Rejected is the messages less the
    // votes that still stand: LastVoteMovesTheCountsWhenTheNumberChangesItsMind has 8 messages and
    // 4 standing votes, hence 4 rejected. A sender without a number is no participant.
    qint64 messagesFigure, participants, rejected;
    // Counts what was taken in after the end whatever its fate: TimeWindowWithTolerance expects 2,
    // one of them counted and one outside the time.
    qint64 afterEnd = 0;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

// The fields go by position: one vote per number, the repeat suffix, the time window, the last
// vote, and the limit of votes per number. The defaults leave the suffix on, so ДА-30000 gives
// 30000 votes, while да-0 and да-40000 give NoVotes.
constexpr VotingRules Old{};                          // a section without rule keys
// Only a counted message uses up the number's vote: after "Да!", which matches no answer, the same
// number's "нет" still counts.
constexpr VotingRules OneVote{true, true, false};     // one vote per number
// With the suffix off its number is not looked at, so да-0 and да-40000 are one vote each.
constexpr VotingRules NoSuffix{false, false, false};  // a new voting's defaults
// With the voting from 0 to 600 and a tolerance of 60, a message sent at -60 or 659 counts and one
// sent at -61 or 661 does not. A phone message without a time stamp cannot be placed and is
// outside.
constexpr VotingRules InTime{false, true, true};      // only messages sent during the voting
// The rules work in turn: +7901's message sent at -100 is outside the time and does not use up its
// vote, so the next one, да-3, counts, as a single vote.
constexpr VotingRules Strict{true, false, true};      // all three as an operator would tick them
// A text without an answer leaves the earlier vote standing. In the long case +7901 ends on да-2,
// giving 2 for the first answer; +7902 and the two typed-in messages give 3 for the second.
constexpr VotingRules Last{false, true, false, true}; // the last vote of a number counts
// The limit is on counted messages and not on votes: ДА-3 and нет-2 both count in full, and the
// third valid message is refused.
constexpr VotingRules UpToTwo{false, true, false, false, 2}; // at most two votes per number
// More than one rule of a number's votes, as a file edited by hand may hold them.
constexpr VotingRules LastAndUpToTwo{false, true, false, true, 2};
// Set only when the standing vote really changes. да-3 after нет and да-2 after да-3 are changes,
// but ДА-2 or Ага-2 after да-2 is the same vote again, and the flag stays off.
constexpr bool Changed = true; // replacedEarlier

// Once a voting has ended, the sending time matters even under Old, which has no time rule: with
// the end at 600 and a tolerance of 60, a message sent at 655 counts, while one sent at 665 or
// without a stamp is outside. Typed-in messages are exempt, so those taken at 5000 still count and
// are not marked as late. Where a limit and the last vote are both set, the limit wins: the second
// vote is added and the third refused.
const RuleCase RuleCases[] = {
    {"OldSectionKeepsTheRepeatSuffixAndEveryMessage",
     Old,
     Unknown,
     {{"+7901", 10, 9, "ДА-30000"}, {"+7901", 11, 10, "да"}, {"+7902", 12, 11, "нет-3"}},
     {{Fate::Counted, 0, 30000}, {Fate::Counted, 0, 1}, {Fate::Counted, 1, 3}},
     {30001, 3, 0, 0, 0},
     3,
     2,
     0},
    {"MultiplierOffCountsOneVoteForTheAnswer",
     NoSuffix,
     Unknown,
     {{"+7901", 10, 9, "ДА-30000"},
      {"+7902", 11, 10, "Нет-3"},
      {"+7903", 12, 11, "да-0"},
      {"+7904", 13, 12, "да-40000"}},
     {{Fate::Counted, 0, 1}, {Fate::Counted, 1, 1}, {Fate::Counted, 0, 1}, {Fate::Counted, 0, 1}},
     {3, 1, 0, 0, 0},
     4,
     4,
     0},
    {"MultiplierOnRejectsSuffixesWithoutVotes",
     Old,
     Unknown,
     {{"+7901", 10, 9, "да-0"}, {"+7902", 11, 10, "да--2"}, {"+7903", 12, 11, "да-40000"}},
     {{Fate::NoVotes}, {Fate::NoVotes}, {Fate::NoVotes}},
     {0, 0, 0, 0, 0},
     3,
     3,
     3},
    {"OneVotePerNumberKeepsTheFirstCountedMessage",
     OneVote,
     Unknown,
     {{"+7901", 10, 9, "Да!"},
      {"+7901", 11, 10, "нет"},
      {"+7901", 12, 11, "да"},
      {"+7902", 13, 12, "да"},
      {"+7901", 14, 13, "нет"}},
     {{Fate::NoAnswer},
      {Fate::Counted, 1, 1},
      {Fate::RepeatedVote},
      {Fate::Counted, 0, 1},
      {Fate::RepeatedVote}},
     {1, 1, 0, 0, 0},
     5,
     2,
     3},
    {"OneVotePerNumberWithMultiplier",
     OneVote,
     Unknown,
     {{"+7901", 10, 9, "да-5"}, {"+7901", 11, 10, "да-5"}},
     {{Fate::Counted, 0, 5}, {Fate::RepeatedVote}},
     {5, 0, 0, 0, 0},
     2,
     1,
     1},
    {"TimeWindowWithTolerance",
     InTime,
     600,
     // Start at T0, end at T0+600, tolerance 60 s.
     {{"+7901", 5, -61, "да"},
      {"+7902", 6, -60, "да"},
      {"+7906", 30, Unknown, "да"},
      {"+7903", 300, 300, "нет"},
      {"+7904", 620, 659, "нет"},
      {"+7905", 625, 661, "нет"}},
     {{Fate::OutsideTime},
      {Fate::Counted, 0, 1},
      {Fate::OutsideTime},
      {Fate::Counted, 1, 1},
      {Fate::Counted, 1, 1, true},
      {Fate::OutsideTime, -1, 0, true}},
     {1, 2, 0, 0, 0},
     6,
     6,
     3,
     2},
    {"StopMidPollCountsOnlyWhatWasSentBeforeThePress",
     Old,
     600,
     // The poll that runs at the press goes on taking messages in after it.
     {{"+7901", 590, 580, "да"},
      {"+7902", 601, 590, "да"},
      {"+7903", 605, 655, "нет"},
      {"+7904", 610, 665, "нет"},
      {"+7906", 612, Unknown, "да"},
      {"+7905", 640, 700, "да-2"}},
     {{Fate::Counted, 0, 1},
      {Fate::Counted, 0, 1, true},
      {Fate::Counted, 1, 1, true},
      {Fate::OutsideTime, -1, 0, true},
      {Fate::OutsideTime, -1, 0, true},
      {Fate::OutsideTime, -1, 0, true}},
     {2, 1, 0, 0, 0},
     6,
     6,
     3,
     5},
    {"AllRulesTogether",
     Strict,
     600,
     {{"+7901", 10, -100, "да"},
      {"+7901", 20, 15, "да-3"},
      {"+7901", 30, 25, "нет"},
      {"+7902", 40, 35, "нет.-7"},
      {"+7903", 610, 620, "нет"},
      {"+7904", 615, 700, "да"}},
     {{Fate::OutsideTime},
      {Fate::Counted, 0, 1},
      {Fate::RepeatedVote},
      {Fate::Counted, 1, 1},
      {Fate::Counted, 1, 1, true},
      {Fate::OutsideTime, -1, 0, true}},
     {1, 2, 0, 0, 0},
     6,
     4,
     3,
     2},
    {"ReasonsOfWhatIsNoVote",
     Old,
     Unknown,
     {{"+7901", 10, 9, "Голосую за да"},
      {"+7902", 11, 10, "   "},
      {"+7903", 12, 10, "", Content::Empty},
      {"", 13, Unknown, "", Content::Undecodable},
      {"+7905", 14, 10, "Доставлено", Content::DeliveryReport},
      {"+7906", 15, 10, "да (часть 1)", Content::Incomplete},
      {"+7907", 16, 10, "2"},
      {"+7908", 17, 10, ".да"}},
     {{Fate::NoAnswer},
      {Fate::EmptyText},
      {Fate::EmptyText},
      {Fate::Undecodable},
      {Fate::DeliveryReport},
      {Fate::Incomplete},
      {Fate::NoAnswer},
      {Fate::NoAnswer}},
     {0, 0, 0, 0, 0},
     8,
     6,
     8},
    {"TheSameMessageTwiceCountsOnce",
     OneVote,
     Unknown,
     {{"+7901", 10, 9, "да", Content::Text, Source::Phone, "0791A"},
      {"+7901", 11, 9, "да", Content::Text, Source::Phone, "0791A"},
      {"+7901", 12, 9, "да", Content::Text, Source::Phone, "0791B", true}},
     {{Fate::Counted, 0, 1}, {Fate::RepeatedMessage}, {Fate::RepeatedMessage}},
     {1, 0, 0, 0, 0},
     1,
     1,
     0},
    {"LastVoteMovesTheCountsWhenTheNumberChangesItsMind",
     Last,
     Unknown,
     {{"+7901", 10, 9, "да"},
      {"+7902", 11, 10, "нет"},
      {"+7901", 12, 11, "нет"},
      {"+7901", 13, 12, "что?"},
      {"+7901", 14, 13, "да-3"},
      {"+7901", 15, 14, "да-2"},
      {"", 16, Unknown, "нет", Content::Text, Source::Simulated},
      {"", 17, Unknown, "нет", Content::Text, Source::Simulated}},
     {{Fate::Counted, 0, 1},
      {Fate::Counted, 1, 1},
      {Fate::Counted, 1, 1, false, Changed},
      {Fate::NoAnswer},
      {Fate::Counted, 0, 3, false, Changed},
      {Fate::Counted, 0, 2, false, Changed},
      {Fate::Counted, 1, 1},
      {Fate::Counted, 1, 1}},
     // +7901's last vote is ДА-2, +7902's НЕТ; typed-in messages have no number to replace.
     {2, 3, 0, 0, 0},
     8,
     2,
     4},
    {"LastVoteTheSameAnswerAgainChangesNothing",
     Last,
     Unknown,
     {{"+7901", 10, 9, "да-2"}, {"+7901", 11, 10, "ДА-2"}, {"+7901", 12, 11, "Ага-2"}},
     {{Fate::Counted, 0, 2}, {Fate::Counted, 0, 2}, {Fate::Counted, 0, 2}},
     {2, 0, 0, 0, 0},
     3,
     1,
     2},
    {"LastVoteAfterTheEndOnlyWhenSentBeforeIt",
     Last,
     600,
     {{"+7901", 10, 9, "да"}, {"+7901", 610, 605, "нет"}, {"+7901", 620, 700, "да"}},
     {{Fate::Counted, 0, 1},
      {Fate::Counted, 1, 1, true, Changed},
      {Fate::OutsideTime, -1, 0, true}},
     {0, 1, 0, 0, 0},
     3,
     1,
     2,
     2},
    {"UpToTwoVotesPerNumber",
     UpToTwo,
     Unknown,
     {{"+7901", 10, 9, "да"},
      {"+7901", 11, 10, "голосую"},
      {"+7901", 12, 11, "нет"},
      {"+7901", 13, 12, "да"},
      {"+7902", 14, 13, "нет"},
      {"+7901", 15, 14, "нет"}},
     // A text that matched no answer does not use up a vote.
     {{Fate::Counted, 0, 1},
      {Fate::NoAnswer},
      {Fate::Counted, 1, 1},
      {Fate::RepeatedVote},
      {Fate::Counted, 1, 1},
      {Fate::RepeatedVote}},
     {1, 2, 0, 0, 0},
     6,
     2,
     3},
    {"UpToTwoCountsMessagesEachWithItsRepeatSuffix",
     UpToTwo,
     Unknown,
     {{"+7901", 10, 9, "ДА-3"},
      {"+7901", 11, 10, "нет-2"},
      {"+7901", 12, 11, "да-0"},
      {"+7901", 13, 12, "да"}},
     {{Fate::Counted, 0, 3}, {Fate::Counted, 1, 2}, {Fate::NoVotes}, {Fate::RepeatedVote}},
     {3, 2, 0, 0, 0},
     4,
     1,
     2},
    {"TheLimitComesBeforeTheLastVote",
     LastAndUpToTwo,
     Unknown,
     {{"+7901", 10, 9, "да"}, {"+7901", 11, 10, "нет"}, {"+7901", 12, 11, "нет"}},
     {{Fate::Counted, 0, 1}, {Fate::Counted, 1, 1}, {Fate::RepeatedVote}},
     {1, 1, 0, 0, 0},
     3,
     1,
     1},
    {"TypedInHonoursTheMultiplierAndTheClockNever",
     Strict,
     600,
     {{"", 5000, Unknown, "да-3", Content::Text, Source::Simulated},
      {"", 5001, Unknown, "да-3", Content::Text, Source::Simulated}},
     {{Fate::Counted, 0, 3}, {Fate::Counted, 0, 3}},
     {6, 0, 0, 0, 0},
     2,
     0,
     0},
};

TakenMessage taken(const Msg& m) {
    TakenMessage t;
    t.sender = QString::fromUtf8(m.sender);
    t.takenAt = T0.addSecs(m.takenAt);
    // Without a stamp serviceCentreTime stays as a new TakenMessage has it, which the time rules
    // must tell from a real time.
    if (m.sentAt != Unknown) {
        t.serviceCentreTime = T0.addSecs(m.sentAt);
    }
    t.text = QString::fromUtf8(m.text);
    t.content = m.content;
    t.source = m.source;
    t.identity = QString::fromUtf8(m.identity);
    t.repeat = m.repeat;
    return t;
}

// Each string lists the spellings of one answer, so "Ага" votes for the same point as "да". Upper
// and lower case are alike. Only the first two points can get votes.
const std::array<QString, PointCount> Answers{
    QStringLiteral("Да,Da,Ага"), QStringLiteral("Нет,Net"), QString(), QString(), QString()};

class RuleCounterTest : public ::testing::TestWithParam<RuleCase> {};

} // namespace

TEST_P(RuleCounterTest, OutcomesCountsAndFigures) {
    const RuleCase& c = GetParam();
    RuleCounter counter;
    counter.setAnswers(Answers);
    counter.setRules(c.rules);
    counter.setTolerance(60);
    counter.begin(T0);
    // Has to stop the test here, as the loop reads outcomes by the index of the message.
    ASSERT_EQ(c.messages.size(), c.outcomes.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        // The voting ends just before the first message taken at or after endAt, and isRunning()
        // keeps later messages from ending it again. For endAt 600 the message taken at 620
        // triggers the end, which is still dated 600.
        if (c.endAt != Unknown && c.messages[i].takenAt >= c.endAt && counter.isRunning()) {
            counter.end(T0.addSecs(c.endAt));
        }
        // This is the outcome at the moment of counting. A vote replaced later still shows here as
        // Counted, and only the totals after the loop reflect the replacement.
        const CountOutcome got = counter.count(taken(c.messages[i]));
        const Expect& e = c.outcomes[i];
        // Comparing the texts of the fates makes a failure readable.
        EXPECT_EQ(CountFate::text(got.fate), CountFate::text(e.fate)) << "message " << i;
        EXPECT_EQ(got.point, e.point) << "message " << i;
        EXPECT_EQ(got.votes, e.votes) << "message " << i;
        EXPECT_EQ(got.afterEnd, e.afterEnd) << "message " << i;
        EXPECT_EQ(got.replacedEarlier, e.replacedEarlier) << "message " << i;
    }
    EXPECT_EQ(counter.PointCounts(), c.counts);
    EXPECT_EQ(counter.messages(), c.messagesFigure);
    EXPECT_EQ(counter.participants(), c.participants);
    EXPECT_EQ(counter.rejected(), c.rejected);
    EXPECT_EQ(counter.afterEnd(), c.afterEnd);
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleCounterTest, ::testing::ValuesIn(RuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The cases a journal can hold as they stand: texts from a number or typed in, each once.
std::vector<RuleCase> journalCases() {
    std::vector<RuleCase> cases;
    for (const RuleCase& c : RuleCases) {
        // The journal suite gives the messages its own ids, so cases about identity or repeats
        // cannot pass through it, nor can content other than text. This leaves out
        // ReasonsOfWhatIsNoVote and TheSameMessageTwiceCountsOnce.
        if (std::all_of(c.messages.begin(), c.messages.end(), [](const Msg& m) {
                return m.content == Content::Text && !m.repeat && *m.identity == '\0';
            })) {
            cases.push_back(c);
        }
    }
    return cases;
}

class RuleCounterFromJournal : public ::testing::TestWithParam<RuleCase> {};

} // namespace

// After a restart the counts come from the journal: the window's results reading it, and
// quorvel-verify counting it again from the list file's rules, give what was counted live.
TEST_P(RuleCounterFromJournal, CountsAsLive) {
    const RuleCase& c = GetParam();
    TempProgramFolder folder;
    const QString voting = QStringLiteral("В");
    const QString list = folder.file(VotingList::FileName);
    folder.writeBytes(VotingList::FileName,
                      (QStringLiteral("[В]\r\n0=") + Answers[0] + QStringLiteral("\r\n1=") +
                       Answers[1] + QStringLiteral("\r\n") + VotingList::rulesText(c.rules))
                          .toUtf8());
    // Reading gives the rules in their normalised form, while the live counter below gets them as
    // the case has them. The equal figures at the end show that both forms count alike.
    ASSERT_EQ(VotingList::readRules(list, voting), c.rules.normalised());

    RuleCounter live;
    live.setAnswers(Answers);
    live.setRules(c.rules);
    live.setTolerance(60);
    live.begin(T0);
    // The reset and the start mark do for the journal what begin(T0) does for the live counter.
    QList<JournalRecord> records{JournalRecord::reset(voting, T0),
                                 JournalRecord::mark(JournalRecord::Type::Start, voting, T0)};
    for (size_t i = 0; i < c.messages.size(); ++i) {
        const Msg& m = c.messages[i];
        if (c.endAt != Unknown && m.takenAt >= c.endAt && live.isRunning()) {
            live.end(T0.addSecs(c.endAt));
            // The end mark goes in at the same place in the order as the live end(), ahead of the
            // first late message, so a reader meets the events as they happened.
            records.append(
                JournalRecord::mark(JournalRecord::Type::End, voting, T0.addSecs(c.endAt)));
        }
        TakenMessage message = taken(m);
        if (m.source == Source::Simulated) {
            records.append(VotingTally::simulatedRecords(voting, message.text, 1, message.takenAt));
            // The live counter gets the very message the journal holds, with whatever
            // simulatedRecords() filled in.
            message = records.last().message;
        } else {
            message.source = Source::Gateway;
            message.origin = QStringLiteral("smsc1");
            // An id of its own for each row keeps one message from being taken for a repeat of
            // another.
            message.identity = QStringLiteral("id-%1").arg(i);
            message.votingName = voting;
            JournalRecord record;
            record.message = message;
            records.append(record);
        }
        live.count(message);
    }
    const QString journalPath = folder.file(ReceivedJournal::fileName());
    ReceivedJournal journal(journalPath);
    ASSERT_TRUE(journal.append(records)) << qPrintable(journal.errorString());

    VotingResults results;
    // The tolerance is no part of the rules read from the list, so it is set here and passed to
    // Recount as well. It must equal the live counter's 60.
    results.setTolerance(60);
    results.setVoting(voting, Answers, VotingList::readRules(list, voting));
    VotingTally tally(voting, Answers, journalPath);
    // Comes before open(), whose reading of the journal is the only thing that fills these
    // results.
    results.follow(tally);
    ASSERT_TRUE(tally.open()) << qPrintable(tally.errorString());
    // Compared with the table and not with the live counter, so that an error common to both would
    // still show.
    EXPECT_EQ(results.counter().PointCounts(), c.counts);
    EXPECT_EQ(results.messages(), live.messages());
    EXPECT_EQ(results.participants(), live.participants());
    EXPECT_EQ(results.rejected(), live.rejected());
    // What the messages window and the export show adds up to the counts: a vote replaced by a
    // later one is marked so and gives nothing.
    std::array<qint64, PointCount> shown{};
    qint64 counted = 0;
    for (const VotingResults::Entry& entry : results.entries()) {
        // Must be asked before the index is used, since an uncounted outcome can have point -1. A
        // replaced vote is skipped here too, which keeps the sum equal to the counts.
        if (entry.outcome.counted()) {
            shown[entry.outcome.point] += entry.outcome.votes;
            ++counted;
        }
    }
    EXPECT_EQ(shown, (std::array<qint64, PointCount>{c.counts[0], c.counts[1], 0, 0, 0}));
    // Counts messages and not votes: ДА-30000 adds one here and 30000 above.
    EXPECT_EQ(counted, live.countedMessages());

    // Recount gets only file paths, the voting's name, the tolerance and a time, so it has to find
    // the rules and answers in the list by itself. The time lies beyond every message in the
    // table.
    const Recount::Outcome recount =
        Recount::count(journalPath, list, voting, 60, T0.addSecs(100000));
    ASSERT_TRUE(recount.figures) << qPrintable(recount.error);
    EXPECT_EQ(recount.figures->counts, c.counts);
    EXPECT_EQ(recount.figures->messages, live.messages());
    EXPECT_EQ(recount.figures->participants, live.participants());
    EXPECT_EQ(recount.figures->notCounted, live.rejected());
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleCounterFromJournal, ::testing::ValuesIn(journalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The counter keeps both periods, 0 to 100 and from 1000 on, and a message needs to fit just one
// of them. Sent at 50 it belongs to the first although taken in the second; sent at 500 it falls
// between them.
TEST(RuleCounter, EndThenStartAgainJudgesEachMessageByItsOwnPeriod) {
    RuleCounter counter;
    counter.setAnswers(Answers);
    counter.setRules(InTime);
    // No tolerance, so that the pause keeps its full length.
    counter.setTolerance(0);
    counter.begin(T0);
    counter.end(T0.addSecs(100));
    counter.begin(T0.addSecs(1000));
    // Sent in the pause between the two periods, taken in the second: outside.
    EXPECT_EQ(counter.count(taken({"+7901", 1010, 500, "да"})).fate, Fate::OutsideTime);
    EXPECT_EQ(counter.count(taken({"+7902", 1010, 50, "да"})).fate, Fate::Counted);
    EXPECT_EQ(counter.count(taken({"+7903", 1020, 1015, "нет"})).fate, Fate::Counted);
    // The voting runs again when these messages are taken, so none is late, not even the one sent
    // in the first period.
    EXPECT_EQ(counter.afterEnd(), 0);
}

// A text read once is read again when the answers change, and one met among thousands of
// other texts still counts as it reads.
TEST(RuleCounter, ATextCountsByTheAnswersInPlaceHoweverManyTextsCameBefore) {
    RuleCounter counter;
    counter.setAnswers(Answers);
    EXPECT_EQ(counter.count(taken({"+7901", 1, 1, "да-2"})).point, 0);
    // The two answers change places. A reading of "да-2" kept from before would still give point
    // 0.
    counter.setAnswers({QStringLiteral("Нет"), QStringLiteral("Да"), {}, {}, {}});
    const CountOutcome again = counter.count(taken({"+7902", 2, 2, "да-2"}));
    EXPECT_EQ(again.point, 1);
    EXPECT_EQ(again.votes, 2);
    for (int n = 0; n < 10'000; ++n) {
        TakenMessage other = taken({"+7903", 3, 3, ""});
        other.text = QStringLiteral("текст %1").arg(n);
        ASSERT_EQ(counter.count(other).fate, Fate::NoAnswer);
    }
    // The leading space, the full stop and all that follows the tab do not hinder the match; the
    // first word decides, as the next two lines show with both answers in one text.
    const CountOutcome last = counter.count(taken({"+7904", 4, 4, " Да.\tи ещё"}));
    EXPECT_EQ(last.fate, Fate::Counted);
    EXPECT_EQ(last.point, 1);
    EXPECT_EQ(counter.count(taken({"+7905", 5, 5, "да\tнет"})).point, 1);
    EXPECT_EQ(counter.count(taken({"+7906", 6, 6, "нет\tда"})).point, 0);
    // The 2 votes counted before the answers changed are gone. The first point has only "нет\tда",
    // and the second has 2 + 1 + 1.
    EXPECT_EQ(counter.PointCounts()[0], 1);
    EXPECT_EQ(counter.PointCounts()[1], 4);
}

TEST(VotingResults, NewRulesCountTheRunAgain) {
    VotingResults results;
    results.setVoting(QStringLiteral("В"), Answers, Old);
    results.begin(T0);
    results.add(taken({"+7901", 10, 9, "да-3"}));
    results.add(taken({"+7901", 11, 10, "нет"}));
    results.end(T0.addSecs(20));
    // Sent 70 seconds after the end, so it is refused under Old already, and the second count
    // below stays at 1.
    results.add(taken({"+7902", 95, 90, "нет"}));
    ASSERT_EQ(results.counter().PointCounts()[0], 3);
    ASSERT_EQ(results.counter().PointCounts()[1], 1);

    // The messages are not added again: the results judge the ones they hold, against the same
    // start and end. да-3 shrinks to one vote, and the second message becomes a repeated vote.
    results.setRules(Strict);
    EXPECT_EQ(results.counter().PointCounts()[0], 1);
    EXPECT_EQ(results.counter().PointCounts()[1], 0);
    EXPECT_EQ(results.entries()[1].outcome.fate, Fate::RepeatedVote);
    EXPECT_EQ(results.entries()[2].outcome.fate, Fate::OutsideTime);
    EXPECT_TRUE(results.entries()[2].outcome.afterEnd);
    EXPECT_EQ(results.counter().rejected(), 2);
}

TEST(VotingResults, TheLastVoteRuleMarksWhatItReplacedAndOtherRulesUndoIt) {
    VotingResults results;
    results.setVoting(QStringLiteral("В"), Answers, Old);
    results.begin(T0);
    results.add(taken({"+7901", 10, 9, "да-3"}));
    results.add(taken({"+7901", 11, 10, "нет"}));
    results.add(taken({"+7902", 12, 11, "нет"}));

    results.setRules(Last);
    EXPECT_EQ(results.counter().PointCounts()[0], 0);
    EXPECT_EQ(results.counter().PointCounts()[1], 2);
    // Unlike the outcome RuleCounter::count() returned at the time, an entry is marked afterwards,
    // when a later vote takes its place.
    EXPECT_EQ(results.entries()[0].outcome.fate, Fate::Replaced);
    EXPECT_TRUE(results.entries()[1].outcome.replacedEarlier);
    EXPECT_EQ(results.counter().rejected(), 1);
    // A vote taken in from now on replaces the number's last one, not an earlier one.
    results.add(taken({"+7901", 13, 12, "да"}));
    EXPECT_EQ(results.entries()[1].outcome.fate, Fate::Replaced);
    EXPECT_EQ(results.counter().PointCounts()[0], 1);
    EXPECT_EQ(results.counter().PointCounts()[1], 1);

    // Going back lifts the marks, and all four messages count again: 3 + 1 for the first answer
    // and 1 + 1 for the second.
    results.setRules(Old);
    EXPECT_EQ(results.counter().PointCounts()[0], 4);
    EXPECT_EQ(results.counter().PointCounts()[1], 2);
    for (const VotingResults::Entry& entry : results.entries()) {
        EXPECT_EQ(entry.outcome.fate, Fate::Counted);
    }
}

TEST(VotingResults, ABurstRedrawsAtOnceThenAtMostTenTimesASecond) {
    VotingResults results;
    results.setVoting(QStringLiteral("В"), Answers, Old);
    QCoreApplication::processEvents();
    // Lets any redraw caused by setVoting() pass and a quiet spell of two intervals go by. The
    // signal is connected only afterwards, so the count starts from zero.
    QEventLoop settle;
    QTimer::singleShot(2 * VotingResults::MinRedrawIntervalMs, &settle, &QEventLoop::quit);
    settle.exec();

    int redraws = 0;
    QObject::connect(&results, &VotingResults::changed, [&redraws] { ++redraws; });
    results.add(taken({"+7901", 10, 9, "да"}));
    // No event loop has run since add(), so the redraw must have come from within the call.
    EXPECT_EQ(redraws, 1) << "the first message after a quiet spell redraws at once";
    QElapsedTimer clock;
    clock.start();
    // A message every millisecond for half a second.
    while (clock.elapsed() < 500) {
        results.add(taken({"+7902", 11, 10, "нет"}));
        // Running an event loop, and not just sleeping, is what gives a delayed redraw the chance
        // to come during the burst.
        QEventLoop pause;
        QTimer::singleShot(1, &pause, &QEventLoop::quit);
        pause.exec();
    }
    // Waits for a redraw still pending after the last message before the total is judged.
    QEventLoop tail;
    QTimer::singleShot(3 * VotingResults::MinRedrawIntervalMs, &tail, &QEventLoop::quit);
    tail.exec();
    // One for the immediate redraw, one per full interval and one for a part of an interval. If
    // the interval were 100 ms, 800 ms would allow 1 + 8 + 1 = 10.
    const int bound = 1 + int(clock.elapsed() / VotingResults::MinRedrawIntervalMs) + 1;
    EXPECT_LE(redraws, bound);
    // The first and the final redraw make two, so a third shows that the burst did not hold them
    // all back to its end.
    EXPECT_GE(redraws, 3) << "a long burst still redraws while it lasts";
    // The last message is shown: a pending redraw is never dropped.
    EXPECT_EQ(results.counter().PointCounts()[1], results.entries().size() - 1);
}
