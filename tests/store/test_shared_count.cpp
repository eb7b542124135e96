// The shared voting counted over the lines of several nodes in a real PostgreSQL.
#include "store/JournalShipper.h"
#include "store/SharedCount.h"
#include "store/StoreSchema.h"
#include "tests/store/StoreTestKit.h"

#include <gtest/gtest.h>
#include <list>
#include <QTemporaryDir>

using namespace StoreTestKit;

namespace {

// An answer's place is its point number: ДА is point 0 and НЕТ point 1. The checks on p[0] and
// p[1] and the SQL on point = 0 rely on that, and the other points stay empty.
const std::array<QString, PointCount> Answers{
    QStringLiteral("ДА"), QStringLiteral("НЕТ"), {}, {}, {}};

// Each test gives several nodes a journal and a running shipper, all into one database, and counts
// with one or more SharedCount objects that read the lines back. Shipping and counting go on in
// the background, so results are waited for and not read at once.
class SharedVoting : public ::testing::Test {
protected:
    void SetUp() override { QUORVEL_START_CLUSTER(cluster); }

    // A node: its journal and its shipper.
    struct Node {
        QString journalPath;
        std::unique_ptr<JournalShipper> shipper;
        // Makes a new ReceivedJournal on the same path at each call, so appends in a test share
        // nothing but the file.
        ReceivedJournal journal() const { return ReceivedJournal(journalPath); }
    };
    // Starts shipping at once, even before the journal file has been written. The reference
    // returned stays good while more nodes are added, because a std::list does not move its
    // elements.
    Node& node(const QString& name, StoreSettings::Role role = StoreSettings::Role::Intake) {
        Node n;
        n.journalPath = folder.filePath(name + QStringLiteral(".txt"));
        n.shipper = std::make_unique<JournalShipper>(settings(name, role), n.journalPath);
        n.shipper->start();
        // Moving the Node hands over only the pointer, so the shipper already running stays where
        // it is in memory.
        nodes.push_back(std::move(n));
        return nodes.back();
    }
    StoreSettings settings(const QString& name, StoreSettings::Role role) const {
        StoreSettings s = StoreSettings::fromValues(cluster.url(), name, "", "");
        // The role is set from the enum, over whatever the empty role text gave.
        s.role = role;
        return s;
    }
    // The name given says on which node the count runs, and the role is Control even for an intake
    // node such as a. Each call makes a separate count that starts reading by itself.
    std::unique_ptr<SharedCount> count(const QString& on = QStringLiteral("desk")) {
        auto c = std::make_unique<SharedCount>(settings(on, StoreSettings::Role::Control),
                                               QStringLiteral("Show"), Answers, VotingRules(), 60);
        c->start();
        return c;
    }
    // The control desk opens a run and starts it; the other nodes' lines come after it in the
    // database's order.
    void openRun(Node& desk) {
        const QDateTime now = QDateTime::currentDateTime();
        ASSERT_TRUE(desk.journal().append(
            {JournalRecord::reset(QStringLiteral("Show"), now),
             JournalRecord::mark(JournalRecord::Type::Start, QStringLiteral("Show"), now)}));
        desk.shipper->nudge();
        ASSERT_TRUE(waitFor(
            [&] {
                // A shipper that has not read anything yet may also be behind by nothing, so at
                // least one shipped line is asked for too.
                const StoreStatus s = desk.shipper->status();
                return s.shippedLines > 0 && s.behind() == 0;
            },
            20000));
    }
    ::testing::AssertionResult counts(SharedCount& c, qint32 yes, qint32 no, int ms = 30000) {
        // Polls until both answers match or the time runs out. Returning an AssertionResult lets a
        // failure show the figures reached, the lines read and the reader's problem, which a bare
        // bool would lose.
        if (waitFor(
                [&] {
                    const auto& p = c.results().counter().PointCounts();
                    return p[0] == yes && p[1] == no;
                },
                ms)) {
            return ::testing::AssertionSuccess();
        }
        const auto& p = c.results().counter().PointCounts();
        return ::testing::AssertionFailure()
               << "counts " << p[0] << "/" << p[1] << " after " << c.linesRead()
               << " lines; reader problem " << c.status().detail.toStdString();
    }

    // Members are destroyed in reverse order: the shippers go first, then the folder with their
    // journals, and the cluster last. Declared the other way round, shippers would still be
    // running with their files or database gone.
    PgCluster cluster;
    QTemporaryDir folder;
    std::list<Node> nodes;
};

TEST_F(SharedVoting, SameMessageOnTwoNodesCountsOnceAndEveryNodeCountsAlike) {
    Node& desk = node(QStringLiteral("desk"), StoreSettings::Role::Control);
    openRun(desk);
    Node& a = node(QStringLiteral("a"));
    Node& b = node(QStringLiteral("b"));
    // 0..99 on a, 50..149 on b: Kannel handed 50..99 to both.
    ASSERT_TRUE(a.journal().append(gatewayRecords(0, 100, QStringLiteral("да"))));
    ASSERT_TRUE(b.journal().append(gatewayRecords(50, 100, QStringLiteral("да"))));
    ASSERT_TRUE(b.journal().append(gatewayRecords(1000, 10, QStringLiteral("нет"))));
    // The same message journalled twice on one node too.
    ASSERT_TRUE(a.journal().append(gatewayRecords(1000, 1, QStringLiteral("нет"))));
    // In all, 211 messages were journalled. The 50 shared by a and b and the repeated id 1000 drop
    // out, which leaves 160: ids 0 to 149 for ДА and 1000 to 1009 for НЕТ. The count on the desk
    // and the one on node a must reach this separately.
    auto onDesk = count(QStringLiteral("desk"));
    auto onA = count(QStringLiteral("a"));
    EXPECT_TRUE(counts(*onDesk, 150, 10));
    EXPECT_TRUE(counts(*onA, 150, 10));
    EXPECT_EQ(onDesk->results().counter().messages(), 160);

    // Followed as it goes: a line of one node in another's counts.
    ASSERT_TRUE(b.journal().append(gatewayRecords(2000, 1, QStringLiteral("нет"))));
    b.shipper->nudge();
    EXPECT_TRUE(counts(*onA, 150, 11));

    // The counts in SQL, for anyone who wants them.
    ASSERT_TRUE(waitFor(
        [&] {
            return cluster.value("SELECT votes FROM quorvel_counts WHERE voting = 'Show' AND "
                                 "answer = 'НЕТ'") == "11";
        },
        10000));
    EXPECT_EQ(cluster.value("SELECT votes FROM quorvel_counts WHERE point = 0"), "150");
    // Every node's journal and shipped lines, for the export's rows.
    ASSERT_TRUE(waitFor([&] { return onDesk->nodes().size() == 3; }, 5000));
}

TEST_F(SharedVoting, OnlyTheControlDesksMarksBoundTheRun) {
    Node& desk = node(QStringLiteral("desk"), StoreSettings::Role::Control);
    openRun(desk);
    Node& a = node(QStringLiteral("a"));
    ASSERT_TRUE(a.journal().append(gatewayRecords(0, 20, QStringLiteral("да"))));
    // An intake node's own reset is its own business.
    ASSERT_TRUE(a.journal().appendReset(QStringLiteral("Show"), QDateTime::currentDateTime()));
    ASSERT_TRUE(a.journal().append(gatewayRecords(20, 5, QStringLiteral("да"))));
    auto c = count();
    // Had a's own reset begun a new run, only the five messages after it would be left.
    ASSERT_TRUE(counts(*c, 25, 0));
    // The desk's reset begins a new run for everyone.
    openRun(desk);
    // Waiting for zero shows that the count has read the desk's second reset. Only then are the
    // next three messages written, so they fall into the new run.
    ASSERT_TRUE(counts(*c, 0, 0));
    ASSERT_TRUE(a.journal().append(gatewayRecords(100, 3, QStringLiteral("нет"))));
    a.shipper->nudge();
    EXPECT_TRUE(counts(*c, 0, 3));
}

TEST_F(SharedVoting, LongMessageJoinedAcrossNodes) {
    Node& desk = node(QStringLiteral("desk"), StoreSettings::Role::Control);
    openRun(desk);
    Node& a = node(QStringLiteral("a"));
    Node& b = node(QStringLiteral("b"));
    // Both parts have the same sender and the same values but for the part number n, while their
    // ids differ. They must be joined by what they share and not be taken for two messages.
    auto part = [](int n, const QString& text) {
        TakenMessage m = gatewayMessage(QStringLiteral("long-%1").arg(n), text,
                                        QStringLiteral("Show"), QStringLiteral("+79001112233"));
        m.longPart = MessagePart{8, 42, n, 2};
        return JournalRecord{JournalRecord::Type::Message, m};
    };
    ASSERT_TRUE(a.journal().append(QList<JournalRecord>{part(1, QStringLiteral("Н"))}));
    auto c = count();
    ASSERT_TRUE(waitFor([&] { return c->linesRead() >= 4; }, 20000));
    // Half a message is no message yet: Н alone adds neither a vote nor a message.
    EXPECT_EQ(c->results().counter().messages(), 0);
    ASSERT_TRUE(b.journal().append(QList<JournalRecord>{part(2, QStringLiteral("ЕТ"))}));
    b.shipper->nudge();
    // Н from node a and ЕТ from node b make НЕТ, one vote for point 1.
    EXPECT_TRUE(counts(*c, 0, 1));
}

TEST_F(SharedVoting, RestoredDatabaseIsCountedAgainToTheSameFigures) {
    Node& desk = node(QStringLiteral("desk"), StoreSettings::Role::Control);
    openRun(desk);
    Node& a = node(QStringLiteral("a"));
    ASSERT_TRUE(a.journal().append(gatewayRecords(0, 40, QStringLiteral("да"))));
    auto c = count();
    ASSERT_TRUE(counts(*c, 40, 0));
    const QString dump = folder.filePath(QStringLiteral("older.dump"));
    ASSERT_TRUE(cluster.dump(dump));
    ASSERT_TRUE(a.journal().append(gatewayRecords(40, 30, QStringLiteral("нет"))));
    a.shipper->nudge();
    // The 30 later lines must have been shipped and counted before the restore, or going back to
    // the dump would take nothing away.
    ASSERT_TRUE(counts(*c, 40, 30));
    ASSERT_TRUE(cluster.restore(dump)) << cluster.error().toStdString();
    ASSERT_TRUE(a.journal().append(gatewayRecords(70, 5, QStringLiteral("нет"))));
    a.shipper->nudge();
    // The dump holds only the 40 ДА. The 30 lines it lacks have to come again from a's journal
    // together with the 5 new ones: 30 + 5 = 35 for НЕТ.
    EXPECT_TRUE(counts(*c, 40, 35));
    // The desk has 3 lines and node a 1 + 40 + 30 + 5 = 76. Exactly 79 means the count started
    // over after the restore; lines read before it and added to the new ones would give more.
    EXPECT_TRUE(waitFor([&] { return c->linesRead() == 3 + 76; }, 10000)) << c->linesRead();
}

// The role the README shows for the nodes: after the owner made the tables once, the nodes
// ship and count with no right beyond these.
TEST_F(SharedVoting, NodesNeedOnlyTheRightsTheReadmeGrants) {
    { // the owner's first start makes the tables
        // The connection is closed at the end of the scope. The tables then belong to the
        // cluster's own user, and the role made next gets nothing but the grants.
        Pg::Connection owner(cluster.url());
        ASSERT_TRUE(StoreSchema::prepare(owner).ok);
    }
    ASSERT_TRUE(cluster.adminSql(R"(
        CREATE ROLE quorvel_node LOGIN PASSWORD 'Node-secret-1';
        GRANT CONNECT ON DATABASE quorvel TO quorvel_node;
        GRANT USAGE ON SCHEMA public TO quorvel_node;
        GRANT SELECT ON quorvel_schema, quorvel_counts TO quorvel_node;
        GRANT SELECT, INSERT ON quorvel_lines TO quorvel_node;
        GRANT SELECT, INSERT, UPDATE ON quorvel_nodes TO quorvel_node;
        GRANT SELECT, UPDATE ON quorvel_state TO quorvel_node;
        GRANT SELECT, INSERT, DELETE ON quorvel_tallies TO quorvel_node;)"));
    {
        // The new role's password is appended to the password file, as the URL must not carry one.
        // The owner's line stays, since cluster.value goes on using it.
        QFile pass(cluster.passFile());
        ASSERT_TRUE(pass.open(QIODevice::Append));
        pass.write("127.0.0.1:*:*:quorvel_node:Node-secret-1\n");
    }
    QString url = cluster.url();
    // The trailing space makes the match cover the whole user name. If nothing were replaced, the
    // test would run as the owner, and the DROP at its end would succeed and give that away.
    url.replace(QStringLiteral("user=quorvel "), QStringLiteral("user=quorvel_node "));
    const QString path = folder.filePath(QStringLiteral("desk.txt"));
    // Built by hand, as node() would connect with the cluster's own user.
    JournalShipper desk(StoreSettings::fromValues(url, "desk", "control", ""), path);
    desk.start();
    ASSERT_TRUE(ReceivedJournal(path).append(
        {JournalRecord::reset(QStringLiteral("Show"), QDateTime::currentDateTime())}));
    ASSERT_TRUE(ReceivedJournal(path).append(gatewayRecords(0, 7, QStringLiteral("да"))));
    desk.nudge();
    SharedCount c(StoreSettings::fromValues(url, "desk", "control", ""), QStringLiteral("Show"),
                  Answers, VotingRules(), 60);
    c.start();
    EXPECT_TRUE(counts(c, 7, 0));
    // A missing right would show here as the shipper's problem, with the database's complaint in
    // the detail.
    EXPECT_EQ(desk.status().problem, StoreStatus::Problem::None)
        << desk.status().detail.toStdString();
    EXPECT_TRUE(waitFor(
        [&] { return cluster.value("SELECT votes FROM quorvel_counts WHERE point = 0") == "7"; },
        10000));
    // Not the owner: it may not drop what it ships into.
    Pg::Connection node(url);
    EXPECT_FALSE(node.run("DROP TABLE quorvel_lines"));
}

} // namespace
