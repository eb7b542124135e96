/*
 * Tests the simulator itself, because other tests trust its answers. Some tests start it with
 * options, for a file of starting messages or a record of commands, and check the effect through
 * its own lists, through a MobilePhone connected to it or in the file it writes. Others have it
 * store texts as messages or receive them continuously. The command line is tested by running the
 * program as a separate process and reading its exit code and output.
 */
#include "files/CodePage.h"
#include "sms/DeliverBuilder.h"
#include "tests/phone/PhoneOnSim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

// The simulated phone's own features that other tests and the demo rely on.
namespace {

// Tells whether a text can be turned into a PDU at all. The tests that make the simulator store
// texts skip themselves when it cannot, so they do not report a fault of the builder as one of the
// simulator.
bool deliverBuilderWorks() {
    return !DeliverBuilder::build(QStringLiteral("+79001234567"), QStringLiteral("да"),
                                  QDateTime::currentDateTime())
                .isEmpty();
}

TEST(PhoneSim, SeedsItsMemoriesFromAFileAndSkipsBadLines) {
    TempProgramFolder folder;
    // Windows-1251, as an operator's editor may save it.
    folder.writeBytes(QStringLiteral("messages.txt"),
                      CodePage::toAnsi(QStringLiteral("# votes to start with\r\n"
                                                      "addpdu SM %1\r\n"
                                                      "\r\n"
                                                      "bogus line\r\n"
                                                      "addpdu ME %2 1\r\n"
                                                      "addpdu ME 07XYZ\r\n"
                                                      "set cgmm Квант\r\n")
                                           .arg(deliverPdu(1), deliverPdu(2))));
    // The two bad lines, "bogus line" and the one whose PDU is not hexadecimal, must not stop the
    // reading: the set line after them has to take effect as well.
    SimulatedPhone sim({QStringLiteral("--messages"), folder.file(QStringLiteral("messages.txt"))});
    ASSERT_TRUE(sim.isRunning());
    // An entry reads index, status, length, PDU. Each memory counts its indices from 1, and a
    // status left out in the file becomes 0.
    EXPECT_EQ(sim.list(QStringLiteral("SM")),
              QStringList{QStringLiteral("1 0 22 ") + deliverPdu(1)});
    // The 1 after the PDU in the file is the status. The single entry also shows that 07XYZ was
    // not stored.
    EXPECT_EQ(sim.list(QStringLiteral("ME")),
              QStringList{QStringLiteral("1 1 22 ") + deliverPdu(2)});

    // This test has no fixture to set the scale, so it does so itself and restores it at the end.
    Pause::setScale(0.01);
    MobilePhone phone;
    phone.setDevice(sim.device());
    phone.setPortSpeed(QStringLiteral("19200"));
    ASSERT_TRUE(phone.PortOpen());
    // The Cyrillic name was read from Windows-1251, crossed the line and came back whole. The two
    // spaces between maker and model are part of the result.
    EXPECT_EQ(phone.Model(), QStringLiteral("QUORVEL  Квант"));
    Pause::setScale(1.0);
}

TEST_F(PhoneOnSim, TheSimulatorRecordsEveryCommandInAFile) {
    const QString record = folder.file(QStringLiteral("record.txt"));
    // A second simulator beside the fixture's, since recording has to be asked for at the start;
    // the phone is then moved over to it.
    SimulatedPhone recording({QStringLiteral("--record"), record});
    ASSERT_TRUE(recording.isRunning());
    phone.setDevice(recording.device());
    ASSERT_TRUE(phone.PortOpen());
    phone.Init();
    // The length leaves out the leading service-centre byte: the PDU has 40 hexadecimal digits,
    // thus 20 bytes, and 20 - 1 = 19.
    phone.SendMsg(QStringLiteral("0011000B919700214365F70000AA05E8329BFD06"), QStringLiteral("19"));
    // The Ctrl+Z that ends a PDU is recorded as the four visible characters \x1A, so the file
    // stays plain text with one entry per line.
    EXPECT_EQ(QString::fromUtf8(folder.readBytes(QStringLiteral("record.txt"))),
              QStringLiteral("ATZ\nAT+CMGS=19\n0011000B919700214365F70000AA05E8329BFD06\\x1A\n"));
}

TEST_F(PhoneOnSim, TheSimulatorStoresTextsAsDeliveredMessages) {
    if (!deliverBuilderWorks()) {
        GTEST_SKIP() << "DeliverBuilder builds no PDUs yet";
    }
    const QList<int> indices =
        sim.add(QStringLiteral("SM"), QStringLiteral("+79001234567"), QStringLiteral("Да, за №2"));
    // The memory was empty, so the message takes index 1.
    ASSERT_EQ(indices, QList<int>{1});
    phone.ChooseStorage(2);
    phone.ReadAllMsg(4);
    // Index 1 and status 0, received and unread; the empty field between the commas is the
    // sender's name.
    EXPECT_TRUE(phone.Answer().contains(QStringLiteral("+CMGL: 1,0,,")));
}

TEST_F(PhoneOnSim, TheSimulatorKeepsReceivingAtItsRate) {
    if (!deliverBuilderWorks()) {
        GTEST_SKIP() << "DeliverBuilder builds no PDUs yet";
    }
    ASSERT_TRUE(
        sim.receive(6000, QStringLiteral("both"), {QStringLiteral("да"), QStringLiteral("нет")}));
    // An upper bound and not a waiting time: the loop ends as soon as both memories hold two
    // messages.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() &&
           (sim.count(QStringLiteral("ME")) < 2 || sim.count(QStringLiteral("SM")) < 2)) {
        Pause::wait(20);
    }
    ASSERT_TRUE(sim.stopReceiving());
    // Checked again after the loop, which may also have ended by the deadline.
    EXPECT_GE(sim.count(QStringLiteral("ME")), 2);
    EXPECT_GE(sim.count(QStringLiteral("SM")), 2);
}

} // namespace

// Usage errors of the simulator's command line: named, with the allowed values, exit 2.
TEST(PhoneSimCommandLine, UsageErrorsSayWhatIsWrong) {
    // The text in says has to occur somewhere in the output, so a case can give a part of the line
    // or run on into the next one, as the first does up to "Usage: ".
    struct Case {
        QStringList args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--bogus"}, 2, "quorvel-phone-sim: unknown option --bogus\nUsage: "},
        {{"stray"}, 2, "quorvel-phone-sim: unexpected argument stray\n"},
        {{"--pace"}, 2, "quorvel-phone-sim: --pace needs a value\n"},
        {{"--pace", "-5"},
         2,
         "quorvel-phone-sim: --pace takes a whole number from 0 to 600000, not -5\n"},
        {{"--speed", "19200.5"}, 2, "--speed takes a whole number from 0 to 4000000"},
        {{"--echo", "maybe"}, 2, "quorvel-phone-sim: --echo takes on or off, not maybe\n"},
        {{"--receive-memory", "XX"}, 2, "--receive-memory takes ME, SM, MT, TL or both, not XX"},
        {{"--version"}, 0, "quorvel-phone-sim " QUORVEL_VERSION "\n"},
    };
    for (const Case& c : cases) {
        QProcess sim;
        sim.start(QStringLiteral(QUORVEL_PHONE_SIM_PATH), c.args);
        // Also false when the program could not be started, so a wrong path shows up here and not
        // as a strange exit code.
        ASSERT_TRUE(sim.waitForFinished(10000)) << qPrintable(c.args.join(u' '));
        EXPECT_EQ(sim.exitCode(), c.exitCode) << qPrintable(c.args.join(u' '));
        // Errors go to the error stream, and what was asked for, such as the version, to standard
        // output. Reading the wrong one would give an empty text.
        const QString said = QString::fromUtf8(c.exitCode == 0 ? sim.readAllStandardOutput()
                                                               : sim.readAllStandardError());
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.says))) << qPrintable(said);
        // One short usage line, not the whole help.
        EXPECT_FALSE(said.contains(QStringLiteral("Control channel"))) << qPrintable(said);
    }
}
