// The auditor's package of a shared voting: exported from a real database that two nodes
// shipped their journals and checkpoints to, checked by quorvel-verify, and each kind of
// tampering named.
#include "app/ExportCommand.h"
#include "app/RecordSetup.h"
#include "files/Settings.h"
#include "journal/CheckpointStore.h"
#include "journal/JournalTree.h"
#include "store/JournalShipper.h"
#include "tests/common/RunVerifier.h"
#include "tests/common/TempProgramFolder.h"
#include "tests/store/ReceiverNode.h"
#include "tests/store/StoreTestKit.h"
#include "voting/AuditPackage.h"

#include <functional>
#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>

using namespace StoreTestKit;

namespace {

// The List.ini section, the resets, the messages and the export's argument all have to carry this
// one name, or the lines and the answers would belong to different votings.
const QString Opros = QStringLiteral("Опрос");

// Signs the journal as it stands at the call: the tree is built afresh from the file, and the
// checkpoint goes to the folder beside it. Lines appended later stay unsigned until the next call.
// A failed assertion leaves only this helper, and the caller goes on.
void sign(const QString& journal, const QString& origin, const SigningKey& key) {
    JournalTree tree(journal);
    ASSERT_TRUE(tree.readMore());
    ASSERT_FALSE(CheckpointStore::writeCheckpoint(tree.state(), origin, key,
                                                  CheckpointStore::folderBeside(journal)));
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content, since WriteOnly alone truncates. Without the Text flag the bytes go
// out as given, so line ends are not converted on the way.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The order file's lines after its first, changed by f.
void editOrder(const QString& package, const std::function<void(QList<QByteArray>&)>& f) {
    const QString path = QDir(package).filePath(AuditPackage::OrderFile);
    QList<QByteArray> lines = readAll(path).split('\n');
    // The file ends with a newline, so split leaves an empty piece after it. Unless that piece is
    // dropped, f would see a line that is not there.
    lines.removeLast();
    QList<QByteArray> body = lines.mid(1);
    f(body);
    writeAll(path, lines.first() + '\n' + body.join('\n') + '\n');
}

QString nodeFile(const QString& package, const QString& node, const QString& name) {
    return QDir(package).filePath(AuditPackage::NodesFolder + u'/' + node + u'/' + name);
}

// The fixture leaves a database holding ten lines in a known order: the desk's first line, its
// reset, id-0 and id-1, then b's first line, id-1, id-2, the foreign line, id-3 and id-4. The
// expected line numbers, checkpoint sizes and vote counts in the tests come from this layout, so a
// record added here changes them.
class SharedAudit : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = PgCluster::missing(); !why.isEmpty()) {
            GTEST_SKIP() << why.toStdString();
        }
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error().toStdString();
        m_folder.writeBytes(QStringLiteral("List.ini"),
                            QStringLiteral("[Опрос]\r\n0=да\r\n1=нет\r\n").toUtf8());
        // The export is called with just the voting and a folder, so the database and the node's
        // name have to reach it through the settings.
        Settings::write(Settings::StoreUrl, m_cluster.url());
        Settings::write(Settings::StoreNode, QStringLiteral("desk"));
        // The desk's key is the program's own; its journal is signed by the export, which finds
        // that checkpoint beside the journal before the database has it.
        RecordSetup::Loaded record = RecordSetup::load();
        ASSERT_TRUE(record.key.has_value());
        m_deskKey = record.key->verifier().text();
        const auto bKey = SigningKey::generate(QStringLiteral("quorvel-b"));
        ASSERT_TRUE(bKey.has_value());
        m_bKey = bKey->verifier().text();

        const QString deskJournal = m_folder.file(ReceivedJournal::fileName());
        JournalShipper desk(StoreSettings::fromValues(m_cluster.url(), "desk", "control", ""),
                            deskJournal);
        desk.setVerifierKey(m_deskKey);
        desk.start();
        ASSERT_TRUE(ReceivedJournal(deskJournal)
                        .append({JournalRecord::reset(Opros, QDateTime::currentDateTime())}));
        // One record makes two lines, because a new journal begins with a line of its own. That is
        // why the line totals in these tests are one higher than the records appended.
        ASSERT_TRUE(waitFor([&] { return desk.status().shippedLines == 2; }, 20000));
        ASSERT_TRUE(ReceivedJournal(deskJournal).append(gatewayRecords(0, 2, "да", Opros)));
        desk.nudge();
        // Node b may start only once these four lines are in the database. The desk's reset and
        // its id-1 then come ahead of b's lines, which settles that id-1 counts as the desk's ДА
        // and not as b's НЕТ.
        ASSERT_TRUE(waitFor([&] { return desk.status().shippedLines == 4; }, 20000));

        // Node b: a line of another program's bytes (no UTF-8, a CR before its LF) among its
        // own, a checkpoint halfway and one at its end.
        const QString bDir = m_folder.file(QStringLiteral("b"));
        ASSERT_TRUE(QDir().mkpath(bDir));
        m_bJournal = QDir(bDir).filePath(ReceivedJournal::fileName());
        JournalShipper b(StoreSettings::fromValues(m_cluster.url(), "b", "intake", ""), m_bJournal);
        b.setVerifierKey(m_bKey);
        b.start();
        ASSERT_TRUE(ReceivedJournal(m_bJournal).append(gatewayRecords(1, 2, "нет", Opros)));
        {
            // The inner scope closes the file, so the raw line is on disk before sign reads the
            // journal.
            QFile file(m_bJournal);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("\xff\xfe not ours\r\n");
        }
        sign(m_bJournal, QStringLiteral("quorvel/b"), *bKey);
        ASSERT_TRUE(ReceivedJournal(m_bJournal).append(gatewayRecords(3, 2, "нет", Opros)));
        sign(m_bJournal, QStringLiteral("quorvel/b"), *bKey);
        desk.nudge();
        b.nudge();
        // Shipped lines alone are not enough, as checkpoints and keys are waited for separately.
        // count(verifier_key) skips NULL, so a node whose key has not come yet is not counted. The
        // two checkpoints are both b's.
        ASSERT_TRUE(waitFor(
            [&] {
                return desk.status().behind() == 0 && b.status().behind() == 0 &&
                       m_cluster.value("SELECT count(*) FROM quorvel_checkpoints") == "2" &&
                       m_cluster.value("SELECT count(verifier_key) FROM quorvel_nodes") == "2";
            },
            20000));
        desk.stop();
        b.stop();
    }

    // A fresh export of the shared voting; the package's folder.
    QString exported() {
        // The counter gives each export a folder of its own (out1, out2 and so on), so a package
        // changed by one case is never the starting point of the next.
        const QString out = m_folder.file(QStringLiteral("out%1").arg(++m_exports));
        // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions
        // returning void. After a failed export the path is still returned, and the caller's
        // checks run on it.
        EXPECT_EQ(ExportCommand::run({Opros, out}), 0);
        return QDir(out).filePath(AuditPackage::folderName(Opros));
    }

    PgCluster m_cluster;
    TempProgramFolder m_folder;
    QByteArray m_deskKey;
    QByteArray m_bKey;
    QString m_bJournal;
    int m_exports = 0;
};

// Checks the untouched package from several sides: b's files against their originals, then the
// keys, the order and the count as the verifier prints them, and at last the proof of one voter's
// message.
TEST_F(SharedAudit, EveryNodesJournalSignedOrderedAndCountedAgain) {
    const QString package = exported();
    // Byte for byte as the node keeps it, or its checkpoints' roots could not be found.
    EXPECT_EQ(readAll(nodeFile(package, "b", ReceivedJournal::fileName())), readAll(m_bJournal));
    EXPECT_EQ(readAll(nodeFile(package, "b", "quorvel-b.vkey")), m_bKey + '\n');

    const VerifyRun run = verify({package});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
    EXPECT_TRUE(run.out.contains("node desk: key: " + QString::fromUtf8(m_deskKey)))
        << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("node b: key: " + QString::fromUtf8(m_bKey)))
        << qPrintable(run.out);
    // Four lines of the desk and six of b, the foreign line included.
    EXPECT_TRUE(run.out.contains("order: 10 lines of 2 nodes (b intake, desk control)"))
        << qPrintable(run.out);
    // id-1 came to both nodes: once.
    EXPECT_TRUE(run.out.contains("ДА 2, НЕТ 3; votes 5")) << qPrintable(run.out);
    EXPECT_TRUE(run.out.endsWith("OK\n"));

    // A voter's proof comes from the folder of the node that took the message.
    const VerifyRun proof = verify({"--prove", "+7900id-2", nodeFile(package, "b", ".")});
    EXPECT_EQ(proof.exitCode, 0) << qPrintable(proof.err);
    EXPECT_TRUE(proof.err.contains("1 message(s) of +7900id-2 proved")) << qPrintable(proof.err);
}

// Runs a separate Python check over the same package, so that agreement does not rest on the
// verifier alone.
TEST_F(SharedAudit, AnIndependentCheckAgreesOnEveryNodeAndTheOrder) {
    const QString package = exported();
    QProcess python;
    python.start(QStringLiteral(QUORVEL_PYTHON3),
                 {QStringLiteral(QUORVEL_INDEPENDENT_CHECK), "--shared", package});
    // A Python that cannot be started fails here as well as one that takes over a minute. Neither
    // is taken for a skip.
    ASSERT_TRUE(python.waitForFinished(60000));
    const QString said = QString::fromUtf8(python.readAllStandardOutput());
    const QString complained = QString::fromUtf8(python.readAllStandardError());
    // Exit code 77 is the script's way to say that it cannot do the check here. Its standard
    // output then becomes the reason for the skip.
    if (python.exitCode() == 77) {
        GTEST_SKIP() << qPrintable(said);
    }
    // The exit code means something only after a normal exit, so a crash is checked for
    // separately.
    EXPECT_EQ(python.exitStatus(), QProcess::NormalExit) << qPrintable(complained);
    EXPECT_EQ(python.exitCode(), 0) << qPrintable(said + complained);
    EXPECT_TRUE(said.contains("2 nodes and the order of their 10 lines agree")) << qPrintable(said);
}

// One way to spoil a good package and the complaint it must bring. The desk's key is passed to
// each change, though only the case that swaps keys uses it. The message is a fragment looked for
// in the verifier's error output.
struct Tampering {
    const char* name;
    std::function<void(const QString& package, const QByteArray& deskKey)> change;
    const char* message;
};

TEST_F(SharedAudit, EachTamperingIsNamed) {
    const Tampering cases[] = {
        {"ALineOfOneNodeChanged",
         [](const QString& p, const QByteArray&) {
             const QString journal = nodeFile(p, "b", ReceivedJournal::fileName());
             writeAll(journal, readAll(journal).replace("+7900id-2", "+7900id-9"));
         },
         "node b: checkpoint 000000000003.note does not hold: journal lines 2-4"},
        {"ALineMovedInTheOrder",
         [](const QString& p, const QByteArray&) {
             editOrder(p, [](QList<QByteArray>& lines) { lines.swapItemsAt(1, 2); });
         },
         "order.txt takes line 2 of node desk after its line 3"},
        {"ALineMissingFromTheOrder",
         [](const QString& p, const QByteArray&) {
             editOrder(p, [](QList<QByteArray>& lines) { lines.removeAll("b\t3\ti"); });
         },
         "order.txt does not name line 3 of node b"},
        {"ALineNamedTwice",
         [](const QString& p, const QByteArray&) {
             editOrder(p, [](QList<QByteArray>& lines) { lines.append("desk\t3\tc"); });
         },
         "order.txt names line 3 of node desk twice"},
        {"ANodesLinesTakenBeforeTheDesksReset",
         [](const QString& p, const QByteArray&) {
             editOrder(p, [](QList<QByteArray>& lines) {
                 // A stable partition keeps each node's own lines in sequence, so the order file
                 // stays well formed and only the recount can tell. With b's id-1 now ahead of the
                 // desk's, just id-0 is left for ДА: 1 and not 2.
                 std::stable_partition(lines.begin(), lines.end(),
                                       [](const QByteArray& l) { return l.startsWith("b\t"); });
             });
         },
         "gives 2 votes for \"ДА\", the journal counts 1"},
        {"AnOrderLineDamaged",
         [](const QString& p, const QByteArray&) {
             // The plus sign is the damage: many number parsers would take +3 for 3, but the order
             // file's form does not allow it.
             editOrder(p, [](QList<QByteArray>& lines) { lines[4] = "b\t+3\ti"; });
         },
         "order.txt line 6 is damaged"},
        {"AnOrderLineOfANodeWithoutAFolder",
         [](const QString& p, const QByteArray&) {
             editOrder(p, [](QList<QByteArray>& lines) { lines[0].replace("desk", "../desk"); });
         },
         "order.txt line 2 names the node \"../desk\", which has no folder in nodes/"},
        {"ANodeThatSignsNothing",
         [](const QString& p, const QByteArray&) {
             QFile::remove(nodeFile(p, "b", "quorvel-b.vkey"));
             QDir(nodeFile(p, "b", "checkpoints")).removeRecursively();
         },
         "node b: no verifier key and no checkpoints: nothing in its journal is signed"},
        {"ACheckpointDropped",
         [](const QString& p, const QByteArray&) {
             QFile::remove(nodeFile(p, "b", "checkpoints/000000000005.note"));
         },
         "node b: 2 journal lines after the last checkpoint (journal lines 5-6) are not yet "
         "signed"},
        {"AnotherNodesKey",
         [](const QString& p, const QByteArray& deskKey) {
             QFile::remove(nodeFile(p, "b", "quorvel-b.vkey"));
             writeAll(nodeFile(p, "b", "quorvel-desk.vkey"), deskKey + '\n');
         },
         "node b: none of the 2 checkpoints is signed by the key"},
    };
    for (const Tampering& t : cases) {
        SCOPED_TRACE(t.name);
        const QString package = exported();
        // The package must pass before it is changed, or the failure afterwards would prove
        // nothing about the tampering.
        ASSERT_EQ(verify({package}).exitCode, 0);
        t.change(package, m_deskKey);
        const VerifyRun run = verify({package});
        EXPECT_EQ(run.exitCode, 1) << qPrintable(run.out + run.err);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(t.message))) << qPrintable(run.err);
    }
}

} // namespace

namespace {

// A third node, run as a receiver process of its own with no desk behind it, has to appear in the
// export as the first two do.
TEST_F(SharedAudit, AHeadlessReceiverNodeSignsItsJournalToo) {
    const QByteArray secret = "node-secret";
    const QString secretFile = m_folder.file(QStringLiteral("secret"));
    writeAll(secretFile, secret + '\n');
    // A folder of its own: checkpoints/ goes beside the journal.
    ASSERT_TRUE(QDir().mkpath(m_folder.file(QStringLiteral("r"))));
    const QString journal = m_folder.file(QStringLiteral("r/Received.txt"));
    const QString keyFolder = m_folder.file(QStringLiteral("r-key"));
    {
        // The scope matters: the receiver ends at its close, and the checks after it depend on the
        // last checkpoint signed at that moment.
        ReceiverNode receiver(journal, secretFile,
                              {"--store", m_cluster.url(), "--node", "r", "--voting", Opros,
                               "--record-key", keyFolder});
        ASSERT_TRUE(receiver.start()) << qPrintable(receiver.errors());
        GatewayClient client(receiver.port());
        // The id id-1 is already in the journals of the desk and b, so the export also meets a
        // message that three nodes took.
        for (const QByteArray id : {"r-1", "id-1"}) {
            ASSERT_EQ(
                client.get(ReceiverNode::target(secret, id, "%D0%B4%D0%B0", "%2B7901")).status,
                200);
        }
        // Three lines: the journal's first one and the two messages.
        ASSERT_TRUE(waitFor(
            [&] {
                return m_cluster.value(
                           "SELECT shipped_lines FROM quorvel_nodes WHERE node = 'r'") == "3";
            },
            20000));
        EXPECT_TRUE(receiver.errors().contains("record: key quorvel-r+"))
            << qPrintable(receiver.errors());
    }
    // Its last checkpoint was signed and shipped as it ended.
    EXPECT_EQ(m_cluster.value("SELECT max(size) FROM quorvel_checkpoints WHERE node = 'r'"), "2");

    // The ten lines of the fixture and this node's three make 13.
    const VerifyRun run = verify({exported()});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
    EXPECT_TRUE(run.out.contains("node r: key: quorvel-r+")) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("order: 13 lines of 3 nodes")) << qPrintable(run.out);
}

} // namespace
