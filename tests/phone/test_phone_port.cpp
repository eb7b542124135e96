/*
 * Tests how MobilePhone opens, reopens, refuses and frees its port, against the pseudo-terminal of
 * a simulated phone. A test passes the settings to a phone, calls PortOpen and looks at
 * PortIsOpen, Error or portFailure. Whether the device was really freed is seen by letting a
 * second MobilePhone open it, since an open port keeps others out. The prompts collect messages to
 * the user, and a failure to open is expected to leave them empty.
 */
#include "phone/MobilePhone.h"
#include "phone/Pause.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/ScriptedPrompts.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <gtest/gtest.h>

namespace {

class PhonePort : public ::testing::Test {
protected:
    void SetUp() override {
        // The scale is shared by the whole process, so TearDown puts it back to 1.0 for the tests
        // that measure real time.
        Pause::setScale(0.01);
        ASSERT_TRUE(sim.isRunning());
    }
    void TearDown() override { Pause::setScale(1.0); }

    // Not the fixture's SetUp, from which it differs by one capital: tests call this one
    // themselves, once for each phone they create.
    void setUp(MobilePhone& phone, const QString& device,
               const QString& speed = QStringLiteral("19200")) {
        phone.setDevice(device);
        phone.setPortNumber(QStringLiteral("1"));
        phone.setPortSpeed(speed);
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SimulatedPhone sim;
};

TEST_F(PhonePort, OpensTheNamedDeviceAndClosesIt) {
    MobilePhone phone;
    EXPECT_FALSE(phone.PortIsOpen());
    setUp(phone, sim.device());
    ASSERT_TRUE(phone.PortOpen());
    EXPECT_TRUE(phone.PortIsOpen());
    const int handle = phone.PortHandle();
    EXPECT_GE(handle, 0);
    phone.ClosePort();
    EXPECT_FALSE(phone.PortIsOpen());
    // The handle keeps its number after the close, so it does not tell whether the port is open;
    // PortIsOpen does.
    EXPECT_EQ(phone.PortHandle(), handle);

    // A device named directly needs no port number.
    phone.setPortNumber(QString());
    EXPECT_TRUE(phone.PortOpen());
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(PhonePort, ReopensAnOpenPortAndKeepsOthersOut) {
    MobilePhone phone;
    MobilePhone other;
    setUp(phone, sim.device());
    setUp(other, sim.device());
    ASSERT_TRUE(phone.PortOpen());
    // The phone's own lock must not stand in its way: a second open by the same object succeeds,
    // and Init shows the line still works.
    EXPECT_TRUE(phone.PortOpen());
    EXPECT_TRUE(phone.PortIsOpen());
    EXPECT_TRUE(phone.Init());

    EXPECT_FALSE(other.PortOpen());
    phone.ClosePort();
    EXPECT_TRUE(other.PortOpen());
    EXPECT_TRUE(prompts.messages.empty());
}

// A failed open must leave the phone closed and usable: Init then returns false with "No answer"
// instead of failing in some other way.
TEST_F(PhonePort, MissingSettingsOrDevicesFailWithoutAMessage) {
    folder.writeBytes(QStringLiteral("plain.txt"), "AT\r");
    struct Case {
        const char* name;
        QString device;
        QString number;
        QString speed;
    };
    // EmptySpeed names a working device, so it fails for the speed alone. The last three paths
    // exist but are not terminals, so a check for existence would not be enough.
    const Case cases[] = {
        {"EmptyNumber", QString(), QString(), QStringLiteral("19200")},
        {"EmptySpeed", sim.device(), QStringLiteral("1"), QString()},
        {"MissingDevice", QStringLiteral("/nonexistent/ttyUSB9"), QStringLiteral("1"),
         QStringLiteral("19200")},
        {"PortNumberWithoutADevice", QString(), QStringLiteral("250"), QStringLiteral("19200")},
        {"RegularFile", folder.file(QStringLiteral("plain.txt")), QStringLiteral("1"),
         QStringLiteral("19200")},
        {"NoTerminal", QStringLiteral("/dev/null"), QStringLiteral("1"), QStringLiteral("19200")},
        {"Folder", folder.path(), QStringLiteral("1"), QStringLiteral("19200")},
    };
    for (const Case& c : cases) {
        MobilePhone phone;
        phone.setDevice(c.device);
        phone.setPortNumber(c.number);
        phone.setPortSpeed(c.speed);
        EXPECT_FALSE(phone.PortOpen()) << c.name;
        EXPECT_FALSE(phone.PortIsOpen()) << c.name;
        EXPECT_FALSE(phone.Init()) << c.name;
        EXPECT_EQ(phone.Error(), QStringLiteral("No answer")) << c.name;
    }
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(PhonePort, AnEmptySettingClosesAnOpenPort) {
    MobilePhone phone;
    setUp(phone, sim.device());
    ASSERT_TRUE(phone.PortOpen());
    // The settings are read at the next PortOpen, which drops the old connection before it gives
    // up. Otherwise the phone would stay on a line that its settings no longer describe.
    phone.setPortSpeed(QString());
    EXPECT_FALSE(phone.PortOpen());
    EXPECT_FALSE(phone.PortIsOpen());
    MobilePhone other;
    setUp(other, sim.device());
    // Succeeds just because the failed reopen has let go of the device.
    EXPECT_TRUE(other.PortOpen());
}

TEST_F(PhonePort, ASpeedTheSystemLacksIsReportedAndTheDeviceFreed) {
    for (const QString& speed :
         {QStringLiteral("12345"), QStringLiteral("abc"), QStringLiteral("19200.5")}) {
        prompts.messages.clear();
        MobilePhone phone;
        setUp(phone, sim.device(), speed);
        EXPECT_FALSE(phone.PortOpen()) << qPrintable(speed);
        EXPECT_FALSE(phone.PortIsOpen());
        ASSERT_TRUE(phone.portFailure().has_value());
        // The speed goes into the message as it was typed, even when it is no number.
        EXPECT_EQ(phone.portFailure()->message(),
                  QStringLiteral("Unable to build Comm DCB %1,n,8,1 Error: 22").arg(speed));

        // The first phone still exists here, so the device was freed by the failed PortOpen and
        // not by a destructor.
        MobilePhone other;
        setUp(other, sim.device());
        EXPECT_TRUE(other.PortOpen()) << "the device was left locked";
    }
}

TEST_F(PhonePort, EverySpeedOfTheSettingsDialogOpens) {
    for (const char* speed :
         {"4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800"}) {
        // Created anew in each pass: its destructor frees the device without a ClosePort, or the
        // next speed would find it locked.
        MobilePhone phone;
        setUp(phone, sim.device(), QString::fromLatin1(speed));
        EXPECT_TRUE(phone.PortOpen()) << speed;
    }
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(PhonePort, ACommandOnAClosedPortGetsNoAnswer) {
    MobilePhone phone;
    setUp(phone, sim.device());
    ASSERT_TRUE(phone.PortOpen());
    phone.ClosePort();
    EXPECT_FALSE(phone.Init());
    EXPECT_EQ(phone.Error(), QStringLiteral("No answer"));
    // Nothing reached the modem, so "No answer" comes from the phone object and not from a silent
    // line.
    EXPECT_TRUE(sim.commands().isEmpty());
}

} // namespace
