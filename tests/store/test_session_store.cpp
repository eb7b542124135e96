// The session as a node of a shared voting: what the status line says of the shipping.
#include "session/StoreLink.h"
#include "session/VotingSession.h"
#include "store/JournalShipper.h"
#include "tests/store/StoreTestKit.h"
#include "voting/ResultsExport.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace StoreTestKit;

namespace {

TEST(SessionStore, StatusLineSaysHowFarBehindThenWarnsThenClears) {
    PgCluster cluster;
    QUORVEL_START_CLUSTER(cluster);
    cluster.stop();
    QTemporaryDir folder;
    const QString journalPath = folder.filePath(QStringLiteral("Received.txt"));
    VotingSession session(journalPath);
    QString text;
    bool warning = false;
    QObject::connect(&session, &VotingSession::storeStatusShown, [&](const QString& t, bool w) {
        text = t;
        warning = w;
    });
    session.setStore(StoreSettings::fromValues(cluster.url(), "desk", "control", "2"));
    ASSERT_TRUE(ReceivedJournal(journalPath).append(gatewayRecords(0, 2, QStringLiteral("да"))));
    ASSERT_TRUE(waitFor([&] { return text.startsWith("Общий счет отстает на 3 строки"); }, 10000))
        << text.toStdString();
    EXPECT_TRUE(text.contains("база данных недоступна")) << text.toStdString();
    EXPECT_FALSE(warning);
    ASSERT_TRUE(waitFor([&] { return warning; }, 10000)) << text.toStdString();
    EXPECT_TRUE(text.contains("в базу ничего не передано уже")) << text.toStdString();

    ASSERT_TRUE(cluster.start()) << cluster.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return text.isEmpty() && !warning; }, 20000)) << text.toStdString();
    EXPECT_EQ(session.store()->status().shippedLines, 3);
}

TEST(SessionStore, WindowsResultsAreTheSharedVotingsOverEveryNode) {
    PgCluster cluster;
    QUORVEL_START_CLUSTER(cluster);
    QTemporaryDir folder;
    const QString list = folder.filePath(QStringLiteral("List.ini"));
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Опрос]\r\n0=да,yes\r\n1=нет\r\n").toUtf8());
    }
    VotingSession desk(folder.filePath(QStringLiteral("Received.txt")));
    desk.setStore(StoreSettings::fromValues(cluster.url(), "desk", "control", ""));
    ASSERT_TRUE(desk.open(QStringLiteral("Опрос"), list, 60));
    ASSERT_TRUE(desk.reset(QDateTime::currentDateTime()));
    ASSERT_TRUE(waitFor([&] { return desk.store()->status().shippedLines == 2; }, 20000));
    // Typed in on the desk, journalled on an intake node: one count.
    ASSERT_TRUE(desk.takeTyped(QStringLiteral("да"), 3, QDateTime::currentDateTime()));
    const QString other = folder.filePath(QStringLiteral("b.txt"));
    JournalShipper b(StoreSettings::fromValues(cluster.url(), "b", "intake", ""), other);
    b.start();
    ASSERT_TRUE(ReceivedJournal(other).append(
        gatewayRecords(0, 2, QStringLiteral("нет"), QStringLiteral("Опрос"))));
    b.nudge();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto& p = desk.results().counter().PointCounts();
            return p[0] == 3 && p[1] == 2;
        },
        20000))
        << desk.results().counter().PointCounts()[0] << "/"
        << desk.results().counter().PointCounts()[1];
    // Opened again: the same figures, from the database.
    ASSERT_TRUE(desk.open(QStringLiteral("Опрос"), list, 60));
    EXPECT_TRUE(waitFor([&] { return desk.results().counter().PointCounts()[1] == 2; }, 20000));
    EXPECT_EQ(desk.results().counter().PointCounts()[0], 3);
    EXPECT_EQ(cluster.value("SELECT open_voting FROM quorvel_nodes WHERE node = 'desk'"), "Опрос");

    // The export: the shared figures, then a row per node.
    ASSERT_TRUE(waitFor([&] { return desk.store()->sharedCount()->nodes().size() == 2; }, 10000));
    const QString out = folder.filePath(QStringLiteral("export"));
    ASSERT_EQ(desk.exportResults(out, [] { return QByteArray("png"); }), std::nullopt);
    QFile csv(ResultsExport::fileNames(out, QStringLiteral("Опрос")).results);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    EXPECT_TRUE(text.contains("\r\nГолосов,5\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nnode,b,3,3\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nnode,desk,")) << text.toStdString();
}

TEST(SessionStore, RussianLineCountsAndCauses) {
    StoreStatus s;
    s.journalLines = 21;
    s.shippedLines = 0;
    EXPECT_EQ(StoreLink::text(s, 30), "Общий счет отстает на 21 строку");
    s.journalLines = 12;
    EXPECT_EQ(StoreLink::text(s, 30), "Общий счет отстает на 12 строк");
    s.journalLines = 104;
    s.problem = StoreStatus::Problem::NewerSchema;
    s.newerVersion = 4;
    EXPECT_EQ(StoreLink::text(s, 30), "Общий счет отстает на 104 строки (схема базы данных "
                                      "версии 4 новее этой программы: в базу ничего не пишется)");
    s.journalLines = 0;
    s.problem = StoreStatus::Problem::Settings;
    s.detail = StoreSettings::fromValues("host=db password=x", "n", "", "").problem();
    EXPECT_TRUE(StoreLink::text(s, 30).contains("~/.pgpass"))
        << StoreLink::text(s, 30).toStdString();
}

} // namespace
