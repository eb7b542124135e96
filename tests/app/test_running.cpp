#include "app/BatteryGauge.h"
#include "app/NoticeBar.h"
#include "app/PhonesWindow.h"
#include "app/SignalBars.h"
#include "journal/ReceivedJournal.h"
#include "phone/MobilePhone.h"
#include "sms/DeliverBuilder.h"
#include "tests/app/FormDriver.h"
#include "tests/app/RunningSetup.h"

#include <optional>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

using namespace RunningSetup;

namespace {

const QString Checking = QStringLiteral("Проверка подключения к телефону.");
const QString CheckFailed = QStringLiteral("Проверка подключения к телефону. Ошибка.");
const QString Selecting = QStringLiteral("Выбор хранилища SMS");
const QString Reading = QStringLiteral("Чтение сообщений из телефона");
const QString Working = QStringLiteral("Обработка считанных сообщений");
const QString Loaded = QStringLiteral("Загружено новых сообщений: ");

QString stored(const char* id) {
    return QStringLiteral("Сообщение загружено в память. ID=") + QLatin1String(id);
}

QString plain(QString caption) {
    return caption.remove(u'&');
}

// The real window on the simulated phone, with the real pauses: a poll takes seconds.
class RunningVoting : public ::testing::Test {
protected:
    void SetUp() override {
        Pause::setScale(1.0);
        ASSERT_TRUE(sim.isRunning());
        sim.set(QStringLiteral("cbc"), QStringLiteral("0,40"));
        sim.set(QStringLiteral("csq"), QStringLiteral("9,99"));
        sim.set(QStringLiteral("cgmm"), QStringLiteral("Modem 3000"));
        writeFolder(folder, sim.device());
    }
    void TearDown() override {
        watches.reset();
        if (window) {
            window->close();
            EXPECT_TRUE(waitFor([this] { return !window->isPolling(); }));
        }
        window.reset();
    }

    void startWindow() {
        window = std::make_unique<frmMain>();
        QObject::connect(window.get(), &frmMain::statusShown, window.get(),
                         [this](const QString& text) {
                             statuses << text;
                             if (onStatus) {
                                 onStatus(text);
                             }
                         });
        ASSERT_TRUE(window->Load());
        ASSERT_TRUE(waitForConnectionCheck(*window));
    }

    // Waits for the end of the next poll, then for its counting.
    bool nextPoll() {
        const qsizetype from = statuses.size();
        return waitFor([this, from] {
            return !window->isPolling() &&
                   !statuses.mid(from).filter(QRegularExpression(u'^' + Loaded)).isEmpty();
        });
    }

    QAction* action(const char* name) {
        return child<QAction>(window.get(), QString::fromLatin1(name));
    }
    QString text(const char* name) {
        return child<QLabel>(window.get(), QString::fromLatin1(name))->text();
    }
    std::array<qint32, PointCount> counts() const { return window->votes().PointCounts(); }

    // Голосование → Открыть, the voting chosen in its dialog.
    void chooseVoting() {
        ::onNextModal(watches.get(), [](QDialog* dialog) {
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstVoting"));
            list->setCurrentItem(list->findItems(Voting, Qt::MatchExactly).value(0));
            QMetaObject::invokeMethod(dialog->findChild<QWidget*>(QStringLiteral("cmdYes")),
                                      "click");
        });
        action("itmOpenVoting")->trigger();
    }
    void open() {
        chooseVoting();
        ASSERT_EQ(text("votingName"), Voting);
    }
    void start() {
        action("itmStart")->trigger();
        ASSERT_EQ(plain(action("itmStart")->text()), QStringLiteral("Закончить"));
    }

    // Empties the given slots of a memory through a phone link of the test's own, before the
    // window opens the port, so that a message can sit at a later index.
    void freeSlots(const char* storage, int count) {
        Pause::setScale(0.01);
        MobilePhone phone;
        phone.setDevice(sim.device());
        phone.setPortNumber(QStringLiteral("1"));
        phone.setPortSpeed(QStringLiteral("19200"));
        ASSERT_TRUE(phone.PortOpen());
        for (int i = 1; i <= count; ++i) {
            ASSERT_TRUE(phone.DeleteMsg(QLatin1String(storage) + QString::number(i)));
        }
        phone.ClosePort();
        Pause::setScale(1.0);
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SimulatedPhone sim;
    std::unique_ptr<QObject> watches = std::make_unique<QObject>();
    std::unique_ptr<frmMain> window;
    QStringList statuses;
    std::function<void(const QString&)> onStatus;
};

TEST_F(RunningVoting, ConnectsAtStartUpAndShowsThePhone) {
    startWindow();

    EXPECT_EQ(statuses, (QStringList{Checking, Checking + QStringLiteral(" ОК"),
                                     QStringLiteral("Порт открыт, соединение с телефоном "
                                                    "установлено.")}));
    EXPECT_TRUE(window->isPhoneConnected());
    EXPECT_FALSE(action("simulateMessage")->isEnabled());
    EXPECT_TRUE(text("votingName").contains(QStringLiteral("Modem 3000")));
    EXPECT_EQ(text("batteryValue"), QStringLiteral("40"));
    auto* gauge = child<BatteryGauge>(window.get(), QStringLiteral("batteryGauge"));
    EXPECT_EQ(gauge->level(), 40);
    EXPECT_EQ(gauge->look().body, QColor(0, 0, 192));
    auto* bars = child<SignalBars>(window.get(), QStringLiteral("signalBars"));
    EXPECT_EQ(bars->visibleBars(), 3);
    EXPECT_EQ(bars->barColour(), QColor(0, 0, 128));

    // A start clicked while a second attempt runs is not taken: the attempt may yet fail.
    open();
    onStatus = [this](const QString& status) {
        if (status == Checking) {
            onStatus = nullptr;
            QTimer::singleShot(0, window.get(), [this] { action("itmStart")->trigger(); });
        }
    };
    action("itmConnect")->trigger();
    ASSERT_TRUE(waitForConnectionCheck(*window));
    EXPECT_EQ(statuses.size(), 6);
    EXPECT_TRUE(window->isPhoneConnected());
    EXPECT_EQ(plain(action("itmStart")->text()), QStringLiteral("Начать"));
    EXPECT_FALSE(window->isVotingRunning());
}

// A connection that fails after one that worked leaves nothing of the phone on screen, and
// says so on the status bar only.
TEST_F(RunningVoting, AFailedConnectionClearsModelSignalAndBattery) {
    ASSERT_TRUE(sim.set(QStringLiteral("cgmm"), QStringLiteral("GSM-900")));
    startWindow();
    ASSERT_TRUE(window->isPhoneConnected());
    auto* battery = window->findChild<QLabel*>(QStringLiteral("batteryValue"));
    auto* bars = window->findChild<SignalBars*>(QStringLiteral("signalBars"));
    auto* name = window->findChild<QLabel*>(QStringLiteral("votingName"));
    ASSERT_TRUE(battery && bars && name);
    EXPECT_NE(battery->text(), QStringLiteral("+"));
    EXPECT_GT(bars->visibleBars(), 0);
    EXPECT_TRUE(name->text().contains(QStringLiteral("GSM-900"))) << qPrintable(name->text());
    const auto boxes = prompts.messages.size();

    writeFolder(folder, folder.file(QStringLiteral("gone")));
    action("itmConnect")->trigger();
    ASSERT_TRUE(waitForConnectionCheck(*window));
    EXPECT_FALSE(window->isPhoneConnected());
    EXPECT_EQ(battery->text(), QStringLiteral("+"));
    EXPECT_EQ(bars->visibleBars(), 0);
    EXPECT_EQ(name->text(), QStringLiteral("Имя голосования"));
    EXPECT_TRUE(statuses.back().startsWith(
        QStringLiteral("Порт %1 не открыт: ").arg(folder.file(QStringLiteral("gone")))));
    EXPECT_EQ(prompts.messages.size(), boxes);
}

// The voting that runs cannot be deleted: its messages would go on being counted for nothing.
TEST_F(RunningVoting, TheRunningVotingIsNotDeleted) {
    startWindow();
    open();
    start();
    const QByteArray list = folder.readBytes(QStringLiteral("List.ini"));
    ::onNextModal(watches.get(), [](QDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstVoting"));
        list->setCurrentItem(list->findItems(Voting, Qt::MatchExactly).value(0));
        QMetaObject::invokeMethod(dialog->findChild<QWidget*>(QStringLiteral("cmdYes")), "click");
    });
    action("itmDelete")->trigger();
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_EQ(
        prompts.messages.back().text,
        QStringLiteral("Голосование «%1» идет. Закончите его, прежде чем удалять.").arg(Voting));
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")), list);
    EXPECT_EQ(text("votingName"), Voting);
    EXPECT_TRUE(window->isVotingRunning());
}

// «Проверить» of the settings dialog is off while a voting runs: the port belongs to the poll.
TEST_F(RunningVoting, TheSettingsProbeWaitsForTheEndOfTheVoting) {
    startWindow();
    action("itmOptions")->trigger();
    QWidget* options = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"frmOption") {
            options = w;
        }
    }
    ASSERT_NE(options, nullptr);
    auto* probe = options->findChild<QPushButton*>(QStringLiteral("cmdProbe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->isEnabled());
    open();
    start();
    EXPECT_FALSE(probe->isEnabled());
    action("itmStart")->trigger();
    EXPECT_TRUE(probe->isEnabled());
    options->close();
}

// With Log=1 the worker logs every command and answer of the connection, stamped and marked.
TEST_F(RunningVoting, TheExchangeLogHasTimeAndDirection) {
    folder.writeBytes(QStringLiteral("Quorvel.ini"),
                      "[Phone]\r\nDevice=" + sim.device().toUtf8() + "\r\nLog=1\r\n");
    startWindow();
    ASSERT_TRUE(window->isPhoneConnected());
    const QStringList lines = QString::fromUtf8(folder.readBytes(QStringLiteral("log.txt")))
                                  .split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    const QRegularExpression stamp(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z)\t(sent|received)\t)"));
    for (const QString& line : lines) {
        EXPECT_TRUE(stamp.match(line).hasMatch()) << qPrintable(line);
    }
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\tsent\tATZ"))) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\treceived\t"))) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("OK\\r\\n"))) << qPrintable(lines[1]);
}

struct NoPhoneCase {
    const char* name;
    bool silent; // the phone stays silent; otherwise no device is there at all
    const char* reason;
};

void PrintTo(const NoPhoneCase& c, std::ostream* os) {
    *os << c.name;
}

class NoPhone : public RunningVoting, public testing::WithParamInterface<NoPhoneCase> {};

TEST_P(NoPhone, StartIsRefusedAndNothingPolls) {
    if (GetParam().silent) {
        sim.setSilent(true);
    } else {
        folder.writeBytes(QStringLiteral("Quorvel.ini"),
                          "[Phone]\r\nDevice=" + QFile::encodeName(folder.file("none")) + "\r\n");
    }
    startWindow();
    const QString device = GetParam().silent ? sim.device() : folder.file(QStringLiteral("none"));
    EXPECT_EQ(statuses, (QStringList{Checking, CheckFailed,
                                     QString::fromUtf8(GetParam().reason).arg(device)}));
    // The first failure stays in the notice bar too, never in a box.
    EXPECT_TRUE(prompts.messages.empty());
    auto* notice = window->findChild<NoticeBar*>(QStringLiteral("noticeBar"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), statuses.back());
    EXPECT_FALSE(window->isPhoneConnected());
    EXPECT_TRUE(action("simulateMessage")->isEnabled());

    open();
    sim.forget();
    action("itmStart")->trigger();
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_TRUE(prompts.messages.back().text.startsWith(
        QStringLiteral("Подключение к телефону не выполнено!")));
    EXPECT_EQ(plain(action("itmStart")->text()), QStringLiteral("Начать"));
    EXPECT_FALSE(window->isVotingRunning());
    waitFor([] { return false; }, 6000);
    EXPECT_EQ(sim.commands(), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    RunningVoting, NoPhone,
    testing::Values(NoPhoneCase{"SilentPhone", true,
                                "Порт %1 открыт, но телефон не отвечает на запрос."},
                    NoPhoneCase{"NoDevice", false,
                                "Порт %1 не открыт: такого устройства нет. Проверьте, что "
                                "телефон подключен, и выберите порт в настройках."}),
    [](const testing::TestParamInfo<NoPhoneCase>& info) { return info.param.name; });

// Phone memory index 1 and SIM index 4 give IDs 11 and 24, taken, deleted and counted in that
// order; the poll refreshes the indicators first.
TEST_F(RunningVoting, TwoMessagesAreTakenDeletedAndCountedInOrder) {
    for (int i = 0; i < 3; ++i) {
        sim.add(QStringLiteral("SM"), QStringLiteral("+79000000000"), QStringLiteral("пусто"));
    }
    ASSERT_EQ(sim.add(QStringLiteral("SM"), QStringLiteral("+79007654321"), QStringLiteral("Нет")),
              QList<int>{4});
    freeSlots("2", 3);
    ASSERT_EQ(sim.count(QStringLiteral("SM")), 1);
    ASSERT_EQ(sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да")),
              QList<int>{1});
    startWindow();
    open();
    sim.set(QStringLiteral("cbc"), QStringLiteral("0,90"));
    sim.set(QStringLiteral("csq"), QStringLiteral("31,99"));
    sim.forget();
    statuses.clear();
    ASSERT_TRUE(action("itmResetResults")->isEnabled());
    start();
    // A new run starts only between votings.
    EXPECT_FALSE(action("itmResetResults")->isEnabled());

    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(statuses, (QStringList{Selecting, Reading, Working, stored("11"), Selecting, Reading,
                                     Working, stored("24"), Loaded + u'2'}));
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{1, 1, 0, 0, 0}));
    EXPECT_EQ(text("totalCount"), QStringLiteral("2"));
    EXPECT_EQ(sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")), 0);
    EXPECT_EQ(deletions(sim), (QStringList{"AT+CMGD=1", "AT+CMGD=4"}));
    const QStringList commands = sim.commands();
    EXPECT_LT(commands.indexOf(QStringLiteral("AT+CSQ")),
              commands.indexOf(QRegularExpression(QStringLiteral("AT\\+CPMS.*"))));
    EXPECT_EQ(text("batteryValue"), QStringLiteral("90"));
    EXPECT_EQ(child<SignalBars>(window.get(), QStringLiteral("signalBars"))->visibleBars(), 7);

    const QList<JournalLine> lines = journal(folder);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].voting(), Voting);
    EXPECT_EQ(lines[0].msgId(), QStringLiteral("11"));
    EXPECT_EQ(lines[0].sender(), QStringLiteral("+79001234567"));
    EXPECT_EQ(lines[0].text(), QStringLiteral("да"));
    EXPECT_EQ(lines[1].voting(), Voting);
    EXPECT_EQ(lines[1].msgId(), QStringLiteral("24"));
    EXPECT_EQ(lines[1].text(), QStringLiteral("Нет"));

    // For a person to look at: the window of a running voting.
    const QString path = QStringLiteral(SCREENSHOT_DIR) + QStringLiteral("/frmMain-running.png");
    EXPECT_TRUE(window->grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(QDir::toNativeSeparators(path)));
}

// A message counts as soon as it is in the journal: when the poll says it stored the first
// message, before it reads the second, that one is counted and its bar drawn; both are counted
// before the poll ends.
TEST_F(RunningVoting, EachMessageCountsBeforeItsPollEnds) {
    // The classic exchange's pauses keep the second message seconds behind the first; the
    // fast one may journal both before the window reads the journal once for them.
    writeFolder(folder, sim.device(), QStringLiteral("classic"));
    ASSERT_EQ(sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да")),
              QList<int>{1});
    ASSERT_EQ(sim.add(QStringLiteral("SM"), QStringLiteral("+79007654321"), QStringLiteral("Нет")),
              QList<int>{1});
    startWindow();
    open();
    std::optional<std::array<qint32, PointCount>> countsAtFirst;
    int firstBarAtFirst = 0;
    std::optional<std::array<qint32, PointCount>> countsWhenLoaded;
    bool pollingWhenLoaded = false;
    onStatus = [&, this](const QString& status) {
        if (status == stored("11") && !countsAtFirst) {
            countsAtFirst = counts();
            firstBarAtFirst = child<QLabel>(window.get(), QStringLiteral("answerBar_0"))->width();
        }
        if (status.startsWith(Loaded) && !countsWhenLoaded) {
            countsWhenLoaded = counts();
            pollingWhenLoaded = window->isPolling();
        }
    };
    start();
    ASSERT_TRUE(nextPoll());
    onStatus = nullptr;
    ASSERT_TRUE(countsAtFirst.has_value());
    EXPECT_EQ(*countsAtFirst, (std::array<qint32, PointCount>{1, 0, 0, 0, 0}));
    EXPECT_GT(firstBarAtFirst, 0);
    ASSERT_TRUE(countsWhenLoaded.has_value());
    EXPECT_TRUE(pollingWhenLoaded);
    EXPECT_EQ(*countsWhenLoaded, (std::array<qint32, PointCount>{1, 1, 0, 0, 0}));
}

// Long messages on the phone, both reference sizes, parts out of order and split over two polls,
// one part listed twice: each counts once, when its last part is in; one whose other part never
// comes stays on record, not counted, with its reason.
TEST_F(RunningVoting, LongMessagesCountOnceWhenWhole) {
    const QDateTime sent = QDateTime::currentDateTime();
    const QList<DeliverBuilder::Pdu> no = DeliverBuilder::buildParts(
        QStringLiteral("+79001112233"),
        {QStringLiteral("Н"), QStringLiteral("е"), QStringLiteral("т")}, sent, 16, 0x1234);
    const QList<DeliverBuilder::Pdu> yes = DeliverBuilder::buildParts(
        QStringLiteral("+79004445566"), {QStringLiteral("Д"), QStringLiteral("а")}, sent, 8, 42);
    const QList<DeliverBuilder::Pdu> lone = DeliverBuilder::buildParts(
        QStringLiteral("+79007778899"), {QStringLiteral("Д"), QStringLiteral("а")}, sent, 8, 99);
    sim.addPdu(QStringLiteral("ME"), no[2].hex);
    sim.addPdu(QStringLiteral("ME"), no[0].hex);
    sim.addPdu(QStringLiteral("SM"), yes[1].hex);
    sim.addPdu(QStringLiteral("SM"), yes[1].hex);
    sim.addPdu(QStringLiteral("SM"), lone[0].hex);
    startWindow();
    open();
    start();
    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{0, 0, 0, 0, 0}));
    EXPECT_EQ(journal(folder).size(), 5);

    sim.addPdu(QStringLiteral("SM"), no[1].hex);
    sim.addPdu(QStringLiteral("ME"), yes[0].hex);
    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{1, 1, 0, 0, 0}));
    EXPECT_EQ(journal(folder).size(), 7);
    EXPECT_EQ(sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")), 0);
    // Two messages, and the lone part, which did not count.
    EXPECT_TRUE(waitFor([this] {
        const QString figures = text("runFigures");
        return figures.startsWith(QStringLiteral("Сообщений: 3 ·")) &&
               figures.endsWith(QStringLiteral("не учтено: 1"));
    })) << qPrintable(text("runFigures"));
}

// A delivery report is journalled and never votes, even where an answer holds its line; a text
// with a TAB counts by its first part and is journalled whole; a PDU without a text is
// journalled and deleted, never counted.
TEST_F(RunningVoting, EveryKindOfMessageReachesCounterAndJournalAsItShould) {
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), ReportPdu), 1);
    ASSERT_EQ(sim.addPdu(QStringLiteral("ME"), EmptyPdu), 2);
    ASSERT_EQ(sim.add(QStringLiteral("SM"), QStringLiteral("+79001234567"),
                      QStringLiteral("Да\tи ещё раз да")),
              QList<int>{1});
    startWindow();
    open();
    statuses.clear();
    start();

    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(statuses.filter(QStringLiteral("ID=")), (QStringList{stored("11"), stored("21")}));
    EXPECT_EQ(statuses.last(), Loaded + u'2');
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{1, 0, 0, 0, 0}));
    EXPECT_EQ(sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")), 0);

    const QList<JournalLine> lines = journal(folder);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].text(),
              QStringLiteral("Отчет о доставке: Доставлено +10987654321 Дата: 23.02.08  10:35:51"));
    EXPECT_EQ(lines[1].msgId(), QStringLiteral("12"));
    EXPECT_EQ(lines[1].text(), QString());
    EXPECT_EQ(lines[1].pdu(), EmptyPdu);
    EXPECT_EQ(lines[2].text(), QStringLiteral("Да\tи ещё раз да"));
}

struct ListingLineCase {
    const char* name;
    QString line;
    bool taken;
};

void PrintTo(const ListingLineCase& c, std::ostream* os) {
    *os << c.name;
}

class ListingLine : public RunningVoting, public testing::WithParamInterface<ListingLineCase> {};

// Both memories answer with the same listing: one header and the line under it.
TEST_P(ListingLine, IsAPduOnlyWhenLongerThan25Characters) {
    sim.reply(QStringLiteral("cmgl"),
              QStringLiteral("\r\n+CMGL: 1,0,,12\r\n") + GetParam().line + "\r\n\r\nOK\r\n");
    startWindow();
    open();
    sim.forget();
    start();

    ASSERT_TRUE(nextPoll());
    if (GetParam().taken) {
        EXPECT_EQ(journalIds(folder), (QStringList{"11", "21"}));
        EXPECT_EQ(deletions(sim), (QStringList{"AT+CMGD=1", "AT+CMGD=1"}));
    } else {
        EXPECT_EQ(journalIds(folder), QStringList{});
        EXPECT_EQ(deletions(sim), QStringList{});
    }
    EXPECT_EQ(statuses.last(), Loaded + u'0');
}

INSTANTIATE_TEST_SUITE_P(
    RunningVoting, ListingLine,
    testing::Values(ListingLineCase{"TwentyFiveCharacters", "0004008100004210512143002", false},
                    ListingLineCase{"TwentySixCharacters", "00040081000042105121430021", true}),
    [](const testing::TestParamInfo<ListingLineCase>& info) { return info.param.name; });

// Ending keeps the counts; the closing tick closes the port and clears the connection, so the
// next start asks for one; clicks on the phone menu during a poll start nothing.
TEST_F(RunningVoting, EndAndRestartKeepTheCountsAndAskForAConnection) {
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да"));
    // The classic exchange: its pauses keep the poll running while the end is clicked.
    writeFolder(folder, sim.device(), QStringLiteral("classic"));
    startWindow();
    open();
    sim.forget();
    onStatus = [this](const QString& status) {
        if (status == stored("11")) {
            onStatus = nullptr;
            QTimer::singleShot(0, window.get(), [this] {
                action("itmConnect")->trigger();
                action("itmStart")->trigger();
            });
        }
    };
    start();

    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(plain(action("itmStart")->text()), QStringLiteral("Начать"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Голосование окончено.")));
    EXPECT_EQ(sim.commands().filter(QStringLiteral("ATZ")), QStringList{});
    EXPECT_EQ(counts()[0], 1);
    // Closed, not only closing: a connection asked for while the port closes is not started.
    ASSERT_TRUE(waitFor([this] { return !window->isPhoneConnected() && !window->isPolling(); }));
    EXPECT_TRUE(action("phoneMenu")->isEnabled());
    EXPECT_TRUE(action("simulateMessage")->isEnabled());
    EXPECT_FALSE(sim.isHeldExclusively());

    action("itmStart")->trigger();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(
        QStringLiteral("Подключение к телефону не выполнено!")));
    EXPECT_FALSE(window->isVotingRunning());

    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234568"), QStringLiteral("да"));
    sim.add(QStringLiteral("SM"), QStringLiteral("+79001234569"), QStringLiteral("нет"));
    action("itmConnect")->trigger();
    ASSERT_TRUE(waitForConnectionCheck(*window));
    ASSERT_TRUE(window->isPhoneConnected());
    start();
    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{2, 1, 0, 0, 0}));
    EXPECT_EQ(text("totalCount"), QStringLiteral("3"));
    EXPECT_EQ(journalIds(folder), (QStringList{"11", "11", "21"}));
}

// Five seconds pass from the start to the first poll, and from the end of each poll to the
// next: never sooner.
TEST_F(RunningVoting, ThePhoneIsPolledEveryFiveSeconds) {
    // The classic exchange: the poll's last status stays up for a second.
    writeFolder(folder, sim.device(), QStringLiteral("classic"));
    startWindow();
    open();
    QElapsedTimer clock;
    QList<qint64> pollStarts;
    QList<qint64> pollEnds;
    onStatus = [&](const QString& status) {
        if (status == Selecting && (pollStarts.size() == pollEnds.size())) {
            pollStarts << clock.elapsed();
        } else if (status.startsWith(Loaded)) {
            pollEnds << clock.elapsed();
        }
    };
    clock.start();
    start();
    ASSERT_TRUE(nextPoll());
    ASSERT_TRUE(nextPoll());
    ASSERT_EQ(pollStarts.size(), 2);
    EXPECT_GE(pollStarts[0], PhoneWorker::PollIntervalMs);
    // The poll ends after its last status has been up for a second.
    EXPECT_GE(pollStarts[1] - pollEnds[0], 1000 + PhoneWorker::PollIntervalMs);
}

// The voting commands wait while a poll runs: a voting opened from inside its pauses would get
// the votes of the messages already taken for the voting before it.
TEST_F(RunningVoting, VotingCommandsWaitWhileAPollRuns) {
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да"));
    startWindow();
    open();
    std::optional<bool> openEnabledMidPoll;
    onStatus = [this, &openEnabledMidPoll](const QString& status) {
        if (status == stored("11")) {
            onStatus = nullptr;
            openEnabledMidPoll = action("itmOpenVoting")->isEnabled() ||
                                 action("itmCreateVoting")->isEnabled() ||
                                 action("itmDelete")->isEnabled();
        }
    };
    start();
    ASSERT_TRUE(nextPoll());
    ASSERT_TRUE(openEnabledMidPoll.has_value());
    EXPECT_FALSE(*openEnabledMidPoll);
    EXPECT_TRUE(action("itmOpenVoting")->isEnabled());
    EXPECT_TRUE(action("itmCreateVoting")->isEnabled());
    EXPECT_TRUE(action("itmDelete")->isEnabled());
    EXPECT_EQ(counts()[0], 1);
}

// A deletion the modem refuses: counted once, retried by every later poll until it succeeds.
TEST_F(RunningVoting, RefusedDeletionIsCountedOnceAndRetried) {
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да"));
    sim.fail(QStringLiteral("cmgd"), QStringLiteral("error"));
    startWindow();
    open();
    sim.forget();
    start();

    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(statuses.last(), Loaded + u'1');
    EXPECT_EQ(counts()[0], 1);
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 1);
    EXPECT_EQ(deletions(sim).size(), 1);

    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(statuses.last(), Loaded + u'0');
    EXPECT_EQ(counts()[0], 1);
    EXPECT_EQ(deletions(sim).size(), 2);

    sim.fail(QStringLiteral("cmgd"), QStringLiteral("off"));
    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(statuses.last(), Loaded + u'0');
    EXPECT_EQ(counts()[0], 1);
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 0);
    EXPECT_EQ(journalIds(folder), QStringList{"11"});
}

struct LostModemCase {
    const char* name;
    bool unplugged; // pulled out for good; otherwise silent for one poll
};

void PrintTo(const LostModemCase& c, std::ostream* os) {
    *os << c.name;
}

class LostModem : public RunningVoting, public testing::WithParamInterface<LostModemCase> {};

// The modem goes away once the first message of phone memory is taken: the poll goes on
// through its time-outs, and a message ends either in the journal and counted, or on the phone.
TEST_P(LostModem, MidPollLosesNothingAndCountsNothingTwice) {
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да"));
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234568"), QStringLiteral("да"));
    sim.add(QStringLiteral("SM"), QStringLiteral("+79001234569"), QStringLiteral("нет"));
    const QStringList before =
        pdusOn(sim, QStringLiteral("ME")) + pdusOn(sim, QStringLiteral("SM"));
    // The classic exchange: the pause after a stored message lets the modem go before the
    // message is deleted.
    writeFolder(folder, sim.device(), QStringLiteral("classic"));
    startWindow();
    open();
    onStatus = [this](const QString& status) {
        if (status == stored("11")) {
            onStatus = nullptr;
            GetParam().unplugged ? sim.drop() : sim.setSilent(true);
        }
    };
    start();

    ASSERT_TRUE(nextPoll());
    EXPECT_TRUE(statuses.contains(Loaded + u'2'));
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{2, 0, 0, 0, 0}));
    EXPECT_EQ(journalIds(folder), (QStringList{"11", "12"}));
    EXPECT_EQ(sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")), 3);

    if (GetParam().unplugged) {
        // The line that hung up is noticed when the poll ends, not a poll later.
        ASSERT_TRUE(waitFor([this] {
            return statuses.last().startsWith(QStringLiteral("Нет связи с телефоном "));
        }));
    } else {
        sim.setSilent(false);
        ASSERT_TRUE(nextPoll());
    }
    const QStringList left = pdusOn(sim, QStringLiteral("ME")) + pdusOn(sim, QStringLiteral("SM"));
    QStringList journalled;
    for (const JournalLine& line : journal(folder)) {
        journalled << line.pdu().toUpper();
    }
    if (GetParam().unplugged) {
        EXPECT_EQ(counts(), (std::array<qint32, PointCount>{2, 0, 0, 0, 0}));
        EXPECT_EQ(left, before);
        EXPECT_EQ(journalIds(folder), (QStringList{"11", "12"}));
    } else {
        EXPECT_EQ(counts(), (std::array<qint32, PointCount>{2, 1, 0, 0, 0}));
        EXPECT_EQ(left, QStringList{});
        EXPECT_EQ(journalled, before);
    }
}

INSTANTIATE_TEST_SUITE_P(RunningVoting, LostModem,
                         testing::Values(LostModemCase{"FallsSilent", false},
                                         LostModemCase{"Unplugged", true}),
                         [](const testing::TestParamInfo<LostModemCase>& info) {
                             return info.param.name;
                         });

struct ComebackCase {
    const char* name;
    bool unplugged; // pulled out and plugged back in under a new device name; otherwise silent
};

void PrintTo(const ComebackCase& c, std::ostream* os) {
    *os << c.name;
}

class PhoneComesBack : public RunningVoting, public testing::WithParamInterface<ComebackCase> {};

// A phone that goes away during a voting is connected again by itself, and what it received
// meanwhile is counted once: nobody touches a menu.
TEST_P(PhoneComesBack, IsUsedAgainWithoutTheOperator) {
    const QString link = folder.file(QStringLiteral("modem"));
    ASSERT_TRUE(QFile::link(sim.device(), link));
    writeFolder(folder, link);
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да"));
    startWindow();
    open();
    start();
    ASSERT_TRUE(nextPoll());
    ASSERT_EQ(counts()[0], 1);

    GetParam().unplugged ? sim.drop() : sim.setSilent(true);
    // A silent phone is tried again after a while; one whose device went, as soon as it is back.
    const QString lost =
        QStringLiteral("Нет связи с телефоном ") + link +
        (GetParam().unplugged ? QStringLiteral(": устройство отключено, подключение возобновится")
                              : QStringLiteral(", повторное подключение через "));
    ASSERT_TRUE(waitFor([&] { return text("statusBar").startsWith(lost); }));
    EXPECT_FALSE(window->isPhoneConnected());
    EXPECT_EQ(plain(action("itmStart")->text()), QStringLiteral("Закончить"));

    sim.add(QStringLiteral("SM"), QStringLiteral("+79001234568"), QStringLiteral("нет"));
    if (GetParam().unplugged) {
        const QString device = sim.plug();
        ASSERT_FALSE(device.isEmpty());
        ASSERT_TRUE(QFile::remove(link));
        ASSERT_TRUE(QFile::link(device, link));
    } else {
        sim.setSilent(false);
    }
    ASSERT_TRUE(waitFor([this] { return counts()[1] == 1; }));
    EXPECT_TRUE(window->isPhoneConnected()) << statuses.join(u'\n').toStdString();
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{1, 1, 0, 0, 0}));
    EXPECT_EQ(journalIds(folder), (QStringList{"11", "21"}));
    EXPECT_EQ(sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")), 0);
    EXPECT_TRUE(prompts.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(RunningVoting, PhoneComesBack,
                         testing::Values(ComebackCase{"FallsSilent", false},
                                         ComebackCase{"Unplugged", true}),
                         [](const testing::TestParamInfo<ComebackCase>& info) {
                             return info.param.name;
                         });

// Two phones feed one journal and one count; the second one is pulled out during a poll of the
// first and plugged back in: every message of every phone is counted once, and the list of
// phones shows them both.
TEST_F(RunningVoting, SeveralPhonesCountEveryMessageOnceWhileOneComesAndGoes) {
    SimulatedPhone second;
    ASSERT_TRUE(second.isRunning());
    const QString link = folder.file(QStringLiteral("modem2"));
    ASSERT_TRUE(QFile::link(second.device(), link));
    folder.writeBytes(QStringLiteral("Quorvel.ini"),
                      (QStringLiteral("[Phone]\r\nDevice=") + sim.device() +
                       QStringLiteral("\r\n[Phone2]\r\nDevice=") + link + QStringLiteral("\r\n"))
                          .toUtf8());
    for (int i = 0; i < 3; ++i) {
        sim.add(QStringLiteral("ME"), QStringLiteral("+7900100000%1").arg(i), QStringLiteral("да"));
        second.add(QStringLiteral("SM"), QStringLiteral("+7900200000%1").arg(i),
                   QStringLiteral("нет"));
    }
    startWindow();
    ASSERT_TRUE(window->isPhoneConnected());
    ASSERT_EQ(window->phones()->size(), 2);
    open();
    bool pulled = false;
    onStatus = [&](const QString& status) {
        // The first phone's statuses come without a prefix.
        if (status == stored("12") && !pulled) {
            pulled = true;
            second.drop();
        }
    };
    start();
    ASSERT_TRUE(waitFor([&] {
        return pulled && window->phones()->phone(1).failure.startsWith(
                             QStringLiteral("Нет связи с телефоном ") + link);
    }));
    sim.add(QStringLiteral("SM"), QStringLiteral("+79001000009"), QStringLiteral("да"));
    second.add(QStringLiteral("ME"), QStringLiteral("+79002000009"), QStringLiteral("нет"));
    const QString device = second.plug();
    ASSERT_FALSE(device.isEmpty());
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(device, link));

    ASSERT_TRUE(waitFor([&] {
        // Each phone's figure comes with its own signal, after the count may have read the
        // journal line already.
        return counts()[0] + counts()[1] >= 8 && second.count(QStringLiteral("ME")) == 0 &&
               second.count(QStringLiteral("SM")) == 0 && sim.count(QStringLiteral("SM")) == 0 &&
               window->phones()->phone(0).taken + window->phones()->phone(1).taken >= 8;
    }));
    EXPECT_EQ(counts(), (std::array<qint32, PointCount>{4, 4, 0, 0, 0}));
    EXPECT_EQ(journal(folder).size(), 8);

    action("itmPhones")->trigger();
    auto* table = child<QTableWidget>(window->findChild<QWidget*>(QStringLiteral("phonesWindow")),
                                      QStringLiteral("phoneTable"));
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, PhonesWindow::Device)->text(), sim.device());
    EXPECT_EQ(table->item(1, PhonesWindow::Device)->text(), link);
    EXPECT_EQ(table->item(0, PhonesWindow::Taken)->text(), QStringLiteral("4"));
    EXPECT_EQ(table->item(1, PhonesWindow::Taken)->text(), QStringLiteral("4"));
    EXPECT_EQ(table->item(1, PhonesWindow::Failure)->text(), QString());
    EXPECT_TRUE(table->item(0, PhonesWindow::Model)->text().contains(QStringLiteral("Modem 3000")));
    EXPECT_FALSE(table->item(1, PhonesWindow::Model)->text().isEmpty());
}

struct AnnouncementCase {
    const char* name;
    const char* exchange; // the key Exchange
    bool phoneAnnounces;  // the phone supports AT+CNMI
    PhoneWorker::PollCause cause;
};

void PrintTo(const AnnouncementCase& c, std::ostream* os) {
    *os << c.name;
}

class NewMessageAnnouncement : public RunningVoting,
                               public testing::WithParamInterface<AnnouncementCase> {};

// In the fast exchange a phone that announces a new message (+CMTI) is polled at once; without
// announcements, and in the classic exchange, the five-second poll takes the message in.
TEST_P(NewMessageAnnouncement, DecidesWhatStartsThePoll) {
    writeFolder(folder, sim.device(), QString::fromLatin1(GetParam().exchange));
    if (!GetParam().phoneAnnounces) {
        ASSERT_TRUE(sim.control(QStringLiteral("indications off")).startsWith(u"ok"));
    }
    startWindow();
    open();
    QList<PhoneWorker::PollCause> causes;
    QObject::connect(window->phones()->worker(0), &PhoneWorker::pollStarted, window.get(),
                     [&causes](PhoneWorker::PollCause cause) { causes << cause; });
    start();
    ASSERT_TRUE(nextPoll());
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да"));
    ASSERT_TRUE(waitFor([this] { return counts()[0] == 1; }));
    ASSERT_EQ(causes.size(), 2);
    EXPECT_EQ(causes[0], PhoneWorker::PollCause::Pace);
    EXPECT_EQ(causes[1], GetParam().cause);
    EXPECT_EQ(sim.commands().filter(QStringLiteral("AT+CNMI=")).isEmpty(),
              QLatin1String(GetParam().exchange) == u"classic");
    EXPECT_EQ(journalIds(folder), QStringList{"11"});
}

INSTANTIATE_TEST_SUITE_P(
    RunningVoting, NewMessageAnnouncement,
    testing::Values(AnnouncementCase{"Fast", "fast", true, PhoneWorker::PollCause::Announcement},
                    AnnouncementCase{"FastWithoutAnnouncements", "fast", false,
                                     PhoneWorker::PollCause::Pace},
                    AnnouncementCase{"Classic", "classic", true, PhoneWorker::PollCause::Pace}),
    [](const testing::TestParamInfo<AnnouncementCase>& info) { return info.param.name; });

// A journal that cannot be written keeps the message on the phone, says so, and counts it once
// the journal can be written again.
TEST_F(RunningVoting, UnwritableJournalLeavesTheMessageOnThePhone) {
    sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("да"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Received.txt")));
    startWindow();
    open();
    sim.forget();
    start();

    ASSERT_TRUE(nextPoll());
    EXPECT_TRUE(text("statusBar").startsWith(QStringLiteral("Журнал Received.txt не записан: ")))
        << text("statusBar").toStdString();
    EXPECT_TRUE(text("statusBar").endsWith(QStringLiteral(". Сообщение оставлено в телефоне.")));
    EXPECT_EQ(counts()[0], 0);
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 1);
    EXPECT_EQ(deletions(sim), QStringList{});

    ASSERT_TRUE(QDir(folder.path()).rmdir(QStringLiteral("Received.txt")));
    ASSERT_TRUE(nextPoll());
    EXPECT_EQ(statuses.last(), Loaded + u'1');
    EXPECT_EQ(counts()[0], 1);
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 0);
}

struct ClosingCase {
    const char* name;
    const char* status; // closes when this shows
    int delayMs;        // and this long after
    bool silentListing; // the listing gets no answer: the close falls inside that command
    QStringList journalled;
    const char* exchange; // the key Exchange: only the classic one pauses after each message
};

void PrintTo(const ClosingCase& c, std::ostream* os) {
    *os << c.name;
}

// Closing always ends the program, fifty times in a row: during a connection attempt to a
// phone that does not answer, and while a large journal is read on its own thread. Every phone
// thread is joined when close() returns, and the journal is left as it was.
TEST_F(RunningVoting, ClosingDuringAConnectionAttemptOrAJournalLoadAlwaysEnds) {
    sim.setSilent(true);
    for (int i = 0; i < 50; ++i) {
        window = std::make_unique<frmMain>();
        ASSERT_TRUE(window->Load());
        ASSERT_TRUE(window->isConnecting()) << "close " << i;
        window->close();
        EXPECT_TRUE(window->isClosing());
        EXPECT_FALSE(window->isConnecting()) << "close " << i;
        window.reset();
    }
    ReceivedJournal journal(folder.file(QStringLiteral("Received.txt")));
    QList<JournalRecord> records;
    for (int i = 0; i < 2000; ++i) {
        JournalRecord record;
        record.message.takenAt = QDateTime::currentDateTime();
        record.message.votingName = Voting;
        record.message.source = TakenMessage::Source::Simulated;
        record.message.identity = QStringLiteral("close-%1").arg(i);
        record.message.text = QStringLiteral("да");
        records.append(record);
    }
    ASSERT_TRUE(journal.append(records));
    const QByteArray before = folder.readBytes(QStringLiteral("Received.txt"));
    for (int i = 0; i < 50; ++i) {
        window = std::make_unique<frmMain>();
        window->setBackgroundOpenBytes(0);
        ASSERT_TRUE(window->Load());
        chooseVoting();
        EXPECT_TRUE(window->session().isOpening()) << "close " << i;
        window->close();
        EXPECT_TRUE(window->isClosing());
        window.reset();
    }
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")), before);
}

class ClosingMidPoll : public RunningVoting, public testing::WithParamInterface<ClosingCase> {};

// Closing the window ends the poll at once: no command after the one running, nothing counted
// that is not in the journal, every message the phone lost in the journal.
TEST_P(ClosingMidPoll, EndsThePollAtOnceAndKeepsWhatWasTaken) {
    for (const char* sender : {"+79001234561", "+79001234562", "+79001234563"}) {
        sim.add(QStringLiteral("ME"), QLatin1String(sender), QStringLiteral("да"));
    }
    if (GetParam().silentListing) {
        sim.fail(QStringLiteral("cmgl"), QStringLiteral("silent"));
    }
    writeFolder(folder, sim.device(), QString::fromUtf8(GetParam().exchange));
    startWindow();
    open();
    int commandsAtClose = -1;
    onStatus = [this, &commandsAtClose](const QString& status) {
        if (status == QString::fromUtf8(GetParam().status)) {
            onStatus = nullptr;
            QTimer::singleShot(GetParam().delayMs, window.get(), [this, &commandsAtClose] {
                window->close();
                commandsAtClose = int(sim.commands().size());
            });
        }
    };
    start();

    ASSERT_TRUE(waitFor([&] { return commandsAtClose >= 0 && !window->isPolling(); }));
    EXPECT_TRUE(window->isClosing());
    sim.sync();
    EXPECT_EQ(sim.commands().size(), commandsAtClose);
    EXPECT_EQ(journalIds(folder), GetParam().journalled);
    EXPECT_EQ(sim.count(QStringLiteral("ME")), 3 - deletions(sim).size());
    EXPECT_LE(deletions(sim).size(), GetParam().journalled.size());
    window.reset();
}

INSTANTIATE_TEST_SUITE_P(
    RunningVoting, ClosingMidPoll,
    testing::Values(
        ClosingCase{
            "InAPause", "Сообщение загружено в память. ID=12", 0, false, {"11", "12"}, "classic"},
        ClosingCase{"InACommand", "Чтение сообщений из телефона", 1500, true, {}, ""}),
    [](const testing::TestParamInfo<ClosingCase>& info) { return info.param.name; });

} // namespace
