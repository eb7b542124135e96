/*
 * Tests the modem's side of the program at two levels. The first tests feed literal answer texts
 * to the AtReadings parsers and need no device. The ModemSetup tests then drive phone against sim:
 * a test puts the simulator into a state through control, set, fail or drop, calls phone, and
 * compares what phone reports with what sim holds or has recorded. The last test builds a small
 * copy of the sysfs tree in a temporary folder and asks UdevRule for the rule of a device in it.
 */
#include "phone/AtReadings.h"
#include "phone/UdevRule.h"
#include "tests/phone/PhoneOnSim.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

// What a modem in the field needs beyond listing and deleting: its memories and their fill,
// the SIM's PIN, its identity, a line that goes, bursts of refusals; on the simulated phone.
namespace {

using AtReadings::PinState;
using AtReadings::StorageFill;

// What phone.Error() holds after a command that the modem accepted.
const QString OK = QStringLiteral("OK");

} // namespace

namespace AtReadings {
// Has to stand in the namespace of StorageFill: the comparison is made inside the templates of
// gtest and QList, which find it by argument-dependent lookup. In the unnamed namespace below they
// would not see it.
bool operator==(const StorageFill& a, const StorageFill& b) {
    return a.memory == b.memory && a.used == b.used && a.total == b.total;
}
} // namespace AtReadings

namespace {

// The query answers with groups of three, name, used and total, while a selection answers with
// pairs of numbers and no names. Both must give one entry per memory, in the order of the answer.
TEST(StorageReadings, FillOfTheQueryAndOfASelection) {
    EXPECT_EQ(AtReadings::storageFill(
                  "AT+CPMS?\r\r\n+CPMS: \"SM\",46,50,\"ME\",0,255,\"ME\",0,255\r\n\r\nOK\r\n"),
              (QList<StorageFill>{{"SM", 46, 50}, {"ME", 0, 255}, {"ME", 0, 255}}));
    // Six bare numbers make three pairs, each 3 used of 50, and the memory stays empty because the
    // answer does not name it.
    EXPECT_EQ(AtReadings::storageFill("\r\n+CPMS: 3,50,3,50,3,50\r\n\r\nOK\r\n"),
              (QList<StorageFill>{{"", 3, 50}, {"", 3, 50}, {"", 3, 50}}));
    EXPECT_TRUE(AtReadings::storageFill("\r\n+CMS ERROR: 302\r\n").isEmpty());
    // A count that is no number gives no entry at all, so a caller is not shown a made-up 0 of 50.
    EXPECT_TRUE(AtReadings::storageFill("\r\n+CPMS: \"SM\",x,50\r\n").isEmpty());
}

struct MemoriesCase {
    const char* name;
    QString answer;
    // The order counts, as the lists are compared element by element.
    QStringList read;
};

class MemoriesToRead : public ::testing::TestWithParam<MemoriesCase> {};

// The answer lists one group of names for each of the three roles a memory can have, and the first
// group is the one to read and delete from. The size is asserted before options[0], since indexing
// an empty list is undefined.
TEST_P(MemoriesToRead, EveryMemoryOfReceivedMessagesOnce) {
    const QList<QStringList> options = AtReadings::storageOptions(GetParam().answer);
    ASSERT_FALSE(options.isEmpty());
    EXPECT_EQ(AtReadings::memoriesToRead(options[0]), GetParam().read);
}

// In MtBesideThem the first group is ME, MT, SM, SR, BM: MT goes because its parts are there, BM
// goes because it holds no received messages, and ME, SM, SR remain in their order. In
// MtAndReports MT stays, as nothing else in the group covers its messages.
INSTANTIATE_TEST_SUITE_P(
    Phones, MemoriesToRead,
    ::testing::Values(
        MemoriesCase{
            "PhoneAndSim", "+CPMS: (\"ME\",\"SM\"),(\"ME\",\"SM\"),(\"ME\",\"SM\")", {"ME", "SM"}},
        // MT stands for ME and SM together: read beside them it would list them twice.
        MemoriesCase{"MtBesideThem",
                     "+CPMS: (\"ME\",\"MT\",\"SM\",\"SR\",\"BM\"),(\"ME\"),(\"ME\")",
                     {"ME", "SM", "SR"}},
        MemoriesCase{"MtAndReports",
                     "\r\n+CPMS: (\"MT\",\"SR\"),(\"MT\"),(\"MT\")\r\n\r\nOK\r\n",
                     {"MT", "SR"}},
        MemoriesCase{"SimOnly", "+CPMS: (\"SM\"),(\"SM\"),(\"SM\")", {"SM"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhoneReadings, PinStateErrorCodeImeiAndRestartLines) {
    EXPECT_EQ(AtReadings::pinState("\r\n+CPIN: READY\r\n\r\nOK\r\n"), PinState::Ready);
    EXPECT_EQ(AtReadings::pinState("+CPIN: SIM PIN"), PinState::SimPin);
    EXPECT_EQ(AtReadings::pinState("+CPIN: SIM PUK"), PinState::SimPuk);
    // The text contains "SIM PIN" but asks for another code, so a search for that substring would
    // wrongly give SimPin.
    EXPECT_EQ(AtReadings::pinState("+CPIN: PH-SIM PIN"), PinState::Other);
    // A refused query says nothing about the PIN, hence Unknown and not Ready.
    EXPECT_EQ(AtReadings::pinState("\r\nERROR\r\n"), PinState::Unknown);
    EXPECT_EQ(AtReadings::errorCode("+CMS ERROR: 322"), 322);
    EXPECT_EQ(AtReadings::errorCode("+CME ERROR: 16"), 16);
    // A bare ERROR carries no number; -1 keeps it apart from the codes a modem can send.
    EXPECT_EQ(AtReadings::errorCode("ERROR"), -1);
    // The echoed command comes first and must not be taken for the number.
    EXPECT_EQ(AtReadings::imei("AT+CGSN\r\r\n350000000000001\r\n\r\nOK\r\n"),
              QStringLiteral("350000000000001"));
    // Some modems put the number behind a prefix and in quotes; both are stripped.
    EXPECT_EQ(AtReadings::imei("\r\n+CGSN: \"861234567890123\"\r\nOK"),
              QStringLiteral("861234567890123"));
    EXPECT_EQ(AtReadings::imei("\r\nERROR\r\n"), QString());
    // These lines come unasked after a modem starts. The last one is also the plain answer to a
    // PIN query, so the text alone does not tell the two apart, and the caller has to know whether
    // it has just asked.
    for (const char* line : {"RDY", "+CFUN: 1", "^BOOT:12345,0,0,0,6", "+CPIN: SIM PIN"}) {
        EXPECT_TRUE(AtReadings::isRestartNotice(QLatin1String(line))) << line;
    }
    EXPECT_FALSE(AtReadings::isRestartNotice(QStringLiteral("+CMTI: \"SM\",1")));
    // In text mode the status is a quoted word, in PDU mode a number, as in the next line.
    EXPECT_TRUE(AtReadings::isTextModeAnswer("+CMGL: 1,\"REC UNREAD\",\"+7900\",,\"24/01/01\""));
    EXPECT_FALSE(AtReadings::isTextModeAnswer("+CMGL: 1,0,,22\r\n0791"));
    EXPECT_EQ(AtReadings::storageOf(QStringLiteral("\"SR\"")), AtReadings::StatusReportStorage);
    // 0 is the result for a memory that is not read, which agrees with memoriesToRead leaving BM
    // out.
    EXPECT_EQ(AtReadings::storageOf(QStringLiteral("BM")), 0);
}

class ModemSetup : public PhoneOnSim {
protected:
    // The base runs first, so that the pause scale and the exchange mode set after it are the ones
    // that hold during the test.
    void SetUp() override {
        PhoneOnSim::SetUp();
        Pause::setScale(1.0);
        phone.setExchange(ExchangeMode::Fast);
    }
};

TEST_F(ModemSetup, NewMessagesGoWhereTheMemoriesAreSet) {
    ASSERT_TRUE(sim.control(QStringLiteral("memories MT,SR")).startsWith(u"ok"));
    const QList<QStringList> options = phone.StorageOptions();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(AtReadings::memoriesToRead(options[0]), (QStringList{"MT", "SR"}));
    const auto fill = phone.SelectMemories({"MT", "MT", "MT"});
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->total, 255);
    ASSERT_FALSE(
        sim.add(QStringLiteral("net"), QStringLiteral("+79001234567"), QStringLiteral("да"))
            .isEmpty());
    // The message was added under "net" and not under a memory's name. That it lies in MT shows
    // that the selection decides where new messages go.
    EXPECT_EQ(sim.count(QStringLiteral("MT")), 1);
    const QList<StorageFill> fills = phone.StorageFill();
    ASSERT_EQ(fills.size(), 3);
    // The third entry is the memory for new messages; it now holds the one message just added.
    EXPECT_EQ(fills[2], (StorageFill{"MT", 1, 255}));
}

TEST_F(ModemSetup, ThePinIsEnteredOnceAndNeverLogged) {
    // Both sinks write to the same list, so the checks at the end cover sent and received text
    // together.
    QStringList logged;
    phone.setLogging(true);
    phone.setLogSink([&logged](const QString& text) { logged << text; });
    phone.setSentLogSink([&logged](const QString& text) { logged << text; });
    ASSERT_TRUE(sim.control(QStringLiteral("pin 4321")).startsWith(u"ok"));
    EXPECT_EQ(phone.PinState(), PinState::SimPin);
    // While the SIM is locked, choosing its memory is refused with 11, the code for a PIN being
    // required. The same call succeeds after the right PIN.
    phone.ChooseStorage(2);
    EXPECT_EQ(phone.LastFinal(), QStringLiteral("+CME ERROR: 11"));
    EXPECT_FALSE(phone.EnterPin(QStringLiteral("1111")));
    EXPECT_EQ(phone.LastFinal(), QStringLiteral("+CME ERROR: 16"));
    EXPECT_TRUE(phone.EnterPin(QStringLiteral("4321")));
    EXPECT_EQ(phone.PinState(), PinState::Ready);
    phone.ChooseStorage(2);
    EXPECT_EQ(phone.Error(), OK);
    const QString all = logged.join(u'\n');
    // Shows that the command did reach the log, in masked form. Without this check the two below
    // would also pass on an empty log.
    EXPECT_TRUE(all.contains(QStringLiteral("AT+CPIN=\"****\"")));
    EXPECT_FALSE(all.contains(QStringLiteral("4321")));
    EXPECT_FALSE(all.contains(QStringLiteral("1111")));
}

TEST_F(ModemSetup, ThreeWrongPinsLockTheSim) {
    ASSERT_TRUE(sim.control(QStringLiteral("pin 4321")).startsWith(u"ok"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(phone.EnterPin(QStringLiteral("0000")));
    }
    EXPECT_EQ(phone.PinState(), PinState::SimPuk);
    // The right PIN no longer helps once the SIM asks for its PUK.
    EXPECT_FALSE(phone.EnterPin(QStringLiteral("4321")));
}

TEST_F(ModemSetup, TheImeiIsThePhonesOwn) {
    ASSERT_TRUE(sim.set(QStringLiteral("cgsn"), QStringLiteral("861234567890123")));
    EXPECT_EQ(phone.Imei(), QStringLiteral("861234567890123"));
}

// The same +CMS ERROR three times in a row: the command rests, and is not sent meanwhile; a
// different code in between starts the count again.
TEST_F(ModemSetup, ACommandRefusedThreeTimesInARowRests) {
    // The refusals run 500, 500, 321, 321, 321. The count stands at 2 after the first pair, falls
    // back to 1 with the first 321 and reaches 3 with the last.
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("cms 500")));
    phone.ReadAllMsg(4);
    phone.ReadAllMsg(4);
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("cms 321")));
    phone.ReadAllMsg(4);
    // Three refusals have come by now, but with two codes, so nothing rests yet.
    EXPECT_FALSE(phone.TakeCommandRest().has_value());
    phone.ReadAllMsg(4);
    phone.ReadAllMsg(4);
    const auto rest = phone.TakeCommandRest();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->command, QStringLiteral("+CMGL"));
    EXPECT_EQ(rest->code, 321);
    EXPECT_EQ(rest->restMs, CommandRestMs);
    // Taking the notice also clears it, so a caller learns of one rest once.
    EXPECT_FALSE(phone.TakeCommandRest().has_value());
    // The simulator would accept the command from here on, so the "Error" that follows comes from
    // the rest itself.
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("off")));
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    // Two refusals with 500 and three with 321 make five; the sixth call never reached the line.
    EXPECT_EQ(sim.commands().filter(QStringLiteral("AT+CMGL")).size(), 5);
    // Other commands go on.
    EXPECT_TRUE(phone.Init());
}

// A line that hangs up is known at once, and forgotten with the next open.
TEST_F(ModemSetup, ALineThatHangsUpIsLost) {
    EXPECT_TRUE(phone.Init());
    EXPECT_FALSE(phone.LineLost());
    ASSERT_TRUE(sim.drop());
    // No command is sent here: reading what the modem may have said is enough to notice the
    // hang-up.
    phone.ReadUnsolicited();
    EXPECT_TRUE(phone.LineLost());
    ASSERT_FALSE(sim.plug().isEmpty());
    // The device name is taken anew after plug(), as a device plugged in again need not keep its
    // old name.
    phone.setDevice(sim.device());
    ASSERT_TRUE(phone.PortOpen());
    EXPECT_FALSE(phone.LineLost());
    EXPECT_TRUE(phone.Init());
}

// The rule names the vendor and product of the USB device above the tty, as sysfs has them.
TEST(UdevRuleFor, NamesTheUsbDeviceAboveTheTty) {
    QTemporaryDir dir;
    const QString sys = dir.filePath(QStringLiteral("sys"));
    const QString usb = sys + QStringLiteral("/devices/pci0/usb1/1-1");
    // The interface folder 1-1:1.0 lies inside the device folder 1-1, and the IDs are in the
    // latter. The search therefore has to climb from the interface to its parent.
    ASSERT_TRUE(QDir().mkpath(usb + QStringLiteral("/1-1:1.0/ttyUSB0")));
    ASSERT_TRUE(QDir().mkpath(sys + QStringLiteral("/class/tty/ttyUSB0")));
    // A tty without a device link, as a pseudo-terminal has none: nothing leads from it to a USB
    // device.
    ASSERT_TRUE(QDir().mkpath(sys + QStringLiteral("/class/tty/pts7")));
    for (const auto& [name, value] : {std::pair{"idVendor", "12d1"}, {"idProduct", "1506"}}) {
        QFile file(usb + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The files end with a newline as in the real sysfs, so it must be trimmed before the
        // value goes between the quotes of the rule.
        file.write(QByteArray(value) + '\n');
    }
    ASSERT_TRUE(QFile::link(usb + QStringLiteral("/1-1:1.0"),
                            sys + QStringLiteral("/class/tty/ttyUSB0/device")));
    // Ordinary files serve as device nodes here, since just their names and links matter. Opening
    // creates the file, and the temporary closes it at the end of the statement.
    QFile(dir.filePath(QStringLiteral("ttyUSB0"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("pts7"))).open(QIODevice::WriteOnly);
    const QString byId = dir.filePath(QStringLiteral("usb-Modem-if00"));
    // The lookup under class/tty goes by the kernel's name, so the link has to be resolved to
    // ttyUSB0 first.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("ttyUSB0")), byId));

    const UdevRule::Result rule = UdevRule::forDevice(byId, sys);
    // The last part tells the system's modem daemon to leave the device alone, so it does not talk
    // on the same line.
    EXPECT_TRUE(rule.rule.contains(QStringLiteral("ATTRS{idVendor}==\"12d1\", "
                                                  "ATTRS{idProduct}==\"1506\", "
                                                  "ENV{ID_MM_DEVICE_IGNORE}=\"1\"")))
        << rule.rule.toStdString();
    EXPECT_TRUE(UdevRule::forDevice(dir.filePath(QStringLiteral("pts7")), sys).rule.isEmpty());
    // When there is no rule to give, why tells the user the reason.
    EXPECT_FALSE(UdevRule::forDevice(dir.filePath(QStringLiteral("pts7")), sys).why.isEmpty());
    EXPECT_TRUE(UdevRule::forDevice(dir.filePath(QStringLiteral("gone")), sys).rule.isEmpty());
}

} // namespace
