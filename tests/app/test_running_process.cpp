#include "tests/app/RunningSetup.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/SyncTrace.h"
#include "voting/VotingTally.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>

#ifndef QUORVEL_RUNNING_DRIVER
#error "QUORVEL_RUNNING_DRIVER names the driver program"
#endif

using namespace RunningSetup;

namespace {

// The program in a process of its own, polling the simulated phone with the real pauses; the
// phone holds messages in both memories.
class RunningProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.isRunning());
        writeFolder(folder, sim.device());
        for (int i = 0; i < 10; ++i) {
            sim.add(QStringLiteral("ME"), QStringLiteral("+7900123450") + QString::number(i),
                    QStringLiteral("да"));
            sim.add(QStringLiteral("SM"), QStringLiteral("+7900765430") + QString::number(i),
                    QStringLiteral("нет"));
        }
        before = onPhone();
        ASSERT_EQ(before.size(), 20);
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    void run(const QStringList& extra = {}) {
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QUORVEL_RUNNING_DRIVER),
                      QStringList{folder.path(), Voting} + extra);
        ASSERT_TRUE(program.waitForStarted());
    }

    // Watches the phone's commands until n deletions arrived; false when the program ended or
    // nothing came for long (a hang, not a measure of speed).
    bool waitForDeletions(int n) {
        for (int i = 0; i < 1200; ++i) {
            if (deletions(sim).size() >= n) {
                return true;
            }
            if (program.state() == QProcess::NotRunning) {
                return false;
            }
            QThread::msleep(100);
        }
        return false;
    }

    QStringList onPhone() {
        return pdusOn(sim, QStringLiteral("ME")) + pdusOn(sim, QStringLiteral("SM"));
    }

    // Every message the phone no longer holds is in the journal, once (again only as a
    // repeat); nothing else is.
    void expectNothingLost() {
        const QStringList left = onPhone();
        QStringList journalled;
        for (const JournalLine& line : journal(folder)) {
            if (!line.repeat()) {
                journalled << line.pdu().toUpper();
            }
        }
        EXPECT_EQ(QSet<QString>(journalled.begin(), journalled.end()).size(), journalled.size())
            << "a message journalled twice, not marked as a repeat";
        for (const QString& pdu : before) {
            if (!left.contains(pdu)) {
                EXPECT_TRUE(journalled.contains(pdu)) << "lost: " << pdu.toStdString();
            }
        }
        for (const QString& pdu : journalled) {
            EXPECT_TRUE(before.contains(pdu)) << "not from the phone: " << pdu.toStdString();
        }
    }

    TempProgramFolder folder;
    SimulatedPhone sim;
    QStringList before;
    QProcess program;
};

// The journal's promise seen from outside the program: no message is deleted from the phone
// before the journal holding it is flushed to disk.
TEST_F(RunningProcess, NoDeletionBeforeTheJournalIsOnDisk) {
    const QString trace = folder.file(QStringLiteral("sync-trace.txt"));
    program.setProcessEnvironment(SyncTrace::environment(trace));
    run();
    ASSERT_TRUE(waitForDeletions(20));
    program.kill();
    ASSERT_TRUE(program.waitForFinished());
    const SyncTrace::Order order = SyncTrace::check(
        trace, QFileInfo(folder.file(QStringLiteral("Received.txt"))).canonicalFilePath(),
        QStringLiteral("delete"));
    EXPECT_GE(order.events, 20);
    EXPECT_EQ(order.withoutFlush, 0);
    expectNothingLost();
}

TEST_F(RunningProcess, KilledMidPollLosesNothing) {
    run();
    ASSERT_TRUE(waitForDeletions(3));
    program.kill();
    ASSERT_TRUE(program.waitForFinished());
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);

    EXPECT_LE(onPhone().size(), 17);
    expectNothingLost();
}

// Killed mid-poll, then started again until the phone is empty: every message counts once,
// the one taken again after the kill included.
TEST_F(RunningProcess, KilledAndRestartedCountsEveryMessageOnce) {
    const auto tallied = [this] {
        VotingTally tally(Voting,
                          {QStringLiteral("Да,Yes"), QStringLiteral("Нет,No"), ReportAnswer,
                           QString(), QString()},
                          folder.file(QStringLiteral("Received.txt")));
        EXPECT_TRUE(tally.open());
        return tally;
    };
    run();
    ASSERT_TRUE(waitForDeletions(3));
    program.kill();
    ASSERT_TRUE(program.waitForFinished());
    expectNothingLost();
    qsizetype distinct = 0;
    for (const JournalLine& line : journal(folder)) {
        distinct += line.repeat() ? 0 : 1;
    }
    EXPECT_EQ(tallied().total(), distinct);

    sim.forget();
    run();
    for (int i = 0; i < 1200 && !onPhone().isEmpty(); ++i) {
        ASSERT_NE(program.state(), QProcess::NotRunning);
        QThread::msleep(100);
    }
    ASSERT_TRUE(onPhone().isEmpty());
    program.kill();
    ASSERT_TRUE(program.waitForFinished());

    expectNothingLost();
    const VotingTally tally = tallied();
    EXPECT_EQ(tally.PointCounts(), (std::array<qint32, PointCount>{10, 10, 0, 0, 0}));
    EXPECT_EQ(tally.outcomes().size(), 20);
}

TEST_F(RunningProcess, ClosedMidPollEndsTheProgramCleanly) {
    // The status pause after a stored message holds the poll while the window closes.
    writeFolder(folder, sim.device(), QStringLiteral("classic"));
    run({QStringLiteral("Сообщение загружено в память. ID=13")});
    const bool ended = program.waitForFinished(120000);
    ASSERT_TRUE(ended) << "the program kept running after its window closed";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    EXPECT_EQ(journalIds(folder), (QStringList{"11", "12", "13"}));
    EXPECT_EQ(onPhone().size(), 18);
    expectNothingLost();
}

} // namespace
