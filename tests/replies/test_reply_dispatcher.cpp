#include "intake/PhoneSender.h"
#include "journal/JournalReader.h"
#include "replies/ReplyDispatcher.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <ostream>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTimeZone>

namespace {

const QString Voting = QStringLiteral("Опрос");
const QString Voter = QStringLiteral("+79001234567");

OutgoingRecord queued(const QString& id, const QString& answers) {
    OutgoingRecord o;
    o.at = QDateTime::currentDateTime().addSecs(-30);
    o.id = id;
    o.votingName = Voting;
    o.via = QStringLiteral("1");
    o.to = Voter;
    o.answers = answers;
    o.kind = QStringLiteral("accepted");
    o.text = QStringLiteral("Голос учтён");
    return o;
}

using State = OutgoingRecord::State;

struct RestartCase {
    const char* name;
    // The states on record after the outgoing record, oldest first.
    QList<State> states;
    // Sent again after the start (at once or after its wait).
    bool sentAgain;
    // The state the journal ends with.
    State last;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class Restart : public testing::TestWithParam<RestartCase> {
protected:
    void waitMs(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    State lastState() const {
        State last = State::Queued;
        JournalReader reader(journal.path());
        reader.readMore([&](const JournalRecord& r) {
            if (r.type == JournalRecord::Type::OutgoingState) {
                last = r.outgoing.state;
            }
        });
        return last;
    }

    TempProgramFolder folder;
    ReceivedJournal journal;
};

// Where the program stopped, as the journal says: one only queued is sent once, one whose
// sending began is never sent again, one that failed with tries left is tried again in its time.
TEST_P(Restart, GoesOnFromTheLastStateOnRecord) {
    const RestartCase& c = GetParam();
    ASSERT_TRUE(journal.append(
        JournalRecord::outgoingMessage(queued(QStringLiteral("r-1"), QStringLiteral("TPDU-1")))));
    for (const State state : c.states) {
        ASSERT_TRUE(journal.append(JournalRecord::outgoingState(
            QStringLiteral("r-1"), state, QStringLiteral("+CMS ERROR: 38"),
            QDateTime::currentDateTime().addSecs(-1))));
    }
    ReplyDispatcher dispatcher(journal.path());
    ReplySettings settings;
    settings.retryDelaysMs = {200, 400};
    dispatcher.setSettings(settings);
    QList<ReplySms> handed;
    dispatcher.setPhoneSink([&](const QString& via, const ReplySms& sms) {
        EXPECT_EQ(via, QStringLiteral("1"));
        handed << sms;
        return true;
    });
    ASSERT_TRUE(dispatcher.start());
    waitMs(600);
    ASSERT_EQ(handed.size(), c.sentAgain ? 1 : 0);
    if (c.sentAgain) {
        EXPECT_EQ(handed[0].replyId, QStringLiteral("r-1"));
        EXPECT_EQ(handed[0].to, Voter);
        EXPECT_EQ(handed[0].text, QStringLiteral("Голос учтён"));
    }
    EXPECT_EQ(lastState(), c.last);
    // A second start changes nothing more than the first did.
    ReplyDispatcher again(journal.path());
    int handedAgain = 0;
    again.setPhoneSink([&](const QString&, const ReplySms&) { return ++handedAgain > 0; });
    ASSERT_TRUE(again.start());
    EXPECT_EQ(handedAgain, c.last == State::Queued ? 1 : 0);
    EXPECT_NE(dispatcher.replyTo(QStringLiteral("TPDU-1")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, Restart,
    testing::Values(
        RestartCase{"OnlyQueued", {}, true, State::Queued},
        RestartCase{"WhileSending", {State::Sending}, false, State::Unknown},
        RestartCase{"Sent", {State::Sending, State::Sent}, false, State::Sent},
        RestartCase{"AfterOneFailure", {State::Sending, State::Failed}, true, State::Failed},
        RestartCase{"AfterTwoFailures",
                    {State::Sending, State::Failed, State::Sending, State::Failed},
                    true,
                    State::Failed},
        RestartCase{"AfterThreeFailures",
                    {State::Sending, State::Failed, State::Sending, State::Failed, State::Sending,
                     State::Failed},
                    false,
                    State::Failed},
        RestartCase{"WhileSendingTheRetry",
                    {State::Sending, State::Failed, State::Sending},
                    false,
                    State::Unknown},
        RestartCase{"Unknown", {State::Sending, State::Unknown}, false, State::Unknown},
        RestartCase{
            "Delivered", {State::Sending, State::Sent, State::Delivered}, false, State::Delivered}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A failure reported by the phone is tried again twice, after each wait, and then no more;
// each failure counts once though the journal says it too.
TEST(Retries, AtMostTwiceAfterTheirWaits) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    ReplyDispatcher dispatcher(journal.path());
    ReplySettings settings;
    settings.retryDelaysMs = {100, 200};
    dispatcher.setSettings(settings);
    int handed = 0;
    QString id;
    dispatcher.setPhoneSink([&](const QString&, const ReplySms& sms) {
        ++handed;
        id = sms.replyId;
        // The phone's side of a refusal, as PhoneSender journals it.
        journal.append(JournalRecord::outgoingState(sms.replyId, State::Sending, QString(),
                                                    QDateTime::currentDateTime()));
        journal.append(JournalRecord::outgoingState(sms.replyId, State::Failed,
                                                    QStringLiteral("+CMS ERROR: 331"),
                                                    QDateTime::currentDateTime()));
        return true;
    });
    ASSERT_TRUE(dispatcher.start());
    TakenMessage m;
    m.takenAt = QDateTime::currentDateTime();
    m.votingName = Voting;
    m.origin = QStringLiteral("1");
    m.identity = QStringLiteral("TPDU-9");
    m.sender = Voter;
    m.text = QStringLiteral("да");
    CountOutcome outcome;
    outcome.fate = CountOutcome::Fate::Counted;
    outcome.point = 0;
    outcome.votes = 1;
    ReplyTemplates templates;
    templates.setText(ReplyKind::Accepted, QStringLiteral("Голос за {answer} учтён"));
    dispatcher.answer(Voting, templates, m, outcome, QStringLiteral("да"));
    ASSERT_EQ(handed, 1);
    QStringList notices;
    QObject::connect(&dispatcher, &ReplyDispatcher::statusShown,
                     [&](const QString& text) { notices << text; });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 800) {
        if (handed > 0 && notices.size() < handed) {
            dispatcher.sendEnded(id, int(PhoneSender::Step::Result::Failed),
                                 QStringLiteral("+CMS ERROR: 331"));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(handed, 3);
    ASSERT_EQ(notices.size(), 3);
    EXPECT_TRUE(notices.last().contains(QStringLiteral("после 3 попыток")));
    const ReplyDispatcher::Reply* reply = dispatcher.replyTo(QStringLiteral("TPDU-9"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->record.text, QStringLiteral("Голос за да учтён"));
    EXPECT_EQ(reply->failures(), 3);
}

// Replies beyond what the gateway takes at once wait queued on record, in their order: a stop
// while they wait sends them once later, where a reply on record as sending would be unknown.
TEST(GatewayRoom, RepliesBeyondItWaitQueuedOnRecord) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    QStringList ids;
    for (int i = 0; i < 5; ++i) {
        ids << QStringLiteral("r-%1").arg(i);
        OutgoingRecord o = queued(ids.last(), QStringLiteral("gateway:%1").arg(i));
        o.via = QStringLiteral("FAKE");
        ASSERT_TRUE(journal.append(JournalRecord::outgoingMessage(o)));
    }
    const auto statesOnRecord = [&] {
        QHash<QString, State> states;
        JournalReader reader(journal.path());
        reader.readMore([&](const JournalRecord& r) {
            if (r.type == JournalRecord::Type::OutgoingState) {
                states[r.outgoing.id] = r.outgoing.state;
            }
        });
        return states;
    };
    QStringList open;
    QStringList handed;
    ReplyDispatcher dispatcher(journal.path());
    dispatcher.setGatewaySink([&](const QString& via, const ReplySms& sms) {
        EXPECT_EQ(via, QStringLiteral("FAKE"));
        open << sms.replyId;
        handed << sms.replyId;
        return true;
    });
    dispatcher.setGatewayRoom([&] { return open.size() < 2; });
    ASSERT_TRUE(dispatcher.start());
    EXPECT_EQ(handed, ids.mid(0, 2));
    QHash<QString, State> states = statesOnRecord();
    EXPECT_EQ(states.size(), 2);
    EXPECT_EQ(states.value(ids[1]), State::Sending);

    // The program stops here: what waited is sent once, what was being sent is not.
    {
        QStringList handedAgain;
        // A copy of the journal, so that the first dispatcher goes on over the original.
        const QString copy = journal.path() + QStringLiteral(".copy");
        ASSERT_TRUE(QFile::copy(journal.path(), copy));
        ReplyDispatcher restarted(copy);
        restarted.setGatewaySink([&](const QString&, const ReplySms& sms) {
            handedAgain << sms.replyId;
            return true;
        });
        ASSERT_TRUE(restarted.start());
        EXPECT_EQ(handedAgain, ids.mid(2));
    }

    // Each request that ends lets the next one go, failed or not, in their order.
    open.removeOne(ids[0]);
    dispatcher.gatewayEnded(ids[0], true, QStringLiteral("ref-0"));
    EXPECT_EQ(handed, ids.mid(0, 3));
    open.removeOne(ids[1]);
    dispatcher.gatewayEnded(ids[1], false, QStringLiteral("Kannel недоступен"));
    open.removeOne(ids[2]);
    dispatcher.gatewayEnded(ids[2], true, QStringLiteral("ref-2"));
    EXPECT_EQ(handed, ids);
    states = statesOnRecord();
    EXPECT_EQ(states.value(ids[0]), State::Sent);
    EXPECT_EQ(states.value(ids[1]), State::Failed);
    EXPECT_EQ(states.value(ids[4]), State::Sending);
}

} // namespace

namespace {

// A status report of the network on the message with reference ref, status st.
QString statusReport(int ref, int st) {
    return QStringLiteral("0006%1").arg(ref, 2, 16, QChar(u'0')).toUpper() +
           QStringLiteral("0B919700214365F7") + QStringLiteral("42103001000021") +
           QStringLiteral("42103001000121") + QStringLiteral("%1").arg(st, 2, 16, QChar(u'0'));
}

TakenMessage report(int ref, int st, const QString& origin) {
    TakenMessage m;
    m.takenAt = QDateTime::currentDateTime();
    m.origin = origin;
    m.pdu = statusReport(ref, st);
    m.identity = m.pdu;
    m.content = TakenMessage::Content::DeliveryReport;
    m.text = QStringLiteral("report");
    return m;
}

} // namespace

// A status report the phone took in makes the reply that phone sent with its reference
// delivered or not, once, whether it came while the program ran or while it was away.
TEST(DeliveryReports, AreMatchedByPhoneAndReference) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    const auto sentReply = [&](const QString& id, const QString& refs) {
        ASSERT_TRUE(
            journal.append(JournalRecord::outgoingMessage(queued(id, id + QStringLiteral("-m")))));
        ASSERT_TRUE(journal.append(
            JournalRecord::outgoingState(id, State::Sent, refs, QDateTime::currentDateTime())));
    };
    sentReply(QStringLiteral("r-old"), QStringLiteral("17"));
    sentReply(QStringLiteral("r-a"), QStringLiteral("17,18"));
    sentReply(QStringLiteral("r-b"), QStringLiteral("19"));
    // While the program was away: the two parts of r-a (the first tells), one of phone 2.
    ASSERT_TRUE(journal.append(report(17, 0x00, QStringLiteral("1"))));
    ASSERT_TRUE(journal.append(report(18, 0x41, QStringLiteral("1"))));
    ASSERT_TRUE(journal.append(report(19, 0x00, QStringLiteral("2"))));

    ReplyDispatcher dispatcher(journal.path());
    dispatcher.setPhoneSink([](const QString&, const ReplySms&) { return true; });
    ASSERT_TRUE(dispatcher.start());
    EXPECT_EQ(dispatcher.replyTo(QStringLiteral("r-a-m"))->state, State::Delivered);
    EXPECT_EQ(dispatcher.replyTo(QStringLiteral("r-old-m"))->state, State::Sent);
    EXPECT_EQ(dispatcher.replyTo(QStringLiteral("r-b-m"))->state, State::Sent);

    // While it runs: read with the next message counted.
    ASSERT_TRUE(journal.append(report(19, 0x46, QStringLiteral("1"))));
    TakenMessage m;
    m.takenAt = QDateTime::currentDateTime();
    m.source = TakenMessage::Source::Simulated;
    dispatcher.answer(Voting, ReplyTemplates{}, m, CountOutcome{}, QString());
    EXPECT_EQ(dispatcher.replyTo(QStringLiteral("r-b-m"))->state, State::Undelivered);

    // Started again, nothing is put on record twice.
    int states = 0;
    ReplyDispatcher again(journal.path());
    ASSERT_TRUE(again.start());
    JournalReader reader(journal.path());
    reader.readMore([&](const JournalRecord& r) {
        states += r.outgoing.state == State::Delivered || r.outgoing.state == State::Undelivered;
    });
    EXPECT_EQ(states, 2);
    EXPECT_EQ(again.replyTo(QStringLiteral("r-b-m"))->state, State::Undelivered);
}
