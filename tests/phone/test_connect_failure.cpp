/*
 * Checks how a port that will not open, or a phone that stays silent, becomes a ConnectFailure
 * with a reason and a Russian message. After a failed PortOpen the settings, portFailure() and
 * lastPortError() go into afterPortOpen(); openFailed() starts from an error number alone and
 * noAnswer() from a device that did open. The failures are real ones, made with missing paths, a
 * plain file, changed permissions and a child process that keeps the simulator's terminal open.
 * That child also gives holdersOf() a foreign program to find and name.
 */
#include "phone/ConnectFailure.h"
#include "phone/MobilePhone.h"
#include "phone/Pause.h"
#include "phone/SerialPort.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/ScriptedPrompts.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Reason = ConnectFailure::Reason;

// The user and group "nobody", and the child's exit status when it cannot become them.
constexpr uid_t NobodyId = 65534;
// Shares the exit status with the error number of the failed open, so it must differ from any of
// those; Linux error numbers end well below 254.
constexpr int NoUser = 254;

// Unlike PhoneOnSim it opens no port beforehand, since opening is what is tested; each test makes
// its own phone and simulator.
class ConnectFailureTest : public ::testing::Test {
protected:
    void SetUp() override { Pause::setScale(0.01); }
    // The child would sleep for 60 seconds, so it is killed and waited for here. The pause scale
    // is global and has to go back to 1.0 for the tests that follow.
    void TearDown() override {
        for (QProcess* process : {&holder}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        Pause::setScale(1.0);
    }

    // PortOpen on device; the failure it leaves.
    ConnectFailure openFailure(const QString& device) {
        PhoneSettings settings;
        settings.device = device;
        MobilePhone phone;
        phone.setSettings(settings);
        // Has to be EXPECT: GoogleTest's ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_FALSE(phone.PortOpen()) << qPrintable(device);
        return ConnectFailure::afterPortOpen(settings, phone.portFailure(), phone.lastPortError());
    }

    // Another program that keeps device open without reading it.
    void holdOpen(const QString& device) {
        // The redirection opens the device before exec, and exec puts sleep in the shell's place,
        // so processId() is the PID of sleep itself. Passing the device as $0 keeps its path out
        // of the script's text.
        holder.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("exec sleep 60 <\"$0\""), device});
        ASSERT_TRUE(holder.waitForStarted());
        // waitForStarted() only tells that the shell runs. The PID stays the same across exec, so
        // the name is compared as well: once it reads sleep, the redirection is done.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (const auto& h : ConnectFailure::holdersOf(device)) {
                if (h.pid == holder.processId() && h.name == u"sleep") {
                    return true;
                }
            }
            return false;
        }));
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    QProcess holder;
};

TEST_F(ConnectFailureTest, MissingDeviceNonTerminalAndNoSettingsNameTheirReason) {
    folder.writeBytes(QStringLiteral("plain.txt"), "not a port");
    struct Case {
        const char* name;
        QString device;
        Reason reason;
        const char* says;
    } cases[] = {
        {"missing", folder.file(QStringLiteral("ttyUSB9")), Reason::Missing,
         "такого устройства нет"},
        {"missing folder", folder.file(QStringLiteral("no/such")), Reason::Missing,
         "такого устройства нет"},
        {"regular file", folder.file(QStringLiteral("plain.txt")), Reason::NotATerminal,
         "это не последовательный порт"},
    };
    for (const Case& c : cases) {
        const ConnectFailure failure = openFailure(c.device);
        EXPECT_EQ(failure.reason, c.reason) << c.name;
        EXPECT_EQ(failure.device, c.device) << c.name;
        // The device is followed by a space, so the message must carry the whole path and not just
        // its beginning.
        EXPECT_TRUE(failure.text().startsWith(QStringLiteral("Порт ") + c.device + u' '))
            << qPrintable(failure.text());
        EXPECT_TRUE(failure.text().contains(QString::fromUtf8(c.says)))
            << qPrintable(failure.text());
    }

    // With the port number cleared and no device given there is nothing to open, and PortOpen
    // fails without a path to blame.
    PhoneSettings none;
    none.portNumber.clear();
    MobilePhone phone;
    phone.setSettings(none);
    EXPECT_FALSE(phone.PortOpen());
    EXPECT_EQ(
        ConnectFailure::afterPortOpen(none, phone.portFailure(), phone.lastPortError()).reason,
        Reason::NoDevice);

    // No open is tried: afterPortOpen gets no failure and error 0, and finds the empty speed in
    // the settings. The device does not exist either, yet NoSpeed is the reason given.
    PhoneSettings noSpeed;
    noSpeed.device = folder.file(QStringLiteral("ttyUSB9"));
    noSpeed.portSpeed.clear();
    const ConnectFailure speed = ConnectFailure::afterPortOpen(noSpeed, std::nullopt, 0);
    EXPECT_EQ(speed.reason, Reason::NoSpeed);
    EXPECT_TRUE(speed.text().contains(QStringLiteral("скорость"))) << qPrintable(speed.text());
}

TEST_F(ConnectFailureTest, DeviceWithoutPermissionHintsAtTheDialoutGroup) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    ASSERT_TRUE(
        QFile::setPermissions(sim.device(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    int code = 0;
    if (::geteuid() == 0) {
        // Root opens any device: the open is tried by a child that has become a normal user.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it.
            if (::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0) {
                ::_exit(NoUser);
            }
            // The child reports through its exit status: 0 if the device opened, otherwise the
            // error number, such as 13 for EACCES. _exit ends it without running the exit handlers
            // and buffer flushes it inherited from the test program.
            SerialPort port;
            ::_exit(port.open(sim.device()) ? 0 : port.lastError());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Where the process may not change its user, as in some containers, the case cannot be set
        // up and is skipped instead of failed.
        if (WEXITSTATUS(status) == NoUser) {
            GTEST_SKIP() << "no normal user to open the device as";
        }
        code = WEXITSTATUS(status);
    } else {
        SerialPort port;
        ASSERT_FALSE(port.open(sim.device()));
        code = port.lastError();
    }
    EXPECT_EQ(code, EACCES);
    // Built from the number alone, because the open may have failed in the child, whose objects
    // are gone.
    const ConnectFailure failure = ConnectFailure::openFailed(sim.device(), code);
    EXPECT_EQ(failure.reason, Reason::PermissionDenied);
    EXPECT_TRUE(failure.text().startsWith(
        QStringLiteral("Порт %1 не открыт: нет прав доступа.").arg(sim.device())));
    EXPECT_TRUE(failure.text().contains(QStringLiteral("группу dialout")))
        << qPrintable(failure.text());
}

TEST_F(ConnectFailureTest, DeviceHeldByAnotherProgramNamesIt) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    // Another copy of the serial layer holds the device; a program keeping it open is named.
    MobilePhone first;
    PhoneSettings settings;
    settings.device = sim.device();
    first.setSettings(settings);
    ASSERT_TRUE(first.PortOpen());
    // The first phone belongs to this process, which is left out of the holders, so sleep is
    // needed as a program the message can name.
    holdOpen(sim.device());

    const ConnectFailure failure = openFailure(sim.device());
    EXPECT_EQ(failure.reason, Reason::Busy);
    EXPECT_TRUE(failure.text().startsWith(QStringLiteral("Порт %1 не открыт: его занимает "
                                                         "другая программа: ")
                                              .arg(sim.device())))
        << qPrintable(failure.text());
    EXPECT_TRUE(failure.text().contains(QStringLiteral("sleep (PID %1)").arg(holder.processId())))
        << qPrintable(failure.text());
    // The simulator on the far end of the line is the line, not a competitor; this process
    // itself is never named.
    for (const ConnectFailure::Holder& h : failure.holders) {
        // Linux keeps at most 15 characters of a process name. This one has exactly 15; a longer
        // spelling could never match and the check would pass for nothing.
        EXPECT_NE(h.name, QStringLiteral("quorvel-phone-s"));
        EXPECT_NE(h.pid, ::getpid());
    }
}

TEST_F(ConnectFailureTest, SilentPhoneIsNoAnswerAndNamesAnotherReader) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    ASSERT_TRUE(sim.setSilent(true));
    MobilePhone phone;
    PhoneSettings settings;
    settings.device = sim.device();
    phone.setSettings(settings);
    ASSERT_TRUE(phone.PortOpen());
    EXPECT_FALSE(phone.Init());
    // Compared in full while this process still has the port open: neither it nor the simulator
    // may add a sentence about another reader.
    const ConnectFailure silent = ConnectFailure::noAnswer(sim.device());
    EXPECT_EQ(
        silent.text(),
        QStringLiteral("Порт %1 открыт, но телефон не отвечает на запрос.").arg(sim.device()));
    phone.ClosePort();

    holdOpen(sim.device());
    // The device is all that noAnswer() is given, so it looks up the holders itself at each call;
    // the same call now ends with the sentence about sleep.
    EXPECT_TRUE(ConnectFailure::noAnswer(sim.device())
                    .text()
                    .endsWith(QStringLiteral(" Порт читает и другая программа: sleep (PID %1).")
                                  .arg(holder.processId())));
}

TEST_F(ConnectFailureTest, HoldersFollowAStableNameToItsDevice) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    // A symbolic link, like the stable names Linux makes for USB serial ports. The child opens the
    // real device, so it is found only if the link is resolved first.
    const QString link = folder.file(QStringLiteral("usb-Modem_123-if00"));
    ASSERT_TRUE(QFile::link(sim.device(), link));
    holdOpen(sim.device());
    const auto holders = ConnectFailure::holdersOf(link);
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].pid, holder.processId());
    // A path that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ConnectFailure::holdersOf(folder.file(QStringLiteral("gone"))).isEmpty());
}

} // namespace
