// quorvel-gateway-receiver as an intake node of a shared voting, against a real PostgreSQL.
#include "store/JournalShipper.h"
#include "store/SharedCount.h"
#include "tests/store/ReceiverNode.h"
#include "tests/store/StoreTestKit.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <thread>

using namespace StoreTestKit;

namespace {

const QByteArray Secret = "node-secret";

QByteArray target(const QByteArray& id, const QByteArray& text = "%D0%B4%D0%B0") {
    return ReceiverNode::target(Secret, id, text);
}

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
        ASSERT_EQ(toA.get(target("m" + QByteArray::number(k))).status, 200);
    }
    for (int k = 20; k < 40; ++k) { // 20..29 reach both
        ASSERT_EQ(toB.get(target("m" + QByteArray::number(k))).status, 200);
    }
    ASSERT_EQ(toB.get(target("n1", "%D0%BD%D0%B5%D1%82")).status, 200);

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
                if (client.get(target("k" + QByteArray::number(k))).status != 200) {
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
        ASSERT_EQ(client.get(target("w" + QByteArray::number(k))).status, 200);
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
