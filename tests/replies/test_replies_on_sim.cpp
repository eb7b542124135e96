#include "app/frmMessages.h"
#include "gateway/GatewaySettings.h"
#include "journal/JournalReader.h"
#include "replies/ReplyDispatcher.h"
#include "session/VotingSession.h"
#include "sms/DeliverBuilder.h"
#include "sms/PduDecoder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

// Replies end to end: a voting session with its phone on the simulated phone over a real
// pseudo-terminal, with the real timing; what the phone was given to send is decoded from its
// PDUs.
namespace {

const QString Voting = QStringLiteral("Опрос");
// Longer than two parts of UCS-2 (134 characters): cut to fit with «…».
const QString LongNoSuchAnswer =
    QStringLiteral("В голосовании «{voting}» такого ответа нет. Отправьте «да» или «нет» на этот "
                   "же номер; сообщения с другим текстом не учитываются, и повторять их не нужно, "
                   "а ответ придёт только на первое сообщение.");

// The messages the phone sent, each as "number parts text", its parts joined in part order;
// sorted.
QStringList decodeSent(const QStringList& pdus) {
    QStringList messages;
    std::map<std::pair<QString, int>, std::map<int, QString>> parts;
    for (const QString& hex : pdus) {
        const DecodedSms sms = PduDecoder::decode(hex);
        EXPECT_EQ(sms.kind, DecodedSms::Kind::Submit) << hex.toStdString();
        if (sms.longPart.isPart()) {
            parts[{sms.sender, sms.longPart.reference}][sms.longPart.part] = sms.text;
        } else {
            messages << sms.sender + QStringLiteral(" 1 ") + sms.text;
        }
    }
    for (const auto& [key, byPart] : parts) {
        QString text;
        for (const auto& [part, piece] : byPart) {
            text += piece;
        }
        messages << key.first + u' ' + QString::number(byPart.size()) + u' ' + text;
    }
    messages.sort();
    return messages;
}

class RepliesOnSim : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.isRunning());
        folder.writeBytes(
            QStringLiteral("List.ini"),
            (QStringLiteral("[Опрос]\r\n0=да,yes\r\n1=нет\r\nOneVotePerNumber=1\r\n"
                            "SentDuringVoting=1\r\nReplyAccepted=Голос за «{answer}» учтён\r\n"
                            "ReplyOverLimit=Вы уже голосовали\r\nReplyNoSuchAnswer=") +
             LongNoSuchAnswer + QStringLiteral("\r\nReplyClosed=Голосование закрыто\r\n"))
                .toUtf8());
        phone.device = sim.device();
        session.createPhones({phone});
        QSignalSpy checked(&session, &VotingSession::connectionChecked);
        session.connectPhones({phone}, CoderSettings{});
        ASSERT_TRUE(checked.wait(20000));
        ASSERT_TRUE(checked.first().first().toBool());
        ASSERT_TRUE(session.open(Voting, folder.file(QStringLiteral("List.ini")), 60));
        connect();
    }
    void connect() {
        QObject::connect(&session, &VotingSession::statusShown,
                         [this](const QString& text) { notices << text; });
    }
    void TearDown() override { session.stop(); }

    bool waitForParts(int parts, int ms = 40000) {
        return QTest::qWaitFor([&] { return sim.sent().size() >= parts; }, ms);
    }
    QList<JournalRecord> outgoing() const {
        QList<JournalRecord> records;
        JournalReader reader(folder.file(QStringLiteral("Received.txt")));
        reader.readMore([&](const JournalRecord& r) {
            if (r.isOutgoing()) {
                records << r;
            }
        });
        return records;
    }

    TempProgramFolder folder;
    SimulatedPhone sim;
    PhoneSettings phone;
    VotingSession session;
    QStringList notices;
};

// Each outcome gets its reply or none, and never more than one per message: accepted, over the
// limit, no such answer (long, Cyrillic: cut to two parts and arriving whole), voting closed (sent
// before the start), an alphanumeric sender, «СТОП», the same kind again too soon, and what comes
// past the hourly limit.
TEST_F(RepliesOnSim, EveryOutcomeGetsItsReplyOrNone) {
    ReplySettings settings;
    settings.perHour = 6;
    session.takeMessages(GatewaySettings{}, settings);
    ASSERT_NE(session.replies(), nullptr);
    ASSERT_EQ(session.start(60), VotingSession::StartRefusal::None);

    const QString earlier =
        DeliverBuilder::build(QStringLiteral("+79001000006"), QStringLiteral("да"),
                              QDateTime::currentDateTime().addDays(-1))
            .first()
            .hex;
    const QList<std::pair<QString, QString>> messages = {
        {QStringLiteral("+79001000001"), QStringLiteral("Да")},
        {QStringLiteral("+79001000002"), QStringLiteral("может быть")},
        {QStringLiteral("+79001000003"), QStringLiteral("да")},
        {QStringLiteral("+79001000003"), QStringLiteral("нет")},
        {QStringLiteral("MegaBank"), QStringLiteral("да")},
        {QStringLiteral("+79001000004"), QStringLiteral("стоп")},
        {QStringLiteral("+79001000004"), QStringLiteral("нет")},
        {QStringLiteral("+79001000005"), QStringLiteral("что?")},
        {QStringLiteral("+79001000005"), QStringLiteral("где?")},
    };
    for (const auto& [sender, text] : messages) {
        ASSERT_FALSE(sim.add(QStringLiteral("ME"), sender, text).isEmpty());
    }
    ASSERT_GT(sim.addPdu(QStringLiteral("ME"), earlier), 0);
    // Past the six replies of the hour.
    ASSERT_FALSE(sim.add(QStringLiteral("ME"), QStringLiteral("+79001000007"), QStringLiteral("да"))
                     .isEmpty());

    // 1 + 2 + 1 + 1 + 2 + 1 parts.
    ASSERT_TRUE(waitForParts(8));
    // Nothing more comes after another poll.
    QTest::qWait(6000);
    const QString cut =
        ReplyPlanner::fitted(ReplyText::expand(LongNoSuchAnswer, QString(), 0, Voting), 2, {});
    ASSERT_TRUE(cut.endsWith(u'…'));
    QStringList expected = {
        QStringLiteral("+79001000001 1 Голос за «ДА» учтён"),
        QStringLiteral("+79001000002 2 ") + cut,
        QStringLiteral("+79001000003 1 Голос за «ДА» учтён"),
        QStringLiteral("+79001000003 1 Вы уже голосовали"),
        QStringLiteral("+79001000005 2 ") + cut,
        QStringLiteral("+79001000006 1 Голосование закрыто"),
    };
    expected.sort();
    EXPECT_EQ(decodeSent(sim.sent()), expected);

    const QList<JournalRecord> records = outgoing();
    int replies = 0;
    int sentStates = 0;
    for (const JournalRecord& r : records) {
        replies += r.type == JournalRecord::Type::Outgoing ? 1 : 0;
        sentStates += r.outgoing.state == OutgoingRecord::State::Sent ? 1 : 0;
    }
    EXPECT_EQ(replies, 6);
    EXPECT_EQ(sentStates, 6);
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const QString& n) {
        return n.contains(QStringLiteral("PerHour"));
    }));
    EXPECT_EQ(session.phones()->phone(0).sent, 6);
}

// The phone refuses a reply (+CMS ERROR 38, then 331): it is on record as failed with the code,
// tried again after its waits, and sent once the network takes it.
TEST_F(RepliesOnSim, RefusedReplyIsTriedAgainAndSentOnce) {
    ReplySettings settings;
    settings.retryDelaysMs = {500, 1000};
    session.takeMessages(GatewaySettings{}, settings);
    ASSERT_EQ(session.start(60), VotingSession::StartRefusal::None);
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgs"), QStringLiteral("cms 38")));
    ASSERT_FALSE(
        sim.add(QStringLiteral("ME"), QStringLiteral("+79001000001"), QStringLiteral("нет"))
            .isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sim.commands().filter(QStringLiteral("AT+CMGS=")).size() >= 1; }, 20000));
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgs"), QStringLiteral("cms 331")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sim.commands().filter(QStringLiteral("AT+CMGS=")).size() >= 2; }, 20000));
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgs"), QStringLiteral("off")));
    ASSERT_TRUE(waitForParts(1));
    QTest::qWait(6000);
    EXPECT_EQ(sim.sent().size(), 1);
    EXPECT_EQ(decodeSent(sim.sent()),
              QStringList{QStringLiteral("+79001000001 1 Голос за «НЕТ» учтён")});

    QStringList states;
    for (const JournalRecord& r : outgoing()) {
        if (r.type == JournalRecord::Type::OutgoingState) {
            states << OutgoingRecord::stateName(r.outgoing.state) + u' ' + r.outgoing.detail;
        }
    }
    ASSERT_EQ(states.size(), 6);
    EXPECT_EQ(states[1], QStringLiteral("failed +CMS ERROR: 38"));
    EXPECT_EQ(states[3], QStringLiteral("failed +CMS ERROR: 331"));
    EXPECT_TRUE(states[5].startsWith(QStringLiteral("sent ")));
    EXPECT_EQ(session.phones()->phone(0).sendFailed, 2);
}

// The messages window, open while a voting answers, shows each reply on the row under the
// message it answers, and its state as it changes; a message without a reply has no such row.
TEST_F(RepliesOnSim, MessagesWindowShowsEachReplyUnderItsMessage) {
    session.takeMessages(GatewaySettings{}, ReplySettings{});
    ASSERT_NE(session.replies(), nullptr);
    frmMessages window(&session.results(), nullptr, &session);
    ASSERT_EQ(session.start(60), VotingSession::StartRefusal::None);
    ASSERT_FALSE(
        sim.add(QStringLiteral("ME"), QStringLiteral("MegaBank"), QStringLiteral("да")).isEmpty());
    ASSERT_FALSE(sim.add(QStringLiteral("ME"), QStringLiteral("+79001000001"), QStringLiteral("да"))
                     .isEmpty());
    ASSERT_TRUE(waitForParts(1));
    QTableWidget* table = window.table();
    const auto cell = [table](int row, int column) {
        const QTableWidgetItem* item = table->item(row, column);
        return item != nullptr ? item->text() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return table->rowCount() == 3 && cell(1, 3) == QStringLiteral("ответ: отправлен"); },
        20000))
        << table->rowCount() << " " << cell(1, 3).toStdString();
    // Newest first: the voter's message, its reply, then the sender that cannot be answered.
    EXPECT_EQ(cell(0, 1), QStringLiteral("+79001000001"));
    EXPECT_EQ(cell(1, 1), QStringLiteral("→ +79001000001"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("Голос за «ДА» учтён"));
    EXPECT_EQ(cell(2, 1), QStringLiteral("MegaBank"));
}

// A voting without templates answers nobody, as every voting did before.
TEST_F(RepliesOnSim, VotingWithoutTemplatesSendsNothing) {
    folder.writeBytes(QStringLiteral("List.ini"), "[Опрос]\r\n0=да\r\n");
    ASSERT_TRUE(session.open(Voting, folder.file(QStringLiteral("List.ini")), 60));
    session.takeMessages(GatewaySettings{}, ReplySettings{});
    EXPECT_EQ(session.replies(), nullptr);
    ASSERT_EQ(session.start(60), VotingSession::StartRefusal::None);
    ASSERT_FALSE(sim.add(QStringLiteral("ME"), QStringLiteral("+79001000001"), QStringLiteral("да"))
                     .isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.count(QStringLiteral("ME")) == 0; }, 20000));
    QTest::qWait(1000);
    EXPECT_TRUE(sim.sent().isEmpty());
    EXPECT_TRUE(sim.commands().filter(QStringLiteral("AT+CMGS")).isEmpty());
    EXPECT_FALSE(folder.readBytes(QStringLiteral("Received.txt")).contains("\nO\t"));
}

} // namespace
