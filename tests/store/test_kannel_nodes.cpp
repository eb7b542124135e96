// Two quorvel-gateway-receiver nodes of one shared voting behind one real Kannel: a bearerbox
// with a fake SMSC and two smsboxes, each with an sms-service that delivers to its own node,
// against a real PostgreSQL. Skipped where Kannel or PostgreSQL is not installed.
#include "store/SharedCount.h"
#include "tests/common/FreePort.h"
#include "tests/common/QtPrinters.h"
#include "tests/store/ReceiverNode.h"
#include "tests/store/StoreTestKit.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

using namespace StoreTestKit;

namespace {

const QByteArray Secret = "kannel-nodes-secret";
const QString Voting = QStringLiteral("Финал");
const std::array<QString, PointCount> Answers{
    QStringLiteral("ДА"), QStringLiteral("НЕТ"), {}, {}, {}};

const QString Bearerbox = QStringLiteral("/usr/sbin/bearerbox");
const QString Smsbox = QStringLiteral("/usr/sbin/smsbox");
const QString FakeSmsc = QStringLiteral("/usr/lib/kannel/test/fakesmsc");

// One bearerbox whose fake SMSC takes messages from fakesmsc, and an smsbox per node whose
// catch-all sms-service gets that node's URL. bearerbox hands each message to one of the
// smsboxes connected to it. Every process is stopped by its own QProcess.
class Kannel {
public:
    static QString missing() {
        for (const QString& tool : {Bearerbox, Smsbox, FakeSmsc}) {
            if (!QFileInfo(tool).isExecutable()) {
                return tool + QStringLiteral(" not found; scripts/setup installs the Debian "
                                             "packages kannel and kannel-extras");
            }
        }
        return {};
    }

    explicit Kannel(QString folder) : m_dir(std::move(folder)) {}
    ~Kannel() {
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) {
                (*it)->kill();
                (*it)->waitForFinished();
            }
        }
    }

    bool start(const QList<quint16>& nodePorts) {
        m_smscPort = freeLoopbackPort();
        const quint16 adminPort = freeLoopbackPort();
        m_boxPort = freeLoopbackPort();
        if (!write(QStringLiteral("bearerbox.conf"),
                   QStringLiteral("group = core\nadmin-port = %1\nadmin-password = \"%2\"\n"
                                  "admin-interface = 127.0.0.1\nsmsbox-port = %3\n"
                                  "box-allow-ip = 127.0.0.1\nlog-file = \"%4/bearerbox.log\"\n"
                                  "log-level = 1\naccess-log = \"%4/access.log\"\n\n"
                                  "group = smsc\nsmsc = fake\nsmsc-id = FAKE\nport = %5\n"
                                  "connect-allow-ip = 127.0.0.1\n\n"
                                  "group = smsbox\nbearerbox-host = 127.0.0.1\n")
                       .arg(adminPort)
                       .arg(QString::fromLatin1(Secret))
                       .arg(m_boxPort)
                       .arg(m_dir)
                       .arg(m_smscPort))) {
            return false;
        }
        run(Bearerbox, {m_dir + QStringLiteral("/bearerbox.conf")});
        if (!waitFor(
                [&] { return log(QStringLiteral("bearerbox.log")).contains("entering mainloop"); },
                10000)) {
            return false;
        }
        for (int k = 0; k < nodePorts.size(); ++k) {
            // Retries of a node that does not answer come 2 s apart, up to a minute.
            const QString conf = QStringLiteral("smsbox-%1.conf").arg(k);
            if (!write(conf,
                       QStringLiteral(
                           "group = core\nsmsbox-port = %1\n\n"
                           "group = smsbox\nbearerbox-host = 127.0.0.1\nbearerbox-port = %1\n"
                           "log-file = \"%2/smsbox-%3.log\"\nlog-level = 1\nmo-recode = true\n"
                           "http-request-retry = 30\nhttp-queue-delay = 2\n\n"
                           "group = sms-service\nkeyword = default\ncatch-all = true\n"
                           "max-messages = 0\nget-url = \"http://127.0.0.1:%4/sms?secret=%5"
                           "&from=%p&to=%P&text=%b&coding=%c&charset=%C&time=%T&id=%I&smsc=%i\"\n")
                           .arg(m_boxPort)
                           .arg(m_dir)
                           .arg(k)
                           .arg(nodePorts[k])
                           .arg(QString::fromLatin1(Secret)))) {
                return false;
            }
            m_smsboxes.append(run(Smsbox, {m_dir + QLatin1Char('/') + conf}));
        }
        return waitFor(
            [&] {
                return log(QStringLiteral("bearerbox.log")).count("Client connected") ==
                       nodePorts.size();
            },
            10000);
    }

    // COUNT messages «да» from fakesmsc, one every INTERVAL seconds.
    void send(int count, double interval) {
        run(FakeSmsc, {QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-r"),
                       QString::number(m_smscPort), QStringLiteral("-i"), QString::number(interval),
                       QStringLiteral("-m"), QString::number(count),
                       QStringLiteral("+79001234567 1234 text да")});
    }
    // Requests of smsbox K that found no node or no answer (each tried again later).
    int failedRequests(int k) const {
        return log(QStringLiteral("smsbox-%1.log").arg(k)).count("Couldn't fetch");
    }
    // Messages bearerbox took from the SMSC.
    int received() const { return log(QStringLiteral("access.log")).count("Receive SMS"); }
    // Whether every smsbox still runs: one that dies takes the messages it holds with it.
    bool smsboxesRun() const {
        for (const QProcess* box : m_smsboxes) {
            if (box->state() == QProcess::NotRunning) {
                return false;
            }
        }
        return true;
    }
    QString tails() const {
        QString out;
        for (const QString& name :
             QDir(m_dir).entryList({QStringLiteral("*.log"), QStringLiteral("*.out")})) {
            out += QStringLiteral("--- ") + name + u'\n' +
                   QString::fromUtf8(log(name).right(1500)) + u'\n';
        }
        return out;
    }

private:
    bool write(const QString& name, const QString& text) {
        QFile f(m_dir + QLatin1Char('/') + name);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0;
    }
    QProcess* run(const QString& program, const QStringList& args) {
        auto* p = new QProcess;
        m_processes.emplace_back(p);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(m_dir + QStringLiteral("/%1.out").arg(m_processes.size()));
        p->start(program, args);
        p->waitForStarted();
        return p;
    }
    QByteArray log(const QString& name) const {
        QFile f(m_dir + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString m_dir;
    quint16 m_smscPort = 0;
    quint16 m_boxPort = 0;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QList<QProcess*> m_smsboxes;
};

class KannelNodes : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = Kannel::missing(); !why.isEmpty()) {
            GTEST_SKIP() << why.toStdString();
        }
        QUORVEL_START_CLUSTER(cluster);
        secretFile = folder.filePath(QStringLiteral("secret"));
        QFile f(secretFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Secret + '\n');
        f.close();
        for (int k = 0; k < 2; ++k) {
            nodes.push_back(std::make_unique<ReceiverNode>(
                journal(k), secretFile,
                QStringList{QStringLiteral("--store"), cluster.url(), QStringLiteral("--node"),
                            name(k), QStringLiteral("--voting"), Voting}));
            ASSERT_TRUE(nodes.back()->start());
        }
        ASSERT_TRUE(kannel.start({nodes[0]->port(), nodes[1]->port()}))
            << kannel.tails().toStdString();
        count = std::make_unique<SharedCount>(
            StoreSettings::fromValues(cluster.url(), "desk", "control", ""), Voting, Answers,
            VotingRules(), 60);
        count->start();
    }

    // Waits until bearerbox has every message and the shared count and the counts view show
    // that many votes for ДА, or fails; skips the test when an smsbox died (Kannel's loss).
    void expectCounted(int messages) {
        ASSERT_TRUE(waitFor([&] { return kannel.received() == messages; }, 60000))
            << kannel.received() << " of " << messages << " reached bearerbox";
        const bool counted = waitFor(
            [&] {
                return !kannel.smsboxesRun() ||
                       (count->results().counter().PointCounts()[0] == messages &&
                        viewVotes() == QString::number(messages));
            },
            90000);
        if (!kannel.smsboxesRun()) {
            GTEST_SKIP() << "an smsbox died and took the messages it held with it; nothing of "
                            "the nodes could be shown";
        }
        ASSERT_TRUE(counted) << count->results().counter().PointCounts()[0] << " counted of "
                             << messages << "\n"
                             << kannel.tails().toStdString();
    }
    // The gateway's ids a node counted (each once in its journal: a second time is a repeat).
    QSet<QString> countedIds(int node) {
        QSet<QString> ids;
        for (const QStringList& row : nodes[node]->listing(Voting)) {
            if (row.value(0) == QStringLiteral("counted")) {
                EXPECT_FALSE(ids.contains(row.value(1))) << row.value(1).toStdString();
                ids.insert(row.value(1));
            }
        }
        return ids;
    }
    static QString name(int node) { return QString(QChar(u'a' + node)); }
    QString journal(int node) const { return folder.filePath(name(node) + QStringLiteral(".txt")); }
    QString viewVotes() {
        return cluster.value(
            QStringLiteral("SELECT votes FROM quorvel_counts WHERE voting = '%1' AND point = 0")
                .arg(Voting));
    }
    // Every line of every node is in the database, and the count has read them all and
    // written its tally through the last of them.
    void waitAllShippedAndCounted() {
        ASSERT_TRUE(waitFor(
            [&] {
                for (int k = 0; k < int(nodes.size()); ++k) {
                    if (cluster.value(QStringLiteral("SELECT shipped_lines FROM quorvel_nodes "
                                                     "WHERE node = '%1'")
                                          .arg(name(k))) !=
                        QString::number(fileLines(journal(k)).size())) {
                        return false;
                    }
                }
                const QString last =
                    cluster.value(QStringLiteral("SELECT max(seq) FROM quorvel_lines"));
                return QString::number(count->lastSeq()) == last &&
                       cluster.value(QStringLiteral("SELECT max(through_seq) FROM "
                                                    "quorvel_tallies")) == last;
            },
            30000));
    }

    PgCluster cluster;
    QTemporaryDir folder;
    QString secretFile;
    std::vector<std::unique_ptr<ReceiverNode>> nodes;
    Kannel kannel{folder.path()};
    std::unique_ptr<SharedCount> count;
};

TEST_F(KannelNodes, EveryMessageCountsOnceWhicheverNodeTookItAndTheSameIdOnBothCountsOnce) {
    const int n = 1500;
    kannel.send(n, 0.002);
    ASSERT_NO_FATAL_FAILURE(expectCounted(n));
    if (IsSkipped()) {
        return;
    }
    const QSet<QString> a = countedIds(0);
    const QSet<QString> b = countedIds(1);
    EXPECT_GT(a.size(), 0);
    EXPECT_GT(b.size(), 0);
    EXPECT_EQ(a.size() + b.size(), n);
    EXPECT_EQ((a | b).size(), n);

    // The same message id on both nodes. Kannel itself never gives a message to a second
    // smsbox: the smsbox acknowledges it to bearerbox as soon as it has it, and one that dies
    // takes the messages it holds with it. A message reaches a second node when Kannel's
    // retry goes there (a balancer in front of the nodes, an smsbox whose URL is moved to the
    // other node): that is what is done here, with the requests node a was given, made again
    // to node b as the smsbox makes them, Kannel's ids included.
    GatewayClient toB(nodes[1]->port());
    int again = 0;
    for (const QStringList& row : nodes[0]->listing(Voting)) {
        if (row.value(0) != QStringLiteral("counted") || again == 100) {
            continue;
        }
        const QDateTime sent = QDateTime::fromString(row.value(4), Qt::ISODate);
        ASSERT_EQ(toB.get(ReceiverNode::target(Secret, row.value(1).toUtf8(),
                                               GatewayClient::encoded(row.value(5).toUtf8()),
                                               GatewayClient::encoded(row.value(2).toUtf8()),
                                               QByteArray::number(sent.toSecsSinceEpoch())))
                      .status,
                  200);
        ++again;
    }
    ASSERT_EQ(again, qMin(100, int(a.size())));
    // Node b journalled them as new messages of its own; the shared count has them once.
    EXPECT_EQ(countedIds(1).size(), b.size() + again);
    ASSERT_NO_FATAL_FAILURE(waitAllShippedAndCounted());
    EXPECT_EQ(cluster.value(QStringLiteral("SELECT count(*) FROM (SELECT identity FROM "
                                           "quorvel_lines WHERE kind = 'M' GROUP BY identity "
                                           "HAVING count(DISTINCT node) = 2) twice")),
              QString::number(again));
    EXPECT_EQ(count->results().counter().PointCounts()[0], n);
    EXPECT_EQ(viewVotes(), QString::number(n));
}

TEST_F(KannelNodes, NodeKilledMidStreamAndRestartedBehindKannelLosesAndDoublesNothing) {
    const int n = 3000;
    kannel.send(n, 0.002);
    ASSERT_TRUE(waitFor([&] { return fileLines(journal(0)).size() > 300; }, 30000));
    const quint16 port = nodes[0]->port();
    nodes[0]->kill();
    QThread::msleep(1000);
    // Behind the same URL: smsbox's retries of what it was not answered come to the new one.
    ASSERT_TRUE(nodes[0]->start(port));
    EXPECT_LT(kannel.received(), n) << "the stream ended before the kill";
    ASSERT_NO_FATAL_FAILURE(expectCounted(n));
    if (IsSkipped()) {
        return;
    }
    // Kannel had requests to give again: those the dead node refused or left unanswered.
    EXPECT_GT(kannel.failedRequests(0), 0);
    // Late retries would show as a count above n.
    QThread::msleep(3000);
    ASSERT_NO_FATAL_FAILURE(waitAllShippedAndCounted());
    EXPECT_EQ(count->results().counter().PointCounts()[0], n);
    EXPECT_EQ(viewVotes(), QString::number(n));
    const QSet<QString> a = countedIds(0);
    const QSet<QString> b = countedIds(1);
    EXPECT_EQ((a | b).size(), n);
    EXPECT_TRUE((a & b).isEmpty());
}

} // namespace
