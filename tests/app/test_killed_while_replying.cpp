#include "sms/PduDecoder.h"
#include "tests/app/RunningSetup.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/SyncTrace.h"
#include "voting/VotingTally.h"

#include <gtest/gtest.h>
#include <QMap>
#include <QProcess>
#include <QThread>

#ifndef QUORVEL_RUNNING_DRIVER
#error "QUORVEL_RUNNING_DRIVER names the driver program"
#endif

using namespace RunningSetup;

// The real program killed at each step of sending a reply on the simulated phone, then started
// again on the same folder and phone: no voter ever gets a reply twice.
namespace {

const QString First = QStringLiteral("+79001000001");
const QString Second = QStringLiteral("+79001000002");
const QString AcceptedYes = QStringLiteral("Голос за «ДА» учтён");
const QString AcceptedNo = QStringLiteral("Голос за «НЕТ» учтён");

struct KillPoint {
    const char* name;
    // Where the trace library ends the program (tests/common/sync_trace.cpp).
    const char* point;
    // The first voter's reply as the phone has it when the program dies: 0 or 1 times.
    int sentAtKill;
    // The reply's last state on record when the program dies: "" none yet.
    const char* stateAtKill;
    // After the second run: its last state, how often the phone sent it in all, and how often
    // the phone was given AT+CMGS for it.
    const char* finalState;
    int sentInAll;
    int commandsInAll;
};

void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.name;
}

class KilledWhileReplying : public testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.isRunning());
        writeFolder(folder, sim.device());
        folder.writeBytes(QStringLiteral("List.ini"),
                          (QStringLiteral("[") + Voting +
                           QStringLiteral("]\r\n0=Да,Yes\r\n1=Нет,No\r\nReplyAccepted=Голос за "
                                          "«{answer}» учтён\r\n"))
                              .toUtf8());
        ASSERT_FALSE(sim.add(QStringLiteral("ME"), First, QStringLiteral("да")).isEmpty());
    }
    void TearDown() override { end(); }

    void run(const QProcessEnvironment& env) {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QUORVEL_RUNNING_DRIVER), QStringList{folder.path(), Voting});
        ASSERT_TRUE(program.waitForStarted());
    }
    void end() {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    // What the phone sent, as "number text", and how often.
    QMap<QString, int> sentByPhone() {
        QMap<QString, int> sent;
        for (const QString& hex : sim.sent()) {
            const DecodedSms sms = PduDecoder::decode(hex);
            ++sent[sms.sender + u' ' + sms.text];
        }
        return sent;
    }

    // The last state on record of the reply to a number: "" when it has none yet, "-" when
    // there is no reply to it at all.
    QString replyState(const QString& to) {
        QString id;
        QString state = QStringLiteral("-");
        JournalReader reader(folder.file(QStringLiteral("Received.txt")));
        reader.readMore([&](const JournalRecord& record) {
            if (record.type == JournalRecord::Type::Outgoing && record.outgoing.to == to) {
                id = record.outgoing.id;
                state.clear();
            } else if (record.type == JournalRecord::Type::OutgoingState &&
                       record.outgoing.id == id) {
                state = OutgoingRecord::stateName(record.outgoing.state);
            }
        });
        return state;
    }

    TempProgramFolder folder;
    SimulatedPhone sim;
    QProcess program;
};

// (a) on record, nothing more; (b) `sending` on record, AT+CMGS not yet at the phone; (c) the
// phone holds the send prompt, the message not yet given; (d) the phone took the message, its
// answer read but not on record; (e) `sent` on record.
const KillPoint Points[] = {
    {"Queued", "queued", 0, "", "sent", 1, 1},
    {"SendingBeforeTheCommand", "cmgs", 0, "sending", "unknown", 0, 0},
    {"AtTheSendPrompt", "pdu", 0, "sending", "unknown", 0, 1},
    {"TakenByThePhone", "answer", 1, "sending", "unknown", 1, 1},
    {"Sent", "sent", 1, "sent", "sent", 1, 1},
};

TEST_P(KilledWhileReplying, NoReplyIsSentTwice) {
    const KillPoint& point = GetParam();
    const QString trace = folder.file(QStringLiteral("sync-trace.txt"));
    QProcessEnvironment env = SyncTrace::environment(trace);
    env.insert(QStringLiteral("QUORVEL_SYNC_TRACE_KILL"), QString::fromLatin1(point.point));
    run(env);
    ASSERT_TRUE(program.waitForFinished(120000)) << "never got to " << point.point;
    ASSERT_EQ(program.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(folder.readBytes(QStringLiteral("sync-trace.txt"))
                    .contains(QByteArray("kill ") + point.point + '\n'));
    ASSERT_TRUE(sim.sync());
    EXPECT_EQ(sentByPhone().value(First + u' ' + AcceptedYes), point.sentAtKill);
    EXPECT_EQ(replyState(First), QString::fromLatin1(point.stateAtKill));

    // Started again: it goes on with the first reply as its record says, and a new voter is
    // answered after it, which is where the run ends.
    run(QProcessEnvironment::systemEnvironment());
    ASSERT_FALSE(sim.add(QStringLiteral("ME"), Second, QStringLiteral("нет")).isEmpty());
    for (int i = 0; i < 1200 && replyState(Second) != QStringLiteral("sent"); ++i) {
        ASSERT_NE(program.state(), QProcess::NotRunning) << "exit code " << program.exitCode();
        QThread::msleep(100);
    }
    ASSERT_EQ(replyState(Second), QStringLiteral("sent"))
        << "the phone was given: " << sim.commands().join(u'|').toStdString();
    ASSERT_TRUE(sim.sync());
    end();

    EXPECT_EQ(replyState(First), QString::fromLatin1(point.finalState));
    QMap<QString, int> expected{{Second + u' ' + AcceptedNo, 1}};
    if (point.sentInAll > 0) {
        expected.insert(First + u' ' + AcceptedYes, point.sentInAll);
    }
    EXPECT_EQ(sentByPhone(), expected);
    // The reply that may have gone is never given to the phone again; the second voter's once.
    EXPECT_EQ(sim.commands().filter(QStringLiteral("AT+CMGS=")).size(), point.commandsInAll + 1);

    // Each message counted once, the one the kill came after included.
    VotingTally tally(Voting, {QStringLiteral("Да,Yes"), QStringLiteral("Нет,No"), {}, {}, {}},
                      folder.file(QStringLiteral("Received.txt")));
    ASSERT_TRUE(tally.open());
    EXPECT_EQ(tally.PointCounts(), (std::array<qint32, PointCount>{1, 1, 0, 0, 0}));
    EXPECT_EQ(tally.outcomes().size(), 2);
    qsizetype messages = 0;
    for (const JournalLine& line : journal(folder)) {
        messages += line.repeat() ? 0 : 1;
    }
    EXPECT_EQ(messages, 2);
}

INSTANTIATE_TEST_SUITE_P(EachStep, KilledWhileReplying, testing::ValuesIn(Points),
                         [](const testing::TestParamInfo<KillPoint>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
