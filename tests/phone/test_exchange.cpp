/*
 * Checks how a command to a simulated modem ends: with OK, Error or No answer. The tests tell sim
 * how to reply, delay or fail, run a blocking operation on phone, and compare the status, the
 * gathered answer and the commands that reached the modem. The abort and overlap tests act from a
 * second thread, which is joined before the status is read. Bytes that one command leaves unread
 * head the answer to the next, and several tests rely on that. Tests that depend on the length of
 * a pause set the pause scale to 1.0 first.
 */
#include "tests/phone/PhoneOnSim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

namespace {

const QString OK = QStringLiteral("OK");
const QString NoAnswer = QStringLiteral("No answer");

// In each row of the table either reply or failMode is set and the other is empty, so the modem is
// prepared in one way only.
struct StatusCase {
    const char* name;
    QString reply;    // the modem's answer to AT+CMGR=1 (after its echo)
    QString failMode; // or a fault of the modem
    QString status;
    int dataIn;       // DataIn raised during the command
    bool dataArrived; // after it
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeStatus : public PhoneOnSim, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExchangeStatus, FollowsTheAnswer) {
    const StatusCase& c = GetParam();
    if (!c.reply.isEmpty()) {
        ASSERT_TRUE(sim.reply(QStringLiteral("cmgr"), c.reply));
    }
    if (!c.failMode.isEmpty()) {
        ASSERT_TRUE(sim.fail(QStringLiteral("cmgr"), c.failMode));
    }
    int dataIn = 0;
    QObject::connect(&phone, &MobilePhone::DataIn, [&] { ++dataIn; });

    phone.ReadMessage(1);

    EXPECT_EQ(phone.Error(), c.status);
    const QString echo = QStringLiteral("AT+CMGR=1\r");
    // The garbage is not known beforehand, so the test only asks that something follows the echo.
    // Otherwise the answer is the echo plus the reply, which for a silent modem means the echo
    // alone.
    if (c.failMode == u"garbage") {
        EXPECT_TRUE(phone.Answer().startsWith(echo));
        EXPECT_GT(phone.Answer().size(), echo.size());
    } else {
        EXPECT_EQ(phone.Answer(), echo + c.reply);
    }
    EXPECT_EQ(dataIn, c.dataIn);
    EXPECT_EQ(phone.DataArrived(), c.dataArrived);
    // A single entry shows that a missing result does not make the phone send the command again.
    EXPECT_EQ(sim.commands(), QStringList{QStringLiteral("AT+CMGR=1")});
}

// DataIn is raised once in the rows that end with No answer and not at all in the others, where
// DataArrived is true instead. With both ERROR and OK in the answer the status is OK, although
// ERROR comes first.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExchangeStatus,
    ::testing::Values(
        StatusCase{"OkInTheFirstRead",
                   QStringLiteral("\r\n+CMGR: 1,,22\r\n00\r\n\r\nOK\r\n"),
                   {},
                   QStringLiteral("OK"),
                   0,
                   true},
        StatusCase{
            "ErrorOnly", QStringLiteral("\r\nERROR\r\n"), {}, QStringLiteral("Error"), 0, true},
        StatusCase{"MessageServiceError",
                   QStringLiteral("\r\n+CMS ERROR: 321\r\n"),
                   {},
                   QStringLiteral("Error"),
                   0,
                   true},
        StatusCase{"AwaitedTextWinsOverError",
                   QStringLiteral("\r\nERROR\r\n\r\nOK\r\n"),
                   {},
                   QStringLiteral("OK"),
                   0,
                   true},
        StatusCase{"LowerCaseOkIsNotFound",
                   QStringLiteral("\r\nok\r\n"),
                   {},
                   QStringLiteral("No answer"),
                   1,
                   false},
        StatusCase{"EchoOnly", {}, QStringLiteral("silent"), QStringLiteral("No answer"), 1, false},
        StatusCase{
            "Garbage", {}, QStringLiteral("garbage"), QStringLiteral("No answer"), 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneOnSim, ALongCommandLineArrivesWhole) {
    const QString number(594, u'7');
    phone.MakeCall(number);
    EXPECT_EQ(phone.Error(), OK);
    // "ATDT", the number, ";" and the carriage return: 600 characters, in three writes.
    EXPECT_EQ(sim.commands(), QStringList{QStringLiteral("ATDT") + number + u';'});
}

TEST_F(PhoneOnSim, TheLineCarriesWindows1251) {
    // Cyrillic letters and № take one byte each in Windows-1251 but do not exist in Latin-1, so a
    // wrong conversion would show: here in the answer, below in the dialled command.
    ASSERT_TRUE(sim.set(QStringLiteral("cgmi"), QStringLiteral("Квант-Связь")));
    EXPECT_EQ(phone.Model(), QStringLiteral("Квант-Связь  SIM-900"));
    phone.MakeCall(QStringLiteral("Ёж№"));
    EXPECT_EQ(sim.commands().last(), QStringLiteral("ATDTЁж№;"));
}

TEST_F(PhoneOnSim, AnAnswerLongerThanTheCyclesAllowIsCutAndTheRestComesNext) {
    // Each cycle takes one read of at most 256 bytes: 30 cycles take 7680.
    QString listing;
    // The listing alone passes 7680 by at least 100 characters, so the closing OK is sure to lie
    // beyond the cut.
    for (int i = 1; listing.size() < 7680 + 100; ++i) {
        const QString pdu = deliverPdu(i);
        ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), pdu), i);
        listing += QStringLiteral("+CMGL: %1,0,,22\r\n%2\r\n").arg(i).arg(pdu);
    }
    const QString whole =
        QStringLiteral("AT+CMGL=4\r\r\n") + listing + QStringLiteral("\r\nOK\r\n");

    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_EQ(phone.Answer(), whole.left(7680));

    // The unread tail, with its OK, still waits in the port, so this answer opens with it, ahead
    // of anything the new command brings.
    phone.ReadMessage(1);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_TRUE(phone.Answer().startsWith(whole.mid(7680)));
}

TEST_F(PhoneOnSim, ASlowLineDeliversTheWholeAnswerOverSeveralCycles) {
    QString listing;
    for (int i = 1; i <= 12; ++i) {
        ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu(i)), i);
        listing += QStringLiteral("+CMGL: %1,0,,22\r\n%2\r\n").arg(i).arg(deliverPdu(i));
    }
    // 960 bytes a second: about a second for the listing, each read taking a part of it.
    ASSERT_TRUE(sim.setSpeed(9600));
    int dataIn = 0;
    QObject::connect(&phone, &MobilePhone::DataIn, [&] { ++dataIn; });
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_EQ(phone.Answer(),
              QStringLiteral("AT+CMGL=4\r\r\n") + listing + QStringLiteral("\r\nOK\r\n"));
    // Reads that bring only a part raise no DataIn, as long as the result is found before the
    // cycles run out.
    EXPECT_EQ(dataIn, 0);
}

TEST_F(PhoneOnSim, ALateAnswerArrivesAtTheHeadOfTheNextCommand) {
    ASSERT_TRUE(sim.setPace(1500));
    // Init gives up before the delayed answer arrives. The echo has been read by then, which is
    // why the late text below begins with a line end and not with ATZ.
    EXPECT_FALSE(phone.Init());
    EXPECT_EQ(phone.Error(), NoAnswer);
    ASSERT_TRUE(sim.sync());
    ASSERT_TRUE(sim.setPace(0));

    // Nothing at index 1: the modem refuses, but the late OK of ATZ comes first.
    phone.ReadMessage(1);
    EXPECT_TRUE(phone.Answer().startsWith(QStringLiteral("\r\nOK\r\n")));
    EXPECT_EQ(phone.Error(), OK);
}

TEST_F(PhoneOnSim, AModemFallingSilentMidAnswerGivesNoAnswer) {
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu()), 1);
    // The cut counts characters after the echo: 2 for the line end, 7 for "+CMGR: " and 3 for
    // "0,,", together 12.
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgr"), QStringLiteral("cut 12")));
    phone.ReadMessage(1);
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGR=1\r\r\n+CMGR: 0,,"));

    ASSERT_TRUE(sim.fail(QStringLiteral("cmgr"), QStringLiteral("off")));
    phone.ReadMessage(1);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_TRUE(phone.Answer().contains(deliverPdu()));
}

TEST_F(PhoneOnSim, AModemPulledOutMidCommandFailsQuietly) {
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu()), 1);
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("drop")));
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_FALSE(phone.Answer().contains(OK));

    // With the line gone the operations return their failure values, false and 0. The port still
    // counts as open until ClosePort, and it is the new PortOpen that fails.
    EXPECT_FALSE(phone.Init());
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_EQ(phone.BatteryLevel(), 0);
    phone.SendMsg(QString(300, u'0'), QStringLiteral("149"));
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_TRUE(phone.PortIsOpen());
    phone.ClosePort();
    EXPECT_FALSE(phone.PortOpen());
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 1);
}

TEST_F(PhoneOnSim, AbortEndsTheCommandAtOnce) {
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("silent")));
    std::atomic<bool> busy = false;
    OtherThread other([&] {
        // Abort does nothing while no command runs, so a call before the phone is busy would be
        // lost and the listing would go through all its cycles.
        waitUntil([&] { return phone.isBusy(); });
        busy = true;
        phone.Abort();
    });
    phone.ReadAllMsg(4);
    other.join();
    // An answer now would have ended the command with OK, had it gone on.
    ASSERT_TRUE(sim.send(QStringLiteral("\r\nOK\r\n")));
    ASSERT_TRUE(sim.sync());
    EXPECT_TRUE(busy);
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_FALSE(phone.Answer().contains(OK));
    EXPECT_FALSE(phone.isBusy());

    // The next operation runs again, and finds what the aborted one left.
    phone.ReadMessage(1);
    EXPECT_TRUE(phone.Answer().startsWith(QStringLiteral("\r\nOK\r\n")));
}

TEST_F(PhoneOnSim, TheWindowClosingDuringAnOperationEndsItCleanly) {
    ASSERT_TRUE(sim.setSilent(true));
    OtherThread other([&] {
        waitUntil([&] { return phone.isBusy(); });
        phone.Abort();
    });
    // Reset blocks here until the other thread aborts it. The port is closed only after the join,
    // so no Abort can overlap the closing.
    phone.Reset();
    other.join();
    phone.ClosePort();
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_FALSE(phone.PortIsOpen());
    EXPECT_FALSE(phone.isBusy());
    EXPECT_EQ(sim.commands(), QStringList{QStringLiteral("ATZ")});
}

TEST_F(PhoneOnSim, AbortDuringAPauseSendsNoFurtherCommand) {
    Pause::setScale(1.0);
    ASSERT_TRUE(sim.setSilent(true));
    OtherThread other([&] {
        // An empty read takes 257 ms and the real pause 1000 ms, so 400 ms falls inside the pause,
        // between 257 and 1257. Model would normally go on to AT+CGMM, and the command list shows
        // that it does not.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        phone.Abort();
    });
    EXPECT_EQ(phone.Model(), QString());
    other.join();
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_EQ(sim.commands(), QStringList{QStringLiteral("AT+CGMI")});
}

TEST_F(PhoneOnSim, AbortWithNothingRunningChangesNothing) {
    // An idle Abort must not be remembered, or the next command would end at once.
    phone.Abort();
    EXPECT_TRUE(phone.Init());
}

TEST_F(PhoneOnSim, ACommandStartedDuringAnotherIsRefusedWithoutTouchingThePort) {
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu()), 1);
    ASSERT_TRUE(sim.setPace(300));
    std::atomic<bool> ran = false;
    OtherThread other([&] {
        waitUntil([&] { return phone.isBusy(); });
        ran = true;
        EXPECT_FALSE(phone.Init());
        EXPECT_EQ(phone.AntennaLevel(), 0);
        // The first digit names the storage and the rest the slot: 11 is slot 1 of ME, the very
        // message being read. It is still there at the end, and no deletion reached the modem.
        EXPECT_FALSE(phone.DeleteMsg(QStringLiteral("11")));
    });
    phone.ReadMessage(1);
    other.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_TRUE(phone.Answer().contains(deliverPdu()));
    EXPECT_EQ(sim.commands(), QStringList{QStringLiteral("AT+CMGR=1")});
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 1);
}

// ---- The exchange log

TEST_F(PhoneOnSim, TheLogSinkGetsEveryAnswerOnlyWhileLoggingIsOn) {
    QStringList logged;
    QStringList sent;
    phone.setLogSink([&logged](const QString& gathered) { logged << gathered; });
    phone.setSentLogSink([&sent](const QString& command) { sent << command; });
    // Setting the sinks does not switch logging on, so this first Init leaves both lists empty.
    ASSERT_TRUE(phone.Init());
    EXPECT_TRUE(logged.isEmpty());
    EXPECT_TRUE(sent.isEmpty());

    phone.setLogging(true);
    ASSERT_TRUE(phone.Init());
    ASSERT_FALSE(phone.Model().isEmpty());
    // Init gives one entry and Model two. The answer sink gets echo and answer in one piece, the
    // other sink the command without its carriage return.
    EXPECT_EQ(logged, (QStringList{QStringLiteral("ATZ\r\r\nOK\r\n"),
                                   QStringLiteral("AT+CGMI\r\r\nQUORVEL\r\n\r\nOK\r\n"),
                                   QStringLiteral("AT+CGMM\r\r\nSIM-900\r\n\r\nOK\r\n")}));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("ATZ"), QStringLiteral("AT+CGMI"),
                                 QStringLiteral("AT+CGMM")}));

    phone.setLogging(false);
    ASSERT_TRUE(phone.Init());
    EXPECT_EQ(logged.size(), 3);
    EXPECT_EQ(sent.size(), 3);
}

// ---- The real timing

TEST_F(PhoneOnSim, WithTheRealPauseAnAnswerDuringThePauseIsCaughtByTheNextRead) {
    Pause::setScale(1.0);
    EXPECT_TRUE(phone.Init());

    // The first read ends 200 ms after the echo; the answer comes during the pause that
    // follows, and the second read finds it.
    ASSERT_TRUE(sim.setPace(800));
    EXPECT_TRUE(phone.Init());
    EXPECT_EQ(phone.Error(), OK);
}

TEST_F(PhoneOnSim, WithTheRealPauseASilentModemTakesEveryCycle) {
    Pause::setScale(1.0);
    ASSERT_TRUE(sim.setSilent(true));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(phone.Init());
    // Two cycles of an empty read (257 ms) and a pause (1000 ms).
    EXPECT_GE(clock.elapsed(), 2 * (257 + 1000));
    EXPECT_EQ(phone.Error(), NoAnswer);
    // The cycles repeat the read and not the command, so ATZ went out once.
    EXPECT_EQ(sim.commands(), QStringList{QStringLiteral("ATZ")});
}

} // namespace
