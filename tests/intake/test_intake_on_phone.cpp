/*
 * Puts PDUs into the simulated phone, polls it through the real serial code and compares three
 * places afterwards: the poll's result, what is left in the phone's memory, and the journal read
 * back from disk. The ledger and the journal live as long as the fixture, so successive polls in
 * one test build on each other.
 */
#include "intake/MessageIntake.h"
#include "intake/MobileIntakePhone.h"
#include "journal/JournalReader.h"
#include "journal/VotingRun.h"
#include "phone/Pause.h"
#include "sms/SMScoder.h"
#include "tests/common/Pdus.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <gtest/gtest.h>

namespace {

const QString Voting = QStringLiteral("Лучший фильм");

// The intake on a real MobilePhone over the simulated phone's pseudo-terminal.
class IntakeOnPhone : public testing::Test {
protected:
    void SetUp() override {
        // The scale is shared by the whole process, so TearDown has to put 1.0 back for the tests
        // that follow.
        Pause::setScale(0.01);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(sim.isRunning());
        phone.setDevice(sim.device());
        phone.setPortNumber(QStringLiteral("1"));
        phone.setPortSpeed(QStringLiteral("19200"));
        ASSERT_TRUE(phone.PortOpen());
    }
    void TearDown() override {
        phone.ClosePort();
        Pause::setScale(1.0);
    }

    // A new reader starts from the beginning of the file on each call, so the list holds all
    // records so far, not just the latest poll's.
    QList<JournalRecord> journalled() const {
        QList<JournalRecord> records;
        JournalReader reader(journal.path());
        EXPECT_TRUE(reader.readMore([&](const JournalRecord& r) { records.append(r); }));
        return records;
    }

    // The order matters: members are built from top to bottom and destroyed in reverse. The folder
    // must exist before the journal, and intake, which is built from the others, stays last.
    TempProgramFolder folder;
    SimulatedPhone sim;
    MobilePhone phone;
    MobileIntakePhone intakePhone{phone};
    SMScoder coder;
    ReceivedJournal journal;
    IntakeLedger ledger;
    MessageIntake intake{intakePhone, MessageIntake::decoderFor(coder), journal, ledger};
};

// The same PDU arriving again in phone memory slot 1 after the first copy was deleted: every
// copy is journalled before it is deleted, the later ones as repeats, and it counts once.
TEST_F(IntakeOnPhone, MessageInAReusedSlotIsJournalledAsARepeatAndCountsOnce) {
    for (int copy = 0; copy < 3; ++copy) {
        // Index 1 each time shows that the deletion really freed the slot.
        ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), Pdus::Net.hex), 1);
        const PollResult r = intake.ReadPhoneMessages(Voting);
        ASSERT_EQ(r.outcomes.size(), 1);
        EXPECT_TRUE(r.outcomes[0].deleted);
        EXPECT_EQ(r.messages.size(), copy == 0 ? 1 : 0);
        EXPECT_EQ(sim.count(QStringLiteral("ME")), 0);
    }
    EXPECT_EQ(sim.commands().filter(QStringLiteral("AT+CMGD=1")).size(), 3);

    const QList<JournalRecord> records = journalled();
    ASSERT_EQ(records.size(), 3);
    // The run receives all three records, repeats included, and must reduce them to one message.
    VotingRun run(Voting);
    for (qsizetype k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].message.repeat, k > 0);
        EXPECT_EQ(records[k].message.text, QStringLiteral("НЕТ"));
        run.add(records[k]);
    }
    EXPECT_EQ(run.distinct().size(), 1);
}

// A refused deletion: the message stays journalled once; later polls only retry the deletion.
TEST_F(IntakeOnPhone, RefusedDeletionIsRetriedWithoutAnotherRecord) {
    ASSERT_EQ(sim.addPdu(QStringLiteral("SM"), Pdus::Da.hex), 1);
    // The fault stays on until it is set to "off", so both polls below are refused.
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgd"), QStringLiteral("error")));
    intake.ReadPhoneMessages(Voting);
    intake.ReadPhoneMessages(Voting);
    EXPECT_EQ(sim.count(QStringLiteral("SM")), 1);
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgd"), QStringLiteral("off")));
    const PollResult r = intake.ReadPhoneMessages(Voting);

    ASSERT_EQ(r.outcomes.size(), 1);
    // AlreadyCounted, not Repeat: the ledger still remembers the undeleted slot, so no second
    // record is written. A successful deletion then clears the ledger.
    EXPECT_EQ(r.outcomes[0].fate, IntakeOutcome::Fate::AlreadyCounted);
    EXPECT_TRUE(r.outcomes[0].deleted);
    EXPECT_EQ(sim.count(QStringLiteral("SM")), 0);
    EXPECT_EQ(journalled().size(), 1);
    EXPECT_TRUE(ledger.isEmpty());
}

} // namespace
