/*
 * Tests how modem answers are read, first on plain strings, then under both the classic and the
 * fast exchange on the simulated modem, and last under the fast exchange alone with real pauses.
 * AtAnswer gathers the pieces of an answer, decides which line ends it and sets notices aside. The
 * phone hands such notices out through TakeUnsolicited, and AtReadings turns one into a storage
 * and an index. The fast exchange waits for a final line and gives up after a limit of silence
 * that depends on the kind of command.
 */
#include "phone/AtAnswer.h"
#include "phone/AtReadings.h"
#include "tests/phone/PhoneOnSim.h"

#include <QElapsedTimer>
#include <thread>

namespace {

const QString OK = QStringLiteral("OK");
const QString NoAnswer = QStringLiteral("No answer");
const QString Cmti = QStringLiteral("+CMTI: \"SM\",3");

// ---- Reading an answer line by line

struct AnswerCase {
    const char* name;
    QString command;
    QStringList pieces; // as the reads bring them
    AtAnswer::Final final;
    QString answer;
    QStringList unsolicited;
};

// GoogleTest finds this function through the namespace of the type and prints the row's name in a
// failure instead of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerLines : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerLines, EndOnAFinalLineOfItsOwn) {
    const AnswerCase& c = GetParam();
    AtAnswer::Options options;
    // The name lets the parser tell an answer from a notice of the same form: +CREG: 0,1 after
    // AT+CREG? belongs to the answer, while +CPIN: READY during AT+CSQ is a notice.
    options.commandName = AtAnswer::commandNameOf(c.command);
    // AT+CMGS is answered by the prompt "> ", which has no line end. When the prompt is expected
    // it ends the answer, and a plain OK line does not.
    options.promptExpected = c.command.startsWith(QStringLiteral("AT+CMGS"));
    AtAnswer answer(options);
    for (const QString& piece : c.pieces) {
        answer.append(piece);
    }
    EXPECT_EQ(answer.final(), c.final);
    EXPECT_EQ(answer.answer(), c.answer);
    EXPECT_EQ(answer.takeUnsolicited(), c.unsolicited);
}

using F = AtAnswer::Final;
// OK right after a +CMGL header is a message text, and the OK after the blank line is the result.
// A notice goes out with its surrounding line ends, so the AT+CMGD=3 row shrinks to the echo, a
// line end, OK and a line end. +CMT brings its PDU on a second line, and both lines make one
// notice.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerLines,
    ::testing::Values(
        AnswerCase{"OkSplitAcrossReads",
                   "AT+CSQ",
                   {"AT+CSQ\r\r\n+CSQ: 15,99\r\n\r\nO", "K\r", "\n"},
                   F::Ok,
                   "AT+CSQ\r\r\n+CSQ: 15,99\r\n\r\nOK\r\n",
                   {}},
        AnswerCase{"OkInsideALineIsNoResult",
                   "AT+CGMI",
                   {"AT+CGMI\r\r\nOKTEL ERROR-FREE\r\n"},
                   F::None,
                   "AT+CGMI\r\r\nOKTEL ERROR-FREE\r\n",
                   {}},
        AnswerCase{"MessageTextsOkAndErrorAreData",
                   "AT+CMGL=4",
                   {"AT+CMGL=4\r\r\n+CMGL: 1,\"REC READ\",\"+7900\"\r\nOK\r\n+CMGL: 2,\"REC "
                    "READ\",\"+7900\"\r\nERROR\r\n",
                    "\r\nOK\r\n"},
                   F::Ok,
                   "AT+CMGL=4\r\r\n+CMGL: 1,\"REC READ\",\"+7900\"\r\nOK\r\n+CMGL: 2,\"REC "
                   "READ\",\"+7900\"\r\nERROR\r\n\r\nOK\r\n",
                   {}},
        AnswerCase{"MessageServiceError",
                   "AT+CMGD=9",
                   {"AT+CMGD=9\r\r\n+CMS ERROR: 321\r\n"},
                   F::Error,
                   "AT+CMGD=9\r\r\n+CMS ERROR: 321\r\n",
                   {}},
        AnswerCase{
            "LowerCaseOkIsNotFound", "ATZ", {"ATZ\r\r\nok\r\n"}, F::None, "ATZ\r\r\nok\r\n", {}},
        AnswerCase{"NoticesInTheMiddleAreTakenOut",
                   "AT+CMGD=3",
                   {"AT+CMGD=3\r\r\n+CMTI: \"SM\",3\r\n\r\nRING\r\n", "\r\nOK\r\n"},
                   F::Ok,
                   "AT+CMGD=3\r\r\nOK\r\n",
                   {"+CMTI: \"SM\",3", "RING"}},
        AnswerCase{"ANoticeWithItsPduOnTheNextLine",
                   "AT+CSQ",
                   {"AT+CSQ\r\r\n+CMT: ,22\r\n", "0791\r\n\r\n+CSQ: 9,99\r\n\r\nOK\r\n"},
                   F::Ok,
                   "AT+CSQ\r\r\n+CSQ: 9,99\r\n\r\nOK\r\n",
                   {"+CMT: ,22\r\n0791"}},
        AnswerCase{"TheCommandsOwnLineIsItsAnswer",
                   "AT+CREG?",
                   {"AT+CREG?\r\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
                   F::Ok,
                   "AT+CREG?\r\r\n+CREG: 0,1\r\n\r\nOK\r\n",
                   {}},
        AnswerCase{"ThePromptWithoutALineEnd",
                   "AT+CMGS=22",
                   {"AT+CMGS=22\r\r\n> "},
                   F::Ok,
                   "AT+CMGS=22\r\r\n> ",
                   {}},
        AnswerCase{"APromptIsNotAnOk",
                   "AT+CMGS=22",
                   {"AT+CMGS=22\r\r\nOK\r\n"},
                   F::None,
                   "AT+CMGS=22\r\r\nOK\r\n",
                   {}},
        AnswerCase{"EquipmentError",
                   "AT+CPMS=\"SM\"",
                   {"AT+CPMS=\"SM\"\r\r\n+CME ERROR: 11\r\n"},
                   F::Error,
                   "AT+CPMS=\"SM\"\r\r\n+CME ERROR: 11\r\n",
                   {}},
        AnswerCase{"RestartLinesAreNotices",
                   "AT+CSQ",
                   {"AT+CSQ\r\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\n+CSQ: 9,99\r\n",
                    "\r\nOK\r\n"},
                   F::Ok,
                   "AT+CSQ\r\r\n+CSQ: 9,99\r\n\r\nOK\r\n",
                   {"RDY", "+CFUN: 1", "+CPIN: READY"}},
        AnswerCase{"TheSimStateIsThePinQuerysOwnAnswer",
                   "AT+CPIN?",
                   {"AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
                   F::Ok,
                   "AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n",
                   {}},
        AnswerCase{"WhatFollowsTheFinalLineIsNotTheAnswer",
                   "ATZ",
                   {"ATZ\r\r\nOK\r\n\r\nOK\r\n"},
                   F::Ok,
                   "ATZ\r\r\nOK\r\n",
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IndicationCase {
    const char* name;
    QString answer;
    QString setting;
};

class IndicationSetting : public ::testing::TestWithParam<IndicationCase> {};

// The setting has one value for each list the phone offers: five for Ranges, two for
// OnlyDirectForwarding. The first value is 2 where offered, otherwise 1 or 3; the second must be
// 1, and the rest are 0.
TEST_P(IndicationSetting, AsksForStoredMessageNotices) {
    EXPECT_EQ(AtReadings::newMessageIndicationSetting(GetParam().answer), GetParam().setting);
}

// Lists offers only 0 and 1 as its first value, so it gets 1,1,0,0. In NoStoredNotices the second
// list lacks the 1, and in NoUsableMode the first holds nothing but 0; both give an empty setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndicationSetting,
    ::testing::Values(IndicationCase{"Ranges",
                                     "\r\n+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)\r\n\r\nOK\r\n",
                                     "2,1,0,0,0"},
                      IndicationCase{"Lists", "+CNMI: (0,1),(0,1,2),(0),(0,2)\r\nOK", "1,1,0,0"},
                      IndicationCase{"OnlyDirectForwarding", "+CNMI: (3),(1)", "3,1"},
                      IndicationCase{"NoStoredNotices", "+CNMI: (0-3),(0,2,3),(0),(0),(0)", ""},
                      IndicationCase{"NoUsableMode", "+CNMI: (0),(0-3)", ""},
                      IndicationCase{"NoCnmiLine", "\r\nERROR\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// SM becomes storage 2, the number with which ChooseStorage selects it, and ME becomes 1. A notice
// without an index gives no value at all, so a caller has to check before using it.
TEST(NewMessageIndication, ReadsMemoryAndIndex) {
    const auto sim = AtReadings::newMessageIndication(Cmti);
    ASSERT_TRUE(sim.has_value());
    EXPECT_EQ(sim->memory, QStringLiteral("SM"));
    EXPECT_EQ(sim->storage, 2);
    EXPECT_EQ(sim->index, 3);
    EXPECT_EQ(AtReadings::newMessageIndication(QStringLiteral("+CMTI: \"ME\",12"))->storage, 1);
    EXPECT_FALSE(AtReadings::newMessageIndication(QStringLiteral("+CMTI: \"SM\"")).has_value());
    EXPECT_FALSE(AtReadings::newMessageIndication(QStringLiteral("RING")).has_value());
}

// ---- Both exchanges on the simulated phone

class BothExchanges : public PhoneOnSim, public ::testing::WithParamInterface<ExchangeMode> {
protected:
    // The mode is set after the base set-up and before the test body, so no command of the body
    // runs under the wrong exchange.
    void SetUp() override {
        PhoneOnSim::SetUp();
        phone.setExchange(GetParam());
    }
};

TEST_P(BothExchanges, OkOrErrorInAMessageTextDoNotEndTheListingEarly) {
    // A text-mode listing longer than one read of the classic exchange, on a slow line, with
    // texts that are nothing but a result code and one that holds one.
    QString reply = QStringLiteral("\r\n");
    const QStringList texts{"OK", "ERROR", "+CMS ERROR: 500", "Say OK or ERROR"};
    // Eight entries go round the four texts twice. The first message already reads OK, so the
    // listing would end there if a text could pass for a result.
    for (int i = 0; i < 8; ++i) {
        reply += QStringLiteral("+CMGL: %1,\"REC READ\",\"+79001234567\",,\"24/03/01,10:00:00+12\""
                                "\r\n%2\r\n")
                     .arg(i + 1)
                     .arg(texts[i % texts.size()]);
    }
    reply += QStringLiteral("\r\nOK\r\n");
    // The reply comes to 578 characters, about 2.4 seconds at 240 bytes a second, so texts that
    // look like results arrive well before the real end.
    ASSERT_GT(reply.size(), 2 * AtExchange::ReadSize);
    ASSERT_TRUE(sim.reply(QStringLiteral("cmgl"), reply));
    ASSERT_TRUE(sim.setSpeed(2400));

    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGL=4\r") + reply);
}

TEST_P(BothExchanges, NoticesInTheMiddleOfAListingAndADeletionChangeNothing) {
    QString listing;
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu(i)), i);
        listing += QStringLiteral("+CMGL: %1,0,,22\r\n%2\r\n").arg(i).arg(deliverPdu(i));
    }
    const QString notice = QStringLiteral("\r\n") + Cmti + QStringLiteral("\r\n");
    // The notice is planted inside the modem's answer to the command, while the expected listing
    // above is built without it.
    ASSERT_TRUE(sim.inject(QStringLiteral("cmgl"), notice));
    ASSERT_TRUE(sim.inject(QStringLiteral("cmgd"), QStringLiteral("\r\nRING\r\n")));

    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_EQ(phone.Answer(),
              QStringLiteral("AT+CMGL=4\r\r\n") + listing + QStringLiteral("\r\nOK\r\n"));
    // 13 means storage 1, which is ME, and slot 3, so five of the six messages remain.
    EXPECT_TRUE(phone.DeleteMsg(QStringLiteral("13")));
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 5);
    // Notices collect over both commands in order of arrival. Taking them empties the list, as the
    // second call shows.
    EXPECT_EQ(phone.TakeUnsolicited(), (QStringList{Cmti, QStringLiteral("RING")}));
    EXPECT_TRUE(phone.TakeUnsolicited().isEmpty());
}

// A refusal of the phone equipment (+CME ERROR) ends the command as ERROR does, in both
// exchanges: it never waits for a result code that will not come.
TEST_P(BothExchanges, AnEquipmentErrorEndsTheCommand) {
    ASSERT_TRUE(sim.fail(QStringLiteral("cpms"), QStringLiteral("cme 11")));
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("cme 10")));
    phone.ChooseStorage(2);
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    // Error() tells only how the command ended; LastFinal() keeps the line itself, with the
    // modem's code.
    EXPECT_EQ(phone.LastFinal(), QStringLiteral("+CME ERROR: 10"));
    EXPECT_TRUE(phone.Init());
}

// Index 0 is a slot like any other on a modem that numbers from 0: read and deleted.
TEST_P(BothExchanges, SlotZeroIsReadAndDeleted) {
    ASSERT_TRUE(sim.control(QStringLiteral("first-index 0")).startsWith(u"ok"));
    ASSERT_EQ(sim.addPdu(QStringLiteral("SM"), deliverPdu()), 0);
    phone.ChooseStorage(2);
    phone.ReadMessage(0);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_TRUE(phone.Answer().contains(deliverPdu()));
    // The two calls name the slot differently: DeleteSelected takes an index in the storage chosen
    // above, DeleteMsg a text with the storage digit first, so 20 is slot 0 of SM.
    EXPECT_TRUE(GetParam() == ExchangeMode::Fast ? phone.DeleteSelected(0)
                                                 : phone.DeleteMsg(QStringLiteral("20")));
    EXPECT_EQ(sim.count(QStringLiteral("SM")), 0);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, BothExchanges,
                         ::testing::Values(ExchangeMode::Classic, ExchangeMode::Fast),
                         [](const auto& info) {
                             return info.param == ExchangeMode::Fast ? "Fast" : "Classic";
                         });

// ---- The fast exchange on the simulated phone, with the real timing

class FastExchange : public PhoneOnSim {
protected:
    // The scale and the mode follow the base set-up, so nothing set there can replace them.
    void SetUp() override {
        PhoneOnSim::SetUp();
        Pause::setScale(1.0);
        phone.setExchange(ExchangeMode::Fast);
    }
};

TEST_F(FastExchange, AListingLongerThanTheClassicCyclesTakeArrivesWhole) {
    QString listing;
    // 15360 characters are twice what the 30 classic reads of 256 bytes can take. At 115200, or
    // 11520 bytes a second, the listing needs at least 1.3 seconds.
    for (int i = 1; listing.size() < 2 * 7680; ++i) {
        ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu(i)), i);
        listing += QStringLiteral("+CMGL: %1,0,,22\r\n%2\r\n").arg(i).arg(deliverPdu(i));
    }
    ASSERT_TRUE(sim.setSpeed(115200));
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_EQ(phone.Answer(),
              QStringLiteral("AT+CMGL=4\r\r\n") + listing + QStringLiteral("\r\nOK\r\n"));
    // Nothing is left over for the next command.
    phone.ChooseStorage(2);
    EXPECT_EQ(phone.Error(), OK);
    // ReadUnsolicited looks at the port between commands, so 0 here shows that the long listing
    // left no bytes behind.
    EXPECT_TRUE(phone.ReadUnsolicited() == 0 && phone.TakeUnsolicited().isEmpty());
}

TEST_F(FastExchange, APhoneThatAnswersAfterTwoAndAHalfSecondsIsHeard) {
    ASSERT_EQ(sim.addPdu(QStringLiteral("SM"), deliverPdu()), 1);
    // Each answer is held back by 2500 ms, so the four commands take about ten seconds, and the
    // limit of each must allow for its share.
    ASSERT_TRUE(sim.setPace(2500));
    EXPECT_TRUE(phone.Init());
    phone.ChooseStorage(2);
    EXPECT_EQ(phone.Error(), OK);
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_TRUE(phone.Answer().contains(deliverPdu()));
    EXPECT_TRUE(phone.DeleteSelected(1));
    EXPECT_EQ(sim.count(QStringLiteral("SM")), 0);
    // Each command appears once, so slowness causes no repeat. DeleteSelected relies on the
    // storage chosen earlier and does not select it again.
    EXPECT_EQ(sim.commands(), (QStringList{"ATZ", "AT+CPMS=\"SM\"", "AT+CMGL=4", "AT+CMGD=1"}));
}

TEST_F(FastExchange, ALateAnswerIsNotTakenForTheNextCommands) {
    phone.setTimeoutScale(0.2); // ATZ: one second
    ASSERT_TRUE(sim.setPace(1500));
    EXPECT_FALSE(phone.Init());
    EXPECT_EQ(phone.Error(), NoAnswer);
    // The late OK, due 500 ms after Init has given up, must be out before the next command starts,
    // or the test would miss the case it is about.
    ASSERT_TRUE(sim.sync());
    ASSERT_TRUE(sim.setPace(0));

    // Nothing at index 1: the modem refuses, whatever came late before.
    phone.ReadMessage(1);
    EXPECT_EQ(phone.Error(), QStringLiteral("Error"));
    // The whole answer is compared: it opens with this command's own echo and holds no trace of
    // the late OK, which would otherwise have hidden the refusal.
    EXPECT_EQ(phone.Answer(), QStringLiteral("AT+CMGR=1\r\r\n+CMS ERROR: 321\r\n"));
}

// A listing that takes longer than the time-out to come, but keeps coming, is read whole: the
// time-out counts the phone's silence, not the answer's length.
TEST_F(FastExchange, ALongAnswerThatKeepsFlowingOutlastsTheTimeOut) {
    phone.setTimeoutScale(0.1); // a listing may keep silent for one second
    QString listing;
    for (int i = 1; i <= 12; ++i) {
        ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), deliverPdu(i)), i);
        listing += QStringLiteral("+CMGL: %1,0,,22\r\n%2\r\n").arg(i).arg(deliverPdu(i));
    }
    // About 800 bytes at 240 a second: over three seconds of answer.
    ASSERT_TRUE(sim.setSpeed(2400));
    // Guards the premise of the test: 720 characters at 240 a second take three seconds, three
    // times the silence allowed.
    ASSERT_GT(listing.size(), 3 * 240);
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), OK);
    EXPECT_EQ(phone.Answer(),
              QStringLiteral("AT+CMGL=4\r\r\n") + listing + QStringLiteral("\r\nOK\r\n"));
    // Silence is still cut at the time-out.
    ASSERT_TRUE(sim.setSpeed(0));
    // A silent modem still echoes the command, so the limit must also run out after some bytes
    // have arrived.
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("silent")));
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), NoAnswer);
}

TEST_F(FastExchange, AnAbortFromAnotherThreadEndsTheCommandBeforeItsTimeOut) {
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("silent")));
    std::thread closer([this] {
        // An Abort before the command starts would have no effect, and the listing would run to
        // its time-out. The 200 ms below then put the Abort well inside the wait.
        while (!phone.isBusy()) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        phone.Abort();
    });
    QElapsedTimer clock;
    clock.start();
    phone.ReadAllMsg(4);
    // Taken before the join, so that only the command's own time is compared with its limit.
    const qint64 elapsed = clock.elapsed();
    closer.join();
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_FALSE(phone.isBusy());
    EXPECT_LT(elapsed, exchangeLimit(CommandKind::List).timeoutMs);
}

TEST_F(FastExchange, APulledOutModemEndsTheCommandAtOnceWithNoAnswer) {
    // A lost connection must not be waited out like silence, though both end with the same status.
    ASSERT_TRUE(sim.fail(QStringLiteral("cmgl"), QStringLiteral("drop")));
    QElapsedTimer clock;
    clock.start();
    phone.ReadAllMsg(4);
    EXPECT_EQ(phone.Error(), NoAnswer);
    EXPECT_LT(clock.elapsed(), exchangeLimit(CommandKind::List).timeoutMs);
}

TEST_F(FastExchange, AGuardDelayGoesBetweenCommands) {
    phone.setGuardDelay(300);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(phone.Init());
    EXPECT_TRUE(phone.Init());
    EXPECT_TRUE(phone.Init());
    // Three commands have two gaps between them, so at least 600 ms must pass. A delay before the
    // first command is not asked for.
    EXPECT_GE(clock.elapsed(), 2 * 300);
}

TEST_F(FastExchange, NewMessageIndicationsAnnounceEachMessageStored) {
    // The phone is first asked what it supports, and the setting is built from that reply, as in
    // the Ranges row above.
    ASSERT_TRUE(phone.EnableNewMessageIndications());
    EXPECT_EQ(sim.commands(), (QStringList{"AT+CNMI=?", "AT+CNMI=2,1,0,0,0"}));
    ASSERT_EQ(sim.add(QStringLiteral("SM"), QStringLiteral("+79001234567"), QStringLiteral("да")),
              QList<int>{1});
    ASSERT_TRUE(sim.sync());
    // Between commands, without waiting; the notice may take a moment on the line.
    QStringList notices;
    // ReadUnsolicited does not wait for data, so it is tried up to 100 times, 20 ms apart, about
    // two seconds in all. What it finds goes to the list that TakeUnsolicited empties.
    for (int attempt = 0; attempt < 100 && notices.isEmpty(); ++attempt) {
        phone.ReadUnsolicited();
        notices = phone.TakeUnsolicited();
        if (notices.isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_EQ(notices, QStringList{QStringLiteral("+CMTI: \"SM\",1")});
    // The notice text leads back to the stored message: SM gives storage 2, and the index is the
    // slot that add returned.
    const auto announced = AtReadings::newMessageIndication(notices.first());
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(announced->storage, 2);
    EXPECT_EQ(announced->index, 1);

    // A notice that arrives during a command is kept apart from its answer.
    ASSERT_TRUE(sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("нет"))
                    .size() == 1);
    // Without a sync the notice may reach the port before or during ATZ; either way Init must
    // succeed and the notice must be kept.
    EXPECT_TRUE(phone.Init());
    EXPECT_EQ(phone.TakeUnsolicited(), QStringList{QStringLiteral("+CMTI: \"ME\",1")});
}

// A notice whose start came at the end of one answer and whose rest comes at the head of the
// next (it was still on the line when the command went out) is read whole, as a notice.
TEST_F(FastExchange, ANoticeCutBetweenTwoAnswersIsReadWhole) {
    // Without echo the second answer begins with the rest of the notice, as it does on a line.
    ASSERT_TRUE(sim.setEcho(false));
    // The +CM stands after the final OK, so the first answer is complete without it. It has to be
    // held over until the reply to the next command brings the rest, and the two join to +CMTI:
    // "ME",1.
    ASSERT_TRUE(
        sim.reply(QStringLiteral("csq"), QStringLiteral("\r\n+CSQ: 9,99\r\n\r\nOK\r\n\r\n+CM")));
    ASSERT_TRUE(sim.reply(QStringLiteral("cbc"),
                          QStringLiteral("TI: \"ME\",1\r\n\r\n+CBC: 0,80\r\n\r\nOK\r\n")));
    // Neither reading is disturbed by the halves: 9 is the first number of +CSQ: 9,99 and 80 the
    // second of +CBC: 0,80.
    EXPECT_EQ(phone.AntennaLevel(), 9);
    EXPECT_EQ(phone.BatteryLevel(), 80);
    EXPECT_EQ(phone.TakeUnsolicited(), QStringList{QStringLiteral("+CMTI: \"ME\",1")});
}

TEST_F(FastExchange, APhoneWithoutIndicationsWorksAsBefore) {
    ASSERT_TRUE(sim.setIndications(false));
    // Once the query is refused no setting is sent, and the refusal does not hinder the commands
    // that follow.
    EXPECT_FALSE(phone.EnableNewMessageIndications());
    EXPECT_EQ(sim.commands(), QStringList{QStringLiteral("AT+CNMI=?")});
    EXPECT_TRUE(phone.Init());
}

} // namespace
