/*
 * Tests SerialPort from its text helpers up to a live line. Device names, line settings and the
 * cutting of writes are checked as plain functions. The SerialPortOnSim tests then open the
 * simulator's pseudo-terminal in the order open, setTimeouts, buildLineSettings,
 * applyLineSettings, and check timing, byte counts and content by comparing what port reads or
 * writes with what sim sent or recorded. The remaining tests cover exclusive use, a device that
 * goes away and paths that are no terminals.
 */
#include "files/CodePage.h"
#include "phone/SerialPort.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>

namespace {

// Holds the names for both systems, as both functions can be called on either one.
struct NameCase {
    const char* name;
    QString number;
    QString windows;
    QString posix;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, FollowsThePortNumber) {
    EXPECT_EQ(SerialPort::windowsDeviceName(GetParam().number), GetParam().windows);
    EXPECT_EQ(SerialPort::posixDeviceName(GetParam().number), GetParam().posix);
}

// Windows takes the number as typed, and from 10 on needs the device prefix in place of the colon.
// The POSIX name counts from 0, so 12 gives ttyS11, and it uses the number at the head, so "3a"
// gives ttyS2. 0 would lead to -1 and letters have no number, hence the empty name.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DeviceName,
    ::testing::Values(
        NameCase{"One", QStringLiteral("1"), QStringLiteral("COM1:"), QStringLiteral("/dev/ttyS0")},
        NameCase{"NineIsTheLastShortName", QStringLiteral("9"), QStringLiteral("COM9:"),
                 QStringLiteral("/dev/ttyS8")},
        NameCase{"TenTakesTheDevicePrefix", QStringLiteral("10"), QStringLiteral("\\\\.\\COM10"),
                 QStringLiteral("/dev/ttyS9")},
        NameCase{"Twelve", QStringLiteral("12"), QStringLiteral("\\\\.\\COM12"),
                 QStringLiteral("/dev/ttyS11")},
        NameCase{"LeadingZeroKeptAsTyped", QStringLiteral("01"), QStringLiteral("COM01:"),
                 QStringLiteral("/dev/ttyS0")},
        NameCase{"DigitsThenLetters", QStringLiteral("3a"), QStringLiteral("COM3a:"),
                 QStringLiteral("/dev/ttyS2")},
        NameCase{"ZeroNamesNoDevice", QStringLiteral("0"), QStringLiteral("COM0:"), QString()},
        NameCase{"LettersNameNoDevice", QStringLiteral("x"), QStringLiteral("COMx:"), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPortText, LineSettingsAddNoParityEightBitsOneStop) {
    EXPECT_EQ(SerialPort::lineSettingsText(QStringLiteral("19200")), QStringLiteral("19200,n,8,1"));
}

TEST(SerialPortText, WritesGoInPiecesOfAtMost255) {
    const auto sizes = [](int length) {
        QList<qsizetype> result;
        for (const QByteArray& piece : SerialPort::writePieces(QByteArray(length, 'A'), 255)) {
            result << piece.size();
        }
        return result;
    };
    // 600 = 255 + 255 + 90. An exact 255 gives one piece and no empty one after it.
    EXPECT_EQ(sizes(600), (QList<qsizetype>{255, 255, 90}));
    EXPECT_EQ(sizes(255), (QList<qsizetype>{255}));
    EXPECT_EQ(sizes(256), (QList<qsizetype>{255, 1}));
    QByteArray text;
    for (int i = 0; i < 600; ++i) {
        // The digits repeat every 10 bytes and a piece has 255, so the second piece starts with 5
        // and the first with 0: swapping them would show in the joined text.
        text.append(static_cast<char>('0' + i % 10));
    }
    EXPECT_EQ(SerialPort::writePieces(text, 255).join(), text);
}

TEST(SerialPortLineSettings, AcceptsTheSystemSpeedsOnly) {
    SerialPort port;
    SerialPort::LineSettings settings;
    for (const char* speed :
         {"4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800"}) {
        EXPECT_TRUE(port.buildLineSettings(SerialPort::lineSettingsText(QString::fromLatin1(speed)),
                                           settings))
            << speed;
        // The settings carry the speed as a number, read back from the text in front of the first
        // comma.
        EXPECT_EQ(settings.speed, QByteArray(speed).toInt());
    }
    // Besides odd speeds and plain nonsense, the list holds an empty text, zero, a negative number
    // and one too large for 32 bits.
    for (const char* speed : {"12345", "abc", "19200.5", "", "0", "-9600", "99999999999"}) {
        EXPECT_FALSE(port.buildLineSettings(
            SerialPort::lineSettingsText(QString::fromLatin1(speed)), settings))
            << speed;
        EXPECT_NE(port.lastError(), 0);
    }
}

class SerialPortOnSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.isRunning());
        ASSERT_TRUE(port.open(sim.device()));
        // Short timeouts keep the tests quick; the expected time of the first test below is worked
        // out from them.
        SerialPort::Timeouts timeouts{200, 1, 1, 1, 1};
        ASSERT_TRUE(port.setTimeouts(timeouts));
        SerialPort::LineSettings settings;
        ASSERT_TRUE(port.buildLineSettings(QStringLiteral("19200,n,8,1"), settings));
        ASSERT_TRUE(port.applyLineSettings(settings));
    }

    SimulatedPhone sim;
    SerialPort port;
};

TEST_F(SerialPortOnSim, AReadThatFindsNothingWaitsItsWholeTimeout) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(port.read(256), QByteArray());
    // With the timeouts from SetUp, 256 bytes at 1 ms each plus a constant 1 ms make 257 ms.
    // Whoever changes those has to change this number too.
    EXPECT_GE(clock.elapsed(), 257);
}

TEST_F(SerialPortOnSim, AReadEndsAtTheBytesAskedFor) {
    ASSERT_TRUE(sim.send(QString(600, u'x')));
    // Waits for the simulator to be done with the sending, so the sizes below do not depend on how
    // fast the bytes arrive.
    ASSERT_TRUE(sim.sync());
    EXPECT_EQ(port.read(256).size(), 256);
    EXPECT_EQ(port.read(256).size(), 256);
    // 600 - 256 - 256 = 88: the last read returns what there is and does not wait for a full
    // buffer.
    EXPECT_EQ(port.read(256).size(), 88);
}

TEST_F(SerialPortOnSim, WritesArriveWholeAndInOrder) {
    QByteArray line = "AT";
    while (line.size() < 599) {
        // Each digit is its position modulo 10, beginning with 2 after "AT", so a lost or doubled
        // byte shifts all that follow.
        line.append(static_cast<char>('0' + line.size() % 10));
    }
    // 599 bytes and the carriage return, more than two pieces of 255, and the result counts them
    // all.
    EXPECT_EQ(port.write(line + '\r'), 600);
    // The modem echoes the line and refuses it: by then it has all of it.
    QByteArray answer;
    // The answer may come in several parts; the limit of 20 reads ends the test if it never comes.
    for (int i = 0; i < 20 && !answer.contains("ERROR"); ++i) {
        answer += port.read(256);
    }
    // The echo includes the carriage return that was sent, and the modem's own answer begins with
    // \r\n, hence two \r in a row.
    EXPECT_EQ(answer, line + "\r\r\nERROR\r\n");
    EXPECT_EQ(sim.commands(), QStringList{QString::fromLatin1(line)});
}

TEST_F(SerialPortOnSim, EveryByteCrossesTheLineUnchanged) {
    QString all;
    // Zero is left out, which makes 255 characters. Among the others are the line ends and the
    // flow-control codes, which a terminal not set to raw mode would change or swallow.
    for (int code = 1; code < 256; ++code) {
        all += CodePage::fromAnsiCode(code);
    }
    ASSERT_TRUE(sim.send(all));
    ASSERT_TRUE(sim.sync());
    QByteArray read;
    while (read.size() < 255) {
        const QByteArray piece = port.read(256);
        // An empty read means the timeout has passed with nothing more to come; the comparison
        // then shows what is missing, and the loop does not run for ever.
        if (piece.isEmpty()) {
            break;
        }
        read += piece;
    }
    EXPECT_EQ(read, CodePage::toAnsi(all));
}

TEST_F(SerialPortOnSim, IsKeptForOneUserAtATime) {
    EXPECT_TRUE(sim.isHeldExclusively());
    SerialPort second;
    EXPECT_FALSE(second.open(sim.device()));
    port.close();
    // The exclusive mode goes with the close, or a user without root rights could never
    // open the pseudo-terminal again.
    EXPECT_FALSE(sim.isHeldExclusively());
    EXPECT_TRUE(second.open(sim.device()));
    EXPECT_TRUE(sim.isHeldExclusively());
}

TEST_F(SerialPortOnSim, ADeviceThatDisappearsFailsQuietly) {
    const int handle = port.handle();
    ASSERT_TRUE(sim.drop());
    EXPECT_EQ(port.read(256), QByteArray());
    // Either 0 or -1 is accepted, since a failing write may have taken nothing or reported an
    // error.
    EXPECT_LE(port.write("AT\r"), 0);
    EXPECT_NE(port.lastError(), 0);
    // Both must cope with a device that is already gone, as a caller cleans up in the same way
    // after any failure.
    port.purge();
    port.close();
    // The number stays after the close, so it is no sign of an open port.
    EXPECT_EQ(port.handle(), handle);
    EXPECT_FALSE(port.open(sim.device()));
}

TEST(SerialPortOpen, RefusesWhatIsNoTerminal) {
    TempProgramFolder folder;
    folder.writeBytes(QStringLiteral("plain"), "AT\r");
    SerialPort port;
    // A missing path, a plain file, a folder, a device that is no terminal and an empty name: the
    // second to fourth can be opened as files, so the terminal check has to refuse them and close
    // them again.
    for (const QString& path : {QStringLiteral("/nonexistent/ttyQ0"), folder.file("plain"),
                                folder.path(), QStringLiteral("/dev/null"), QString()}) {
        EXPECT_FALSE(port.open(path)) << qPrintable(path);
        EXPECT_NE(port.lastError(), 0);
        EXPECT_FALSE(port.isOpen());
    }
    // A port that never opened reads as empty at once and writes -1, so callers need no check of
    // their own before each call.
    EXPECT_EQ(port.read(256), QByteArray());
    EXPECT_EQ(port.write("AT\r"), -1);
}

} // namespace
