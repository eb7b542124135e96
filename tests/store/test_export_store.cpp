// quorvel --export with [Store]: the shared voting as the database has it, a row per node, and
// nothing shipped by the export itself.
#include "app/ExportCommand.h"
#include "files/Settings.h"
#include "store/JournalShipper.h"
#include "tests/common/TempProgramFolder.h"
#include "tests/store/StoreTestKit.h"
#include "voting/ResultsExport.h"

#include <gtest/gtest.h>

using namespace StoreTestKit;

namespace {

TEST(ExportStore, SharedFiguresAndARowPerNode) {
    PgCluster cluster;
    QUORVEL_START_CLUSTER(cluster);
    TempProgramFolder folder;
    const QString opros = QStringLiteral("Опрос");
    folder.writeBytes(QStringLiteral("List.ini"),
                      QStringLiteral("[Опрос]\r\n0=да\r\n1=нет\r\n").toUtf8());
    Settings::write(Settings::StoreUrl, cluster.url());
    Settings::write(Settings::StoreNode, QStringLiteral("desk"));

    // The running window's journal and its shipper, and an intake node.
    const QString deskJournal = folder.file(ReceivedJournal::fileName());
    JournalShipper desk(StoreSettings::fromValues(cluster.url(), "desk", "control", ""),
                        deskJournal);
    desk.start();
    ASSERT_TRUE(ReceivedJournal(deskJournal)
                    .append({JournalRecord::reset(opros, QDateTime::currentDateTime())}));
    ASSERT_TRUE(waitFor([&] { return desk.status().shippedLines == 2; }, 20000));
    ASSERT_TRUE(ReceivedJournal(deskJournal).append(gatewayRecords(0, 2, "да", opros)));
    desk.nudge();
    ASSERT_TRUE(waitFor([&] { return desk.status().shippedLines == 4; }, 20000));
    const QString other = folder.file(QStringLiteral("b.txt"));
    JournalShipper b(StoreSettings::fromValues(cluster.url(), "b", "intake", ""), other);
    b.start();
    ASSERT_TRUE(ReceivedJournal(other).append(gatewayRecords(1, 4, "нет", opros)));
    desk.nudge();
    b.nudge();
    ASSERT_TRUE(
        waitFor([&] { return desk.status().behind() == 0 && b.status().behind() == 0; }, 20000));
    desk.stop();
    b.stop();

    const QString out = folder.file(QStringLiteral("out"));
    ASSERT_EQ(ExportCommand::run({opros, out}), 0);
    QFile results(ResultsExport::fileNames(out, opros).results);
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    const QString table = QString::fromUtf8(results.readAll());
    // id-1 came to both nodes: once.
    EXPECT_TRUE(table.contains("\r\nДА,,2,40\r\n")) << qPrintable(table);
    EXPECT_TRUE(table.contains("\r\nНЕТ,,3,60\r\n")) << qPrintable(table);
    EXPECT_TRUE(table.contains("\r\nnode,b,5,5\r\n")) << qPrintable(table);
    EXPECT_TRUE(table.contains("\r\nnode,desk,4,4\r\n")) << qPrintable(table);
    EXPECT_EQ(cluster.value("SELECT count(*) FROM quorvel_nodes"), "2");

    // The database away: said, and no files that would pass for the shared figures.
    cluster.stop();
    EXPECT_EQ(ExportCommand::run({opros, folder.file(QStringLiteral("out2"))}), 1);
}

} // namespace
