#include "journal/JournalFormat.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "voting/VotingList.h"
#include "voting/VotingResults.h"
#include "voting/VotingTally.h"

#include <functional>
#include <gtest/gtest.h>
#include <QFile>
#include <QTimeZone>

namespace {

const QString Voting = QStringLiteral("Финал");
const std::array<QString, PointCount> Answers{QStringLiteral("Да,Yes"), QStringLiteral("Нет"),
                                              QString(), QString(), QString()};

// Line n of a journal that holds every kind of line a journal may: messages of this and of
// another voting, repeats, long messages in parts, marks and a reset of the voting, lines of
// another program, a line cut by a crash, blank lines and comments.
QByteArray line(qint64 n) {
    const QDateTime at =
        QDateTime(QDate(2026, 3, 1), QTime(20, 0), QTimeZone(3 * 3600)).addMSecs(n * 10);
    if (n == 30'000) {
        return JournalFormat::formatRecord(JournalRecord::reset(Voting, at));
    }
    if (n == 30'001) {
        return JournalFormat::formatRecord(
            JournalRecord::mark(JournalRecord::Type::Start, Voting, at));
    }
    if (n % 7'919 == 0) {
        return QByteArray("a line of another program\xff\x01\n");
    }
    if (n % 10'007 == 0) {
        return JournalFormat::formatRecord({JournalRecord::Type::Message, {}}).left(40) + '\n';
    }
    if (n % 5'003 == 0) {
        return n % 2 == 0 ? QByteArray("\n") : QByteArray("# a comment\n");
    }
    JournalRecord record;
    TakenMessage& m = record.message;
    m.takenAt = at;
    m.votingName = n % 9 == 4 ? QStringLiteral("Другое") : Voting;
    m.source = TakenMessage::Source::Gateway;
    m.origin = QStringLiteral("SMSC");
    // One in eleven repeats the id of a message a little earlier.
    m.identity = QStringLiteral("id-%1").arg(n % 11 == 3 ? n - 5 : n);
    m.sender = QStringLiteral("+7900%1").arg(n % 50'000, 7, 10, QLatin1Char('0'));
    m.serviceCentreTime = at;
    m.text = n % 3 == 0 ? QStringLiteral("нет") : QStringLiteral("да-2");
    if (n % 101 < 2) {
        // Two parts of a long message, next to each other.
        m.longPart = {8, int(n / 101 % 256), int(n % 101) + 1, 2};
        m.sender = QStringLiteral("+79005550000");
        m.text = n % 101 == 0 ? QStringLiteral("Д") : QStringLiteral("а");
    }
    return JournalFormat::formatRecord(record);
}

struct Read {
    std::array<qint32, PointCount> counts;
    QList<MessageOutcome> outcomes;
    qint64 records, damaged, unreadable, firstUnreadable;
    qsizetype incomplete;
};

Read readOf(const VotingTally& tally) {
    return {tally.PointCounts(),      tally.outcomes(),        tally.recordsRead(),
            tally.damagedLines(),     tally.unreadableLines(), tally.firstUnreadableLine(),
            tally.incomplete().size()};
}

// Writes a journal of 40 MiB in pieces of half a MiB, the last line of each in two halves
// with readNow() told after each write.
void writeGrowing(const QString& path, const std::function<void()>& readNow) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(JournalFormat::headerLine());
    file.flush();
    QByteArray piece;
    qint64 n = 1;
    while (file.size() < 40 * 1024 * 1024) {
        piece += line(n++);
        if (piece.size() > 512 * 1024) {
            // The last line of a piece is written in two halves, the second one later.
            const qsizetype half = piece.size() - 10;
            file.write(piece.left(half));
            file.flush();
            readNow();
            file.write(piece.mid(half));
            file.flush();
            piece.clear();
        }
    }
    file.write(piece);
    file.close();
    readNow();
}

// A journal opened whole (read on several threads, joined and decided on two) gives what the
// same journal gives read piece by piece as it grew.
TEST(LargeJournal, OpenedWholeCountsAsReadAsItGrew) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("Received.txt"));
    VotingTally grown(Voting, Answers, path);
    ASSERT_TRUE(grown.open());
    writeGrowing(path, [&grown] { ASSERT_TRUE(grown.update()); });

    VotingTally whole(Voting, Answers, path);
    ASSERT_TRUE(whole.open()) << whole.errorString().toStdString();
    const Read a = readOf(grown);
    const Read b = readOf(whole);
    EXPECT_EQ(b.counts, a.counts);
    EXPECT_GT(b.counts[0], 100'000);
    EXPECT_EQ(b.records, a.records);
    EXPECT_EQ(b.damaged, a.damaged);
    EXPECT_EQ(b.unreadable, a.unreadable);
    EXPECT_EQ(b.firstUnreadable, a.firstUnreadable);
    EXPECT_EQ(b.firstUnreadable, 7'919 + 1); // the header is line 1
    EXPECT_EQ(b.incomplete, a.incomplete);
    ASSERT_EQ(b.outcomes.size(), a.outcomes.size());
    for (qsizetype k = 0; k < a.outcomes.size(); ++k) {
        ASSERT_TRUE(b.outcomes[k].kind == a.outcomes[k].kind &&
                    b.outcomes[k].point == a.outcomes[k].point &&
                    b.outcomes[k].votes == a.outcomes[k].votes)
            << "message " << k;
    }

    // A reading told to stop stops: what was read stays, and the rest is read on update().
    VotingTally stopped(Voting, Answers, path);
    int pieces = 0;
    stopped.setProgress([&pieces](qint64) { return ++pieces < 3; });
    ASSERT_TRUE(stopped.open());
    EXPECT_LT(stopped.recordsRead(), b.records);
    stopped.setProgress({});
    ASSERT_TRUE(stopped.update());
    EXPECT_EQ(stopped.recordsRead(), b.records);
    EXPECT_EQ(stopped.PointCounts(), b.counts);
}

// The same as the window keeps it: every message with its fate by the voting's rules (the last
// vote of a number counting, in the voting's time), the messages handed over whole.
TEST(LargeJournal, OpenedWholeKeepsTheMessagesAndFatesAsReadAsItGrew) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("Received.txt"));
    VotingRules rules;
    rules.lastVotePerNumber = true;
    rules.sentDuringVoting = true;
    VotingResults grownResults;
    grownResults.setVoting(Voting, Answers, rules);
    VotingTally grown(Voting, Answers, path);
    grownResults.follow(grown);
    ASSERT_TRUE(grown.open());
    writeGrowing(path, [&grown] { ASSERT_TRUE(grown.update()); });

    VotingResults results;
    results.setVoting(Voting, Answers, rules);
    VotingTally whole(Voting, Answers, path);
    results.follow(whole);
    ASSERT_TRUE(whole.open());

    EXPECT_EQ(results.counter().PointCounts(), grownResults.counter().PointCounts());
    EXPECT_GT(results.counter().PointCounts()[1], 10'000);
    EXPECT_EQ(results.messages(), grownResults.messages());
    EXPECT_EQ(results.participants(), grownResults.participants());
    EXPECT_EQ(results.rejected(), grownResults.rejected());
    EXPECT_EQ(results.waiting().size(), grownResults.waiting().size());
    const QList<VotingResults::Entry>& a = grownResults.entries();
    const QList<VotingResults::Entry>& b = results.entries();
    ASSERT_EQ(b.size(), a.size());
    qsizetype replaced = 0;
    for (qsizetype k = 0; k < a.size(); ++k) {
        ASSERT_TRUE(b[k].outcome == a[k].outcome) << "message " << k;
        ASSERT_EQ(b[k].message.identity, a[k].message.identity) << "message " << k;
        ASSERT_EQ(b[k].message.sender, a[k].message.sender) << "message " << k;
        ASSERT_EQ(b[k].message.text, a[k].message.text) << "message " << k;
        ASSERT_EQ(b[k].message.votingName, Voting) << "message " << k;
        ASSERT_EQ(b[k].message.takenAt, a[k].message.takenAt) << "message " << k;
        replaced += a[k].outcome.fate == CountOutcome::Fate::Replaced ? 1 : 0;
    }
    EXPECT_GT(replaced, 10'000);
}

} // namespace
