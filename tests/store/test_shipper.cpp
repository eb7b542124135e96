// The shipper against a real PostgreSQL: every journal line once, in order, whatever happens
// to the database on the way; a clear cause when it cannot ship, and the journal unharmed.
#include "store/JournalShipper.h"
#include "tests/store/StoreTestKit.h"

#include <atomic>
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <thread>

using namespace StoreTestKit;

namespace {

// Each test has one journal, and mostly one shipper following it into a database of its own. The
// pattern is to append, wait for caughtUp with an exact line count, then compare the table with
// the file.
class Shipper : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_START_CLUSTER(cluster);
        journalPath = folder.filePath(QStringLiteral("Received.txt"));
    }
    StoreSettings settings(const QString& node = QStringLiteral("node-a")) const {
        return StoreSettings::fromValues(cluster.url(), node, QStringLiteral("intake"), "");
    }
    ::testing::AssertionResult caughtUp(const JournalShipper& shipper, qint64 lines,
                                        int ms = 30000) {
        if (waitFor(
                [&] {
                    const StoreStatus s = shipper.status();
                    return s.journalLines == lines && s.shippedLines == lines;
                },
                ms)) {
            return ::testing::AssertionSuccess();
        }
        const StoreStatus s = shipper.status();
        return ::testing::AssertionFailure()
               << "journal " << s.journalLines << " shipped " << s.shippedLines << " problem "
               << int(s.problem) << " " << s.detail.toStdString();
    }
    // Every line of the journal once in the database, under its number, as the file holds it.
    void expectShippedExactly(const QString& node = QStringLiteral("node-a")) {
        // The file is the measure, so call this only when the shipper has caught up and nothing is
        // being appended.
        const QList<QByteArray> lines = fileLines(journalPath);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(cluster.value("SELECT count(*) FROM quorvel_lines WHERE node = '" + node + "'"),
                  QString::number(lines.size()));
        // Numbers 1..N without a gap, and the database's order is the journal's.
        EXPECT_EQ(cluster.value("SELECT count(*) FROM (SELECT line, row_number() OVER (ORDER BY "
                                "seq) AS k FROM quorvel_lines WHERE node = '" +
                                node + "') t WHERE line <> k"),
                  "0");
        // Joins the raw lines with newlines and adds one at the end, which must give back the file
        // byte for byte. The last line of the journal therefore has to be complete.
        const QString digest = cluster.value(
            "SELECT md5(string_agg(raw, E'\\n' ORDER BY line) || E'\\n') FROM quorvel_lines "
            "WHERE node = '" +
            node + "'");
        QFile f(journalPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(digest.toLatin1(),
                  QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
    }

    PgCluster cluster;
    QTemporaryDir folder;
    QString journalPath;
};

TEST_F(Shipper, ShipsEveryLineOnceAndFollowsTheJournal) {
    ReceivedJournal journal(journalPath);
    // The tab and the backslash in the text are characters that a journal of tab-separated lines
    // or a bulk load could garble. The digest at the end would show it.
    ASSERT_TRUE(journal.append(gatewayRecords(0, 500, QStringLiteral("да\tс табуляцией \\"))));
    JournalShipper shipper(settings(), journalPath);
    shipper.start();
    ASSERT_TRUE(caughtUp(shipper, 501)) << shipper.status().detail.toStdString();
    EXPECT_EQ(cluster.value("SELECT count(*) FROM quorvel_lines WHERE kind = 'M' AND voting = "
                            "'Show' AND identity LIKE 'gateway:id-%' AND NOT control"),
              "500");
    // Appended while it runs: followed, a batch at a time.
    for (int k = 0; k < 20; ++k) {
        // Ids go on from 500 without overlap, 100 in each of 20 rounds, so the total is 501 + 2000
        // = 2501.
        ASSERT_TRUE(journal.append(gatewayRecords(500 + 100 * k, 100, QStringLiteral("нет"))));
        shipper.nudge();
    }
    ASSERT_TRUE(caughtUp(shipper, 2501));
    expectShippedExactly();
    EXPECT_EQ(cluster.value("SELECT shipped_lines FROM quorvel_nodes WHERE node = 'node-a'"),
              "2501");
}

// A second thread keeps writing while the database is killed and started again. Afterwards the
// table must still match the journal line for line.
TEST_F(Shipper, DatabaseKilledMidStreamLosesAndDoublesNothing) {
    ReceivedJournal journal(journalPath);
    JournalShipper shipper(settings(), journalPath);
    shipper.start();
    std::atomic<bool> writing = true;
    std::atomic<int> written = 0;
    std::thread writer([&] {
        ReceivedJournal own(journalPath);
        for (int k = 0; k < 300 && writing; ++k) {
            // A failed append ends the loop before the counter grows, so the total of 15000
            // checked below proves that no append failed during the outage.
            if (!own.append(gatewayRecords(50 * k, 50, QStringLiteral("да")))) {
                break;
            }
            written += 50;
            shipper.nudge();
            QThread::msleep(10);
        }
    });
    // More than 1000 lines are in by now, while the writer needs at least three seconds for its
    // 300 rounds, so the kill falls in the middle of the stream.
    ASSERT_TRUE(waitFor([&] { return shipper.status().shippedLines > 1000; }, 30000));
    cluster.kill();
    // The journal goes on while the database is away; the status says how far behind.
    // Lines may pile up before the next batch finds the database gone.
    ASSERT_TRUE(waitFor(
        [&] {
            const StoreStatus status = shipper.status();
            return !status.connected && status.behind() > 200;
        },
        30000));
    ASSERT_TRUE(cluster.start()) << cluster.error().toStdString();
    // The writer must be done before the exact totals are checked, as caughtUp would otherwise
    // chase a growing journal.
    writer.join();
    ASSERT_EQ(written, 15000);
    // 300 batches of 50 and the first line make 15001. The longer limit leaves time to reconnect
    // and ship what piled up.
    ASSERT_TRUE(caughtUp(shipper, 15001, 60000)) << shipper.status().detail.toStdString();
    EXPECT_EQ(shipper.status().problem, StoreStatus::Problem::None);
    expectShippedExactly();
}

TEST_F(Shipper, RestartedNodeGoesOnWhereTheDatabaseSaysItGot) {
    ReceivedJournal journal(journalPath);
    ASSERT_TRUE(journal.append(gatewayRecords(0, 300, QStringLiteral("да"))));
    {
        JournalShipper first(settings(), journalPath);
        first.start();
        ASSERT_TRUE(caughtUp(first, 301));
    }
    ASSERT_TRUE(journal.append(gatewayRecords(300, 300, QStringLiteral("нет"))));
    // A line cut by a crash at the end is not shipped until it is whole.
    {
        QFile f(journalPath);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("M\t2026-");
    }
    JournalShipper second(settings(), journalPath);
    second.start();
    ASSERT_TRUE(caughtUp(second, 601));
    ASSERT_TRUE(journal.append(gatewayRecords(600, 10, QStringLiteral("да"))));
    // The cut line is closed by the next append and shipped as the line it now is.
    ASSERT_TRUE(caughtUp(second, 612));
    expectShippedExactly();
}

TEST_F(Shipper, DatabaseRestoredFromAnOlderDumpGetsWhatItLacks) {
    ReceivedJournal journal(journalPath);
    ASSERT_TRUE(journal.append(gatewayRecords(0, 200, QStringLiteral("да"))));
    JournalShipper shipper(settings(), journalPath);
    shipper.start();
    ASSERT_TRUE(caughtUp(shipper, 201));
    const QString dump = folder.filePath(QStringLiteral("older.dump"));
    ASSERT_TRUE(cluster.dump(dump)) << cluster.error().toStdString();
    ASSERT_TRUE(journal.append(gatewayRecords(200, 300, QStringLiteral("нет"))));
    shipper.nudge();
    ASSERT_TRUE(caughtUp(shipper, 501));
    ASSERT_TRUE(cluster.restore(dump)) << cluster.error().toStdString();
    ASSERT_TRUE(journal.append(gatewayRecords(500, 10, QStringLiteral("да"))));
    shipper.nudge();
    ASSERT_TRUE(caughtUp(shipper, 511)) << shipper.status().detail.toStdString();
    expectShippedExactly();
    // Only lines shipped a second time count as restored: 501 - 201 = 300. The ten appended after
    // the restore are new and are not among them.
    EXPECT_EQ(shipper.status().restoredLines, 300);
    EXPECT_EQ(cluster.value("SELECT restored FROM quorvel_state"), "1");
}

TEST_F(Shipper, RestoredWhileTheNodeWasDownIsNoticedFromItsMemory) {
    ReceivedJournal journal(journalPath);
    ASSERT_TRUE(journal.append(gatewayRecords(0, 100, QStringLiteral("да"))));
    const QString dump = folder.filePath(QStringLiteral("older.dump"));
    {
        JournalShipper shipper(settings(), journalPath);
        shipper.start();
        ASSERT_TRUE(caughtUp(shipper, 101));
        ASSERT_TRUE(cluster.dump(dump));
        ASSERT_TRUE(journal.append(gatewayRecords(100, 100, QStringLiteral("нет"))));
        shipper.nudge();
        ASSERT_TRUE(caughtUp(shipper, 201));
    }
    // The restored database claims 101 lines, while 201 had been shipped. The new shipper shares
    // only the settings and the journal path with the first, so its knowledge of the higher figure
    // must outlast the object that shipped them.
    ASSERT_TRUE(cluster.restore(dump)) << cluster.error().toStdString();
    JournalShipper again(settings(), journalPath);
    again.start();
    ASSERT_TRUE(caughtUp(again, 201));
    EXPECT_EQ(again.status().restoredLines, 100);
    expectShippedExactly();
}

struct FaultCase {
    const char* name;
    StoreStatus::Problem problem;
    const char* says; // in the English line
};

// Joins the fixture above with gtest's parameters, so each fault gets a fresh cluster and journal.
class ShipperFault : public Shipper, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ShipperFault, NamesTheCauseAndLeavesTheJournalAlone) {
    const FaultCase c = GetParam();
    const std::string name = c.name;
    QString url = cluster.url();
    if (name == "wrong-password") {
        QFile f(cluster.passFile());
        // Truncating removes the right password, so the wrong one is the only entry the client can
        // find.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("127.0.0.1:*:*:quorvel:not-the-password\n");
    } else if (name == "unreachable") {
        cluster.stop();
    } else if (name == "newer-schema") {
        // The table is made by the administrator and handed to the shipper's user, so that the
        // version is what stops the shipper and not a missing right.
        ASSERT_TRUE(cluster.adminSql("CREATE TABLE quorvel_schema (version integer NOT NULL); "
                                     "INSERT INTO quorvel_schema VALUES (9); "
                                     "ALTER TABLE quorvel_schema OWNER TO quorvel"));
    } else if (name == "password-in-url") {
        url += QStringLiteral(" password=Vote-secret-1");
    }
    JournalShipper shipper(StoreSettings::fromValues(url, "node-a", "intake", "1"), journalPath);
    shipper.start();
    ReceivedJournal journal(journalPath);
    ASSERT_TRUE(journal.append(gatewayRecords(0, 50, QStringLiteral("да"))));
    shipper.nudge();
    ASSERT_TRUE(waitFor([&] { return shipper.status().problem == c.problem; }, 20000))
        << int(shipper.status().problem) << " " << shipper.status().detail.toStdString();
    // The 50 messages and the first line make 51. This and the stall are waited for before the
    // line is taken, because the text is built from the status at that moment.
    ASSERT_TRUE(waitFor([&] { return shipper.status().behind() == 51; }, 5000));
    ASSERT_TRUE(waitFor([&] { return shipper.status().secondsStalled >= 1; }, 5000));
    const QString line = shipper.status().englishLine(1);
    EXPECT_TRUE(line.contains("behind by 51 lines")) << line.toStdString();
    EXPECT_TRUE(line.contains(QLatin1String(c.says))) << line.toStdString();
    // Holds in every case, but bites in the one whose URL carries this password: the message must
    // name the cause without repeating it.
    EXPECT_FALSE(line.contains("Vote-secret-1"));
    // Local intake goes on.
    ASSERT_TRUE(journal.append(gatewayRecords(50, 50, QStringLiteral("нет"))));
    EXPECT_EQ(fileLines(journalPath).size(), 101);
    if (name == "newer-schema") {
        // The one table is the one this test made. A shipper that meets a newer schema must not
        // add tables of its own beside it.
        EXPECT_EQ(cluster.value("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'quorvel%'"),
                  "1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShipperFault,
    ::testing::Values(
        FaultCase{"wrong-password", StoreStatus::Problem::Password, "refused the password"},
        FaultCase{"unreachable", StoreStatus::Problem::Unreachable, "cannot be reached"},
        FaultCase{"newer-schema", StoreStatus::Problem::NewerSchema, "version 9"},
        FaultCase{"password-in-url", StoreStatus::Problem::Settings, "password file"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // Test names in gtest may hold only letters, digits and underscores, so wrong-password
        // becomes wrong_password.
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

} // namespace
