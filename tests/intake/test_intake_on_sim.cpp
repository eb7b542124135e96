/*
 * Runs one batch test twice, once for each exchange mode: it fills both memories, mixes
 * unsolicited notices into the replies, polls once and checks the messages, the journal and the
 * commands the phone received. The modes must take in the same messages; they differ in how often
 * a memory is selected and in the pauses asked for, which the status sink adds up.
 */
#include "intake/MessageIntake.h"
#include "intake/MobileIntakePhone.h"
#include "journal/JournalReader.h"
#include "phone/MobilePhone.h"
#include "phone/Pause.h"
#include "sms/SMScoder.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <gtest/gtest.h>

// The poll end to end on a real pseudo-terminal: MessageIntake and MobilePhone against the
// simulated phone, with the real timing.
namespace {

const QString Voting = QStringLiteral("Лучший фильм");

class IntakeOnSim : public ::testing::TestWithParam<ExchangeMode> {
protected:
    void SetUp() override {
        // Classic runs its pauses at a hundredth of their length; Fast keeps the full scale, so
        // any waiting it does is real.
        Pause::setScale(GetParam() == ExchangeMode::Classic ? 0.01 : 1.0);
        ASSERT_TRUE(sim.isRunning());
        phone.setExchange(GetParam());
        phone.setDevice(sim.device());
        phone.setPortSpeed(QStringLiteral("19200"));
        ASSERT_TRUE(phone.PortOpen());
        // Adds up the pauses as requested, before scaling, so the sum is exact even at 0.01.
        intake.setStatusSink([this](const QString&, int pauseMs) { pauses += pauseMs; });
    }
    void TearDown() override { Pause::setScale(1.0); }

    QList<JournalRecord> journalLines() const {
        QList<JournalRecord> records;
        JournalReader reader(journal.path());
        reader.readMore([&records](const JournalRecord& r) { records.append(r); });
        return records;
    }

    // Built from top to bottom: the folder comes before the journal, and intake after the objects
    // it is given.
    TempProgramFolder folder;
    SimulatedPhone sim;
    MobilePhone phone;
    MobileIntakePhone intakePhone{phone};
    SMScoder coder;
    ReceivedJournal journal;
    IntakeLedger ledger;
    MessageIntake intake{intakePhone, MessageIntake::decoderFor(coder), journal, ledger};
    int pauses = 0;
};

TEST_P(IntakeOnSim, TakesInAStoredBatchWhateverNoticesComeInBetween) {
    // Every third message goes to SM (0, 3, 6, 9), so SM holds four and ME eight. Sender and text
    // differ in each, so none can pass for a repeat of another.
    for (int i = 0; i < 12; ++i) {
        ASSERT_FALSE(sim.add(QLatin1String(i % 3 == 0 ? "SM" : "ME"),
                             QStringLiteral("+7900100%1").arg(i, 4, 10, QChar(u'0')),
                             QStringLiteral("Голос %1").arg(i))
                         .isEmpty());
    }
    ASSERT_TRUE(sim.inject(QStringLiteral("cmgl"), QStringLiteral("\r\n+CMTI: \"SM\",9\r\n")));
    ASSERT_TRUE(sim.inject(QStringLiteral("cmgd"), QStringLiteral("\r\n+CREG: 1\r\n")));
    ASSERT_TRUE(sim.forget());

    const PollResult result = intake.ReadPhoneMessages(Voting);

    ASSERT_EQ(result.messages.size(), 12);
    QSet<QString> texts;
    for (const ReceivedMsg& msg : result.messages) {
        // A set, so a message handed over twice in place of another would leave fewer than 12
        // texts.
        texts.insert(msg.MsgText());
    }
    EXPECT_EQ(texts.size(), 12);
    EXPECT_EQ(journalLines().size(), 12);
    EXPECT_EQ(sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")), 0);
    const QStringList commands = sim.commands();
    const qsizetype selections = commands.filter(QStringLiteral("AT+CPMS=")).size();
    EXPECT_EQ(commands.filter(QStringLiteral("AT+CMGD=")).size(), 12);
    if (GetParam() == ExchangeMode::Fast) {
        // One selection per memory, no pauses.
        EXPECT_EQ(selections, 2);
        EXPECT_EQ(pauses, 0);
    } else {
        // Two selections for the listings and one more before each of the 12 deletions, 14 in all.
        EXPECT_EQ(selections, 2 + 12);
        EXPECT_EQ(pauses, 12 * MessageIntake::StoredPauseMs + MessageIntake::DonePauseMs);
    }
    // The notices come out whole, without their line ends and in order of arrival, instead of
    // spoiling the listing or a deletion's answer.
    EXPECT_EQ(phone.TakeUnsolicited(),
              (QStringList{QStringLiteral("+CMTI: \"SM\",9"), QStringLiteral("+CREG: 1")}));

    // Nothing is taken twice.
    EXPECT_TRUE(intake.ReadPhoneMessages(Voting).messages.isEmpty());
    EXPECT_EQ(journalLines().size(), 12);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, IntakeOnSim,
                         ::testing::Values(ExchangeMode::Classic, ExchangeMode::Fast),
                         [](const auto& info) {
                             return info.param == ExchangeMode::Fast ? "Fast" : "Classic";
                         });

} // namespace
