// quorvel-gateway-receiver as an intake node of a shared voting, against a real PostgreSQL.
#include "store/JournalShipper.h"
#include "store/SharedCount.h"
#include "tests/store/StoreTestKit.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <csignal>
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <thread>

using namespace StoreTestKit;

namespace {

const QByteArray Secret = "node-secret";

// One receiver process of a node: started on a free port, its standard error kept.
class ReceiverNode {
public:
    ReceiverNode(QString journal, QString secretFile, QStringList extra)
        : m_journal(std::move(journal)), m_secretFile(std::move(secretFile)),
          m_extra(std::move(extra)) {}
    ~ReceiverNode() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished();
        }
    }
    bool start() {
        m_process.start(QStringLiteral(QUORVEL_GATEWAY_RECEIVER),
                        QStringList{QStringLiteral("--journal"), m_journal,
                                    QStringLiteral("--secret-file"), m_secretFile,
                                    QStringLiteral("--port"), QStringLiteral("0"),
                                    QStringLiteral("--quiet")} +
                            m_extra);
        if (!m_process.waitForStarted()) {
            return false;
        }
        m_process.setReadChannel(QProcess::StandardOutput);
        while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
        }
        const QByteArray line = m_process.readLine().trimmed();
        m_port = line.startsWith("listening ") ? quint16(line.mid(10).toUInt()) : 0;
        return m_port != 0;
    }
    void kill() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }
    quint16 port() const { return m_port; }
    QString errors() {
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    static QByteArray target(const QByteArray& id, const QByteArray& text = "%D0%B4%D0%B0") {
        return "/sms?secret=" + GatewayClient::encoded(Secret) +
               "&from=%2B7900&to=1234&text=" + text +
               "&coding=0&charset=UTF-8&time=1766390000&id=" + id + "&smsc=FAKE";
    }

private:
    QString m_journal;
    QString m_secretFile;
    QStringList m_extra;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_errors;
};

class ReceiverStore : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_START_CLUSTER(cluster);
        secretFile = folder.filePath(QStringLiteral("secret"));
        QFile f(secretFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Secret + '\n');
    }
    QString journal(const QString& node) const { return folder.filePath(node + ".txt"); }
    std::unique_ptr<ReceiverNode> receiver(const QString& node, const QString& url = QString(),
                                           const QStringList& more = {}) {
        auto r = std::make_unique<ReceiverNode>(journal(node), secretFile,
                                                QStringList{QStringLiteral("--store"),
                                                            url.isEmpty() ? cluster.url() : url,
                                                            QStringLiteral("--node"), node} +
                                                    more);
        EXPECT_TRUE(r->start());
        return r;
    }
    QString shipped(const QString& node) {
        return cluster.value("SELECT shipped_lines FROM quorvel_nodes WHERE node = '" + node + "'");
    }
    // The database holds the node's journal exactly, line for line.
    void expectShippedExactly(const QString& node) {
        const QList<QByteArray> lines = fileLines(journal(node));
        ASSERT_TRUE(waitFor([&] { return shipped(node) == QString::number(lines.size()); }, 30000))
            << shipped(node).toStdString() << " of " << lines.size();
        EXPECT_EQ(cluster.value("SELECT count(DISTINCT line) FROM quorvel_lines WHERE node = '" +
                                node + "'"),
                  QString::number(lines.size()));
        QFile f(journal(node));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(cluster
                      .value("SELECT md5(string_agg(raw, E'\\n' ORDER BY line) || E'\\n') FROM "
                             "quorvel_lines WHERE node = '" +
                             node + "'")
                      .toLatin1(),
                  QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
    }

    PgCluster cluster;
    QTemporaryDir folder;
    QString secretFile;
};

TEST_F(ReceiverStore, SameMessageIdToTwoReceiversCountsOnceAndFollowsTheDesksVoting) {
    // The desk has «Финал» open and started.
    JournalShipper desk(StoreSettings::fromValues(cluster.url(), "desk", "control", ""),
                        journal("desk"));
    desk.setOpenVoting(QStringLiteral("Финал"));
    desk.start();
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(ReceivedJournal(journal("desk"))
                    .append({JournalRecord::reset(QStringLiteral("Финал"), now),
                             JournalRecord::mark(JournalRecord::Type::Start,
                                                 QStringLiteral("Финал"), now)}));
    desk.nudge();
    ASSERT_TRUE(waitFor([&] { return shipped("desk") == "3"; }, 20000));

    auto a = receiver("a");
    auto b = receiver("b");
    GatewayClient toA(a->port());
    GatewayClient toB(b->port());
    for (int k = 0; k < 30; ++k) {
        ASSERT_EQ(toA.get(ReceiverNode::target("m" + QByteArray::number(k))).status, 200);
    }
    for (int k = 20; k < 40; ++k) { // 20..29 reach both
        ASSERT_EQ(toB.get(ReceiverNode::target("m" + QByteArray::number(k))).status, 200);
    }
    ASSERT_EQ(toB.get(ReceiverNode::target("n1", "%D0%BD%D0%B5%D1%82")).status, 200);

    SharedCount count(StoreSettings::fromValues(cluster.url(), "desk", "control", ""),
                      QStringLiteral("Финал"),
                      {QStringLiteral("ДА"), QStringLiteral("НЕТ"), {}, {}, {}}, VotingRules(), 60);
    count.start();
    EXPECT_TRUE(waitFor(
        [&] {
            const auto& p = count.results().counter().PointCounts();
            return p[0] == 40 && p[1] == 1;
        },
        30000))
        << count.results().counter().PointCounts()[0];
    EXPECT_EQ(
        cluster.value("SELECT count(*) FROM quorvel_lines WHERE voting = 'Финал' AND kind = 'M'"),
        "51");
}

TEST_F(ReceiverStore, NodeKilledMidBatchShipsEveryLineOnceAfterItsRestart) {
    auto a = receiver("a", QString(), {QStringLiteral("--voting"), QStringLiteral("Show")});
    std::atomic<int> sent = 0;
    auto stream = [&](quint16 port, int from, int to) {
        std::thread sender([&, port, from, to] {
            GatewayClient client(port, 2000);
            for (int k = from; k < to; ++k) {
                if (client.get(ReceiverNode::target("k" + QByteArray::number(k))).status != 200) {
                    return;
                }
                ++sent;
            }
        });
        return sender;
    };
    std::thread first = stream(a->port(), 0, 1000000);
    ASSERT_TRUE(waitFor([&] { return shipped("a").toLongLong() > 500; }, 30000));
    a->kill();
    first.join();
    a = receiver("a", QString(), {QStringLiteral("--voting"), QStringLiteral("Show")});
    std::thread second = stream(a->port(), sent, sent + 500);
    second.join();
    expectShippedExactly("a");
}

TEST_F(ReceiverStore, WrongPasswordIsSaidOnStandardErrorAndIntakeGoesOn) {
    QFile f(cluster.passFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("127.0.0.1:*:*:quorvel:wrong\n");
    f.close();
    auto a = receiver("a", QString(),
                      {QStringLiteral("--voting"), QStringLiteral("Show"),
                       QStringLiteral("--warn-seconds"), QStringLiteral("1")});
    GatewayClient client(a->port());
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(client.get(ReceiverNode::target("w" + QByteArray::number(k))).status, 200);
    }
    EXPECT_TRUE(waitFor(
        [&] {
            const QString e = a->errors();
            return e.contains("refused the password") && e.contains("behind by 6 lines") &&
                   e.contains("nothing shipped for");
        },
        20000))
        << a->errors().toStdString();
    EXPECT_EQ(fileLines(journal("a")).size(), 6);
}

TEST_F(ReceiverStore, PasswordInTheUrlIsRefusedAtOnce) {
    QProcess p;
    p.start(QStringLiteral(QUORVEL_GATEWAY_RECEIVER),
            {QStringLiteral("--journal"), journal("a"), QStringLiteral("--secret-file"), secretFile,
             QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--store"),
             QStringLiteral("postgresql://quorvel:Vote-secret-1@127.0.0.1/quorvel")});
    ASSERT_TRUE(p.waitForFinished());
    EXPECT_EQ(p.exitCode(), 2);
    const QString error = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(error.contains("password file")) << error.toStdString();
    EXPECT_FALSE(error.contains("Vote-secret-1"));
}

} // namespace
