/*
 * Runs MobilePhone's commands against the simulated modem and checks the effects at both ends:
 * return value, Error() and Answer() on the phone's side, command log, message counts and sent
 * PDUs on the simulator's. A test first prepares the modem with calls such as set, fail, setSilent
 * or addPdu, then calls the phone, then compares. The port is already open when a test body
 * starts. Error() and Answer() change with the next command, so they are read before another call
 * is made.
 */
#include "tests/phone/PhoneOnSim.h"

namespace {

const QString OK = QStringLiteral("OK");

// Lets an expected command log be written as plain literals; the result compares directly with
// sim.commands(), order and repeats included.
QStringList lines(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) {
        list << QString::fromUtf8(text);
    }
    return list;
}

// ---- Identity and status

struct InitCase {
    // Also becomes the test's name, so it must be unique in its list and hold only letters, digits
    // or underscores.
    const char* name;
    QString failMode; // of ATZ; "" for a modem that answers
    bool result;
    QString status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InitCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const InitCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second ::testing::Test
// base beside the one from PhoneOnSim.
class PhoneInit : public PhoneOnSim, public ::testing::WithParamInterface<InitCase> {};

TEST_P(PhoneInit, IsTrueExactlyWhenTheModemSaysOk) {
    if (!GetParam().failMode.isEmpty()) {
        ASSERT_TRUE(sim.fail(QStringLiteral("z"), GetParam().failMode));
    }
    EXPECT_EQ(phone.Init(), GetParam().result);
    EXPECT_EQ(phone.Error(), GetParam().status);
    // A single ATZ shows two things: opening the port in SetUp logs no command, and a refused or
    // unanswered ATZ is not repeated.
    EXPECT_EQ(sim.commands(), lines({"ATZ"}));
}

INSTANTIATE_TEST_SUITE_P(Modems, PhoneInit,
                         ::testing::Values(InitCase{"Answers", {}, true, QStringLiteral("OK")},
                                           InitCase{"Refuses", QStringLiteral("error"), false,
                                                    QStringLiteral("Error")},
                                           InitCase{"Silent", QStringLiteral("silent"), false,
                                                    QStringLiteral("No answer")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The refused ATH stands between two ATZ that succeed. The third command still goes out, and
// Error() tells of that last one, so the failure in the middle leaves no trace in it.
TEST_F(PhoneOnSim, ResetSendsItsThreeCommandsWhateverEachAnswers) {
    ASSERT_TRUE(sim.fail(QStringLiteral("h"), QStringLiteral("error")));
    phone.Reset();
    EXPECT_EQ(sim.commands(), lines({"ATZ", "ATH", "ATZ"}));
    EXPECT_EQ(phone.Error(), OK);
}

// The closing semicolon is what makes the modem dial a voice call instead of a data call.
TEST_F(PhoneOnSim, MakeCallDialsTheNumberAsAVoiceCall) {
    phone.MakeCall(QStringLiteral("+79001234567"));
    EXPECT_EQ(sim.commands(), lines({"ATDT+79001234567;"}));
    EXPECT_EQ(phone.Error(), OK);
}

struct ModelCase {
    const char* name;
    bool echo;
    QString manufacturer;
    QString model;
    QString expected;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

class PhoneModel : public PhoneOnSim, public ::testing::WithParamInterface<ModelCase> {};

// Echo is set before the queries because it changes the raw text the names are picked from: with
// it on, each answer starts with the command itself.
TEST_P(PhoneModel, JoinsTheNamesWithoutEchoAndResults) {
    const ModelCase& c = GetParam();
    ASSERT_TRUE(sim.setEcho(c.echo));
    ASSERT_TRUE(sim.set(QStringLiteral("cgmi"), c.manufacturer));
    ASSERT_TRUE(sim.set(QStringLiteral("cgmm"), c.model));
    EXPECT_EQ(phone.Model(), c.expected);
    EXPECT_EQ(sim.commands(), lines({"AT+CGMI", "AT+CGMM"}));
}

// The gap between the names depends on the echo: two spaces with it, three without. A name that
// contains a result or command mark is lost whole: TOKYO TEL holds OK and SATELLITE 5 holds AT.
// The name that remains then has no spaces around it.
INSTANTIATE_TEST_SUITE_P(
    Modems, PhoneModel,
    ::testing::Values(ModelCase{"EchoOnTwoSpaces", true, QStringLiteral("Quorvel Mobile"),
                                QStringLiteral("QX-100"), QStringLiteral("Quorvel Mobile  QX-100")},
                      ModelCase{"EchoOffThreeSpaces", false, QStringLiteral("Quorvel Mobile"),
                                QStringLiteral("QX-100"),
                                QStringLiteral("Quorvel Mobile   QX-100")},
                      ModelCase{"NameWithOkFallsOut", true, QStringLiteral("TOKYO TEL"),
                                QStringLiteral("QX-100"), QStringLiteral("QX-100")},
                      ModelCase{"NameWithAtFallsOut", true, QStringLiteral("Quorvel"),
                                QStringLiteral("SATELLITE 5"), QStringLiteral("Quorvel")}),
    [](const auto& info) { return std::string(info.param.name); });

// QString() equals any empty string here, so the test does not tell a null result from an empty
// one.
TEST_F(PhoneOnSim, ModelOfASilentModemIsEmpty) {
    ASSERT_TRUE(sim.setSilent(true));
    EXPECT_EQ(phone.Model(), QString());
    EXPECT_EQ(phone.Error(), QStringLiteral("No answer"));
}

TEST_F(PhoneOnSim, PhoneInfoGivesTheFiveAnswersUnread) {
    const QStringList info = phone.PhoneInfo();
    // Asserted rather than expected, since the indexing below needs all five entries.
    ASSERT_EQ(info.size(), 5);
    // The echo is the command with its own \r, and the modem's answer then begins with \r\n, which
    // gives the \r\r\n in each entry.
    EXPECT_EQ(info[0], QStringLiteral("AT+CGMI\r\r\nQUORVEL\r\n\r\nOK\r\n"));
    EXPECT_EQ(info[1], QStringLiteral("AT+CGMM\r\r\nSIM-900\r\n\r\nOK\r\n"));
    EXPECT_EQ(info[2], QStringLiteral("AT+CGMR\r\r\n1.0\r\n\r\nOK\r\n"));
    EXPECT_EQ(info[3], QStringLiteral("AT+CGSN\r\r\n350000000000001\r\n\r\nOK\r\n"));
    EXPECT_EQ(info[4], QStringLiteral("AT+CSCA?\r\r\n+CSCA: \"+79000000000\",145\r\n\r\nOK\r\n"));
    EXPECT_EQ(sim.commands(), lines({"AT+CGMI", "AT+CGMM", "AT+CGMR", "AT+CGSN", "AT+CSCA?"}));
}

// A refused query gives 0, which in the AT standard is also the activity code for a ready phone;
// Error() is what tells the two apart.
TEST_F(PhoneOnSim, PhoneStateReadsTheActivity) {
    ASSERT_TRUE(sim.set(QStringLiteral("cpas"), QStringLiteral("3")));
    EXPECT_EQ(phone.PhoneState(), 3);
    ASSERT_TRUE(sim.fail(QStringLiteral("cpas"), QStringLiteral("error")));
    EXPECT_EQ(phone.PhoneState(), 0);
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    EXPECT_EQ(sim.commands(), lines({"AT+CPAS", "AT+CPAS"}));
}

// One reading and what must come of it: level is the returned number, answer the text that
// Answer() holds afterwards, which is the bare number and not the modem's raw reply.
struct LevelCase {
    const char* name;
    QString reading; // the modem's numbers; "" for a modem that answers ERROR
    qint16 level;
    QString answer;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

// Two suites share the case type so that each gets its own readings; in a single suite every
// reading would run through both queries.
class Antenna : public PhoneOnSim, public ::testing::WithParamInterface<LevelCase> {};
class Battery : public PhoneOnSim, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Antenna, ReadsTheSignalQuery) {
    if (GetParam().reading.isEmpty()) {
        ASSERT_TRUE(sim.fail(QStringLiteral("csq"), QStringLiteral("error")));
    } else {
        ASSERT_TRUE(sim.set(QStringLiteral("csq"), GetParam().reading));
    }
    EXPECT_EQ(phone.AntennaLevel(), GetParam().level);
    EXPECT_EQ(phone.Answer(), GetParam().answer);
    EXPECT_EQ(sim.commands(), lines({"AT+CSQ"}));
}

TEST_P(Battery, ReadsTheBatteryQuery) {
    if (GetParam().reading.isEmpty()) {
        ASSERT_TRUE(sim.fail(QStringLiteral("cbc"), QStringLiteral("error")));
    } else {
        ASSERT_TRUE(sim.set(QStringLiteral("cbc"), GetParam().reading));
    }
    EXPECT_EQ(phone.BatteryLevel(), GetParam().level);
    EXPECT_EQ(phone.Answer(), GetParam().answer);
    EXPECT_EQ(sim.commands(), lines({"AT+CBC"}));
}

// The level is the first of the two numbers: "15,99" gives 15. A 99 comes back as 31, the top of
// the scale, while Answer() keeps "99". After an ERROR both are zero.
INSTANTIATE_TEST_SUITE_P(
    Readings, Antenna,
    ::testing::Values(LevelCase{"Measured", QStringLiteral("15,99"), 15, QStringLiteral("15")},
                      LevelCase{"NotMeasurable", QStringLiteral("99,99"), 31, QStringLiteral("99")},
                      LevelCase{"Lowest", QStringLiteral("0,0"), 0, QStringLiteral("0")},
                      LevelCase{"Highest", QStringLiteral("31,0"), 31, QStringLiteral("31")},
                      LevelCase{"Error", QString(), 0, QStringLiteral("0")}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the second number counts: "0,85" gives 85, and the 1 in "1,100" does not reach the result.
INSTANTIATE_TEST_SUITE_P(
    Readings, Battery,
    ::testing::Values(LevelCase{"Charge", QStringLiteral("0,85"), 85, QStringLiteral("85")},
                      LevelCase{"Full", QStringLiteral("1,100"), 100, QStringLiteral("100")},
                      LevelCase{"Empty", QStringLiteral("0,0"), 0, QStringLiteral("0")},
                      LevelCase{"Error", QString(), 0, QStringLiteral("0")}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero is thus also the level when nothing could be read, so a caller cannot take it alone for an
// empty battery or a lost signal.
TEST_F(PhoneOnSim, LevelsOfASilentOrNoisyModemAreZero) {
    ASSERT_TRUE(sim.fail(QStringLiteral("all"), QStringLiteral("garbage")));
    EXPECT_EQ(phone.AntennaLevel(), 0);
    EXPECT_EQ(phone.BatteryLevel(), 0);
    ASSERT_TRUE(sim.setSilent(true));
    EXPECT_EQ(phone.AntennaLevel(), 0);
    EXPECT_EQ(phone.BatteryLevel(), 0);
    EXPECT_EQ(phone.Error(), QStringLiteral("No answer"));
}

TEST_F(PhoneOnSim, TheBatteryCommandSettingNamesTheBatteryCommandOnly) {
    phone.setBatteryCommand(QStringLiteral("AT+CBC=1"));
    // The configured text goes out as it stands, and the simulator gives no charge for this form,
    // hence 0. The 20 below is the simulator's own signal reading, as this test sets none.
    EXPECT_EQ(phone.BatteryLevel(), 0);
    EXPECT_EQ(phone.AntennaLevel(), 20);
    EXPECT_EQ(sim.commands(), lines({"AT+CBC=1", "AT+CSQ"}));
}

// ---- Message storage

TEST_F(PhoneOnSim, ChoseStorageSelectsTheMemoryOfEachCode) {
    // Codes 1 to 4 each have a memory name. Any other code tried here still sends the command,
    // with nothing after the equals sign, and it is the modem's refusal that makes the status
    // Error.
    const struct {
        qint32 code;
        const char* command;
        const char* status;
    } cases[] = {{1, "AT+CPMS=\"ME\"", "OK"}, {2, "AT+CPMS=\"SM\"", "OK"},
                 {3, "AT+CPMS=\"MT\"", "OK"}, {4, "AT+CPMS=\"TL\"", "OK"},
                 {5, "AT+CPMS=", "Error"},    {0, "AT+CPMS=", "Error"}};
    for (const auto& c : cases) {
        // Empties the log, so that each pass sees only its own command.
        ASSERT_TRUE(sim.forget());
        phone.ChooseStorage(c.code);
        EXPECT_EQ(sim.commands(), lines({c.command})) << c.code;
        EXPECT_EQ(phone.Error(), QString::fromLatin1(c.status)) << c.code;
        EXPECT_EQ(phone.Answer(), QString());
    }
}

TEST_F(PhoneOnSim, ReadAllMsgLeavesTheListingOfTheSelectedMemory) {
    // The message in ME is a decoy: it would show up in the listing if the selection of SM had no
    // effect. The 1 passed with the second message returns as its status in "+CMGL: 2,1,,22".
    ASSERT_EQ(sim.addPdu(QStringLiteral("SM"), deliverPdu(1)), 1);
    ASSERT_EQ(sim.addPdu(QStringLiteral("SM"), deliverPdu(2), 1), 2);
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu(3)), 1);
    phone.ChooseStorage(2);
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), OK);
    // The 22 is the PDU's length without the service-centre block: deliverPdu() has 30 octets, of
    // which the first 8 are that block.
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGL=4\r\r\n"
                                             "+CMGL: 1,0,,22\r\n%1\r\n"
                                             "+CMGL: 2,1,,22\r\n%2\r\n"
                                             "\r\nOK\r\n")
                                  .arg(deliverPdu(1), deliverPdu(2)));

    // The simulator keeps MT apart from ME and SM, so its listing is empty although both of those
    // hold messages.
    phone.ChooseStorage(3);
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGL=4\r\r\nOK\r\n"));
}

TEST_F(PhoneOnSim, ReadMessageLeavesTheAnswer) {
    // No storage is chosen first: the simulator starts with ME selected, which is why
    // ReadMessage(1) finds this message.
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu()), 1);
    phone.ReadMessage(1);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_EQ(phone.Answer(),
              QStringLiteral("AT+CMGR=1\r\r\n+CMGR: 0,,22\r\n%1\r\n\r\nOK\r\n").arg(deliverPdu()));
    // Index 2 is free. The numbered +CMS ERROR counts as Error just as a plain ERROR does, and its
    // text stays in Answer().
    phone.ReadMessage(2);
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGR=2\r\r\n+CMS ERROR: 321\r\n"));
}

// The reference is one digit for the memory, 1 for ME and 2 for SM, followed by the index: "17"
// means index 7 in ME. The two counts show which memory lost a message.
struct DeleteCase {
    const char* name;
    QString reference;
    QStringList commands;
    bool result;
    int leftInPhone; // of 7 in each memory
    int leftOnSim;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.name;
}

class DeleteMsg : public PhoneOnSim, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteMsg, SelectsTheMemoryAndDeletesTheIndex) {
    // Both memories are filled alike up to index 7, so a deletion in the wrong one would succeed
    // too and be seen only in the counts.
    for (int i = 1; i <= 7; ++i) {
        ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu(i)), i);
        ASSERT_EQ(sim.addPdu(QStringLiteral("SM"), deliverPdu(i)), i);
    }
    EXPECT_EQ(phone.DeleteMsg(GetParam().reference), GetParam().result);
    EXPECT_EQ(sim.commands(), GetParam().commands);
    EXPECT_EQ(sim.count(QStringLiteral("ME")), GetParam().leftInPhone);
    EXPECT_EQ(sim.count(QStringLiteral("SM")), GetParam().leftOnSim);
}

// The index is read as a number, so "2007" deletes 7 on the SIM. With no digits after the first
// character, as in "1" and "1x", the memory is still selected, but no AT+CMGD follows and the
// result is false.
INSTANTIATE_TEST_SUITE_P(
    References, DeleteMsg,
    ::testing::Values(
        DeleteCase{"PhoneMemory", QStringLiteral("17"), lines({"AT+CPMS=\"ME\"", "AT+CMGD=7"}),
                   true, 6, 7},
        DeleteCase{"SimCard", QStringLiteral("27"), lines({"AT+CPMS=\"SM\"", "AT+CMGD=7"}), true, 7,
                   6},
        // The simulated modem numbers from 1 and refuses index 0; the command goes out.
        DeleteCase{"IndexZero", QStringLiteral("10"), lines({"AT+CPMS=\"ME\"", "AT+CMGD=0"}), false,
                   7, 7},
        DeleteCase{"OneCharacter", QStringLiteral("1"), lines({"AT+CPMS=\"ME\""}), false, 7, 7},
        DeleteCase{"LeadingZeros", QStringLiteral("2007"), lines({"AT+CPMS=\"SM\"", "AT+CMGD=7"}),
                   true, 7, 6},
        DeleteCase{"LettersAfterTheDigit", QStringLiteral("1x"), lines({"AT+CPMS=\"ME\""}), false,
                   7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneOnSim, DeleteMsgDeletesIndexZeroOnAModemThatNumbersFromZero) {
    // A canned OK stands in for a modem that has an index 0. The phone passes 0 on and lets the
    // modem's answer decide, so the result is now true.
    ASSERT_TRUE(sim.reply(QStringLiteral("cmgd"), QStringLiteral("\r\nOK\r\n")));
    EXPECT_TRUE(phone.DeleteMsg(QStringLiteral("20")));
    EXPECT_EQ(sim.commands(), lines({"AT+CPMS=\"SM\"", "AT+CMGD=0"}));
}

TEST_F(PhoneOnSim, DeleteMsgIsFalseWhenTheModemRefusesOrIsSilent) {
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu()), 1);
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgd"), QStringLiteral("error")));
    EXPECT_FALSE(phone.DeleteMsg(QStringLiteral("11")));
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgd"), QStringLiteral("silent")));
    EXPECT_FALSE(phone.DeleteMsg(QStringLiteral("11")));
    EXPECT_EQ(phone.Error(), QStringLiteral("No answer"));
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 1);
}

// 20 octets, the first being 00 for an empty service-centre block. AT+CMGS counts only what
// follows it, hence the "19" in the tests below.
const QString SubmitPdu = QStringLiteral("0011000B919700214365F70000AA05E8329BFD06");

TEST_F(PhoneOnSim, SendMsgSendsThePduAfterThePrompt) {
    phone.SendMsg(SubmitPdu, QStringLiteral("19"));
    EXPECT_EQ(phone.Error(), OK);
    // The prompt comes without a line end.
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGS=19\r\r\n> "));
    // Character 26 (Ctrl-Z) ends the PDU on the line; the simulator's list of sent messages holds
    // the PDU without it.
    EXPECT_EQ(sim.commands(), QStringList({QStringLiteral("AT+CMGS=19"), SubmitPdu + QChar(26)}));
    EXPECT_EQ(sim.sent(), QStringList{SubmitPdu});
}

TEST_F(PhoneOnSim, SendMsgWithoutAPromptSendsNoPdu) {
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgs"), QStringLiteral("error")));
    phone.SendMsg(SubmitPdu, QStringLiteral("19"));
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGS=19\r\r\nERROR\r\n"));

    ASSERT_TRUE(sim.fail(QStringLiteral("cmgs"), QStringLiteral("silent")));
    phone.SendMsg(SubmitPdu, QStringLiteral("19"));
    EXPECT_EQ(phone.Error(), QStringLiteral("No answer"));

    // One AT+CMGS for each of the two calls and no PDU after either: without the prompt the text
    // would reach the modem as a command.
    EXPECT_EQ(sim.commands(), lines({"AT+CMGS=19", "AT+CMGS=19"}));
    EXPECT_TRUE(sim.sent().isEmpty());
}

// The announced 20 does not match the 19 octets that count, so the modem prompts and then refuses
// the PDU. Answer() still ends at the prompt; the refusal shows only in Error().
TEST_F(PhoneOnSim, SendMsgRefusedAfterThePromptEndsInError) {
    phone.SendMsg(SubmitPdu, QStringLiteral("20"));
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGS=20\r\r\n> "));
    EXPECT_TRUE(sim.sent().isEmpty());
}

} // namespace
