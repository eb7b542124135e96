#include "app/frmMain.h"

#include "app/BatteryGauge.h"
#include "app/FormFont.h"
#include "app/frmAbout.h"
#include "app/frmMessages.h"
#include "app/frmOpenVoting.h"
#include "app/frmOption.h"
#include "app/frmVOpt.h"
#include "app/frmVotingOptions.h"
#include "app/frmVotingRules.h"
#include "app/PhonesWindow.h"
#include "app/Prompts.h"
#include "app/ResultsBoard.h"
#include "app/SignalBars.h"
#include "app/StoredSettings.h"
#include "app/Twips.h"
#include "app/VersionInfo.h"
#include "files/FileFolder.h"
#include "files/INIFuncs.h"
#include "files/ProgramFolder.h"
#include "files/Settings.h"
#include "intake/ExchangeLog.h"
#include "voting/ResultsLayout.h"
#include "voting/VotingList.h"

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>

// The icons live in the library's resources, which a static library has to register itself.
static void initResources() {
    Q_INIT_RESOURCE(quorvel);
}

namespace {

// The phone of section [Phone]: the one the main window's indicators show.
constexpr int FirstPhone = 1;
const QString Idle = QStringLiteral("Начать");
const QString Running = QStringLiteral("Закончить");
// What the name label shows while neither a voting nor a phone's model is there.
const QString VotingNameCaption = QStringLiteral("Имя голосования");
const QString WarningTitle = QStringLiteral("Предупреждение");
const QString SimulationTitle = QStringLiteral("Имитация приема сообщения");

constexpr double RowTops[PointCount] = {900, 1260, 1620, 1980, 2340};
constexpr double BoxTops[PointCount] = {840, 1200, 1560, 1920, 2280};
const QColor BarColours[PointCount] = {QColor(0, 128, 0), QColor(0, 0, 128), QColor(128, 0, 0),
                                       QColor(128, 0, 128), QColor(128, 128, 0)};

// The name label keeps its centre when it sizes itself to a new text.
constexpr double VotNameCentre = 3480 + 2385 / 2.0;

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, QRect geometry,
                  bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    label->setFont(formFont(8.25, bold));
    return label;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

void setBorder(QLabel* label) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
}

} // namespace

frmMain::frmMain(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(ProgramTitle);
    initResources();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/quorvel-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
    m_rowPoint.fill(-1);

    buildControls();
    buildMenus();
    connect(&m_results, &VotingResults::changed, this, &frmMain::showCounts);
    // No voting yet: empty bars, not the design's full ones.
    showCounts();
}

frmMain::~frmMain() = default;

void frmMain::buildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    const QSize clientSize(Twips::toPixels(9390), Twips::toPixels(3585));
    client->setMinimumSize(clientSize);
    setCentralWidget(client);

    votingName = makeLabel(client, QStringLiteral("votingName"), QStringLiteral("Имя голосования"),
                           Twips::rect(3480, 240, 2385, 390));
    QFont nameFont;
    nameFont.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    nameFont.setPointSizeF(14.25);
    nameFont.setBold(true);
    votingName->setFont(nameFont);
    votingName->setAlignment(Qt::AlignCenter);
    setTextColour(votingName, QColor(255, 0, 0));
    setBorder(votingName);

    for (int i = 0; i < PointCount; ++i) {
        const QString index = QString::number(i);
        answerName[i] =
            makeLabel(client, QStringLiteral("answerName_") + index, QStringLiteral("***********"),
                      Twips::rect(150, RowTops[i], 3375, 195), true);
        setTextColour(answerName[i], Qt::black);
        answerName[i]->setProperty("Tag", QString());
        answerCount[i] = makeLabel(client, QStringLiteral("answerCount_") + index,
                                   QStringLiteral("0"), Twips::rect(3630, RowTops[i], 375, 195));
        barFrame[i] = makeLabel(client, QStringLiteral("barFrame_") + index, QString(),
                                Twips::rect(4110, BoxTops[i], 5115, 315));
        setBorder(barFrame[i]);
        // After its box, so that the bar lies on top.
        answerBar[i] =
            makeLabel(client, QStringLiteral("answerBar_") + index, QStringLiteral("100%"),
                      Twips::rect(4170, RowTops[i], 4995, 195), true);
        answerBar[i]->setAlignment(Qt::AlignCenter);
        QPalette barPalette = answerBar[i]->palette();
        barPalette.setColor(QPalette::Window, BarColours[i]);
        barPalette.setColor(QPalette::WindowText, barPalette.color(QPalette::HighlightedText));
        answerBar[i]->setPalette(barPalette);
        answerBar[i]->setAutoFillBackground(true);
    }

    totalCaption =
        makeLabel(client, QStringLiteral("totalCaption"), QStringLiteral("ВСЕГО СООБЩЕНИЙ:"),
                  Twips::rect(150, 2700, 1995, 195), true);
    totalCount = makeLabel(client, QStringLiteral("totalCount"), QStringLiteral("0"),
                           Twips::rect(3630, 2700, 555, 195));
    // In the free strip below the total, left of the web address.
    runFigures = makeLabel(client, QStringLiteral("runFigures"), QString(),
                           Twips::rect(150, 3000, 6960, 195));

    const QString modeCaptions[3] = {QString(), QStringLiteral("Значения"),
                                     QStringLiteral("Проценты")};
    const double modeLefts[3] = {0, 6803, 8123};
    for (int index = 1; index <= 2; ++index) {
        displayModeButton[index] = new QRadioButton(modeCaptions[index], client);
        displayModeButton[index]->setObjectName(QStringLiteral("displayMode_%1").arg(index));
        displayModeButton[index]->setFont(formFont(8.25, false));
        displayModeButton[index]->setGeometry(Twips::rect(modeLefts[index], 2700, 1155, 195));
        connect(displayModeButton[index], &QRadioButton::clicked, this,
                [this, index] { displayMode_Click(index); });
    }
    displayModeButton[1]->setChecked(true);

    webAddress = makeLabel(client, QStringLiteral("webAddress"), VersionInfo::WebAddress,
                           Twips::rect(7200, 3000, 2115, 195), true);
    webAddress->setAlignment(Qt::AlignCenter);
    setTextColour(webAddress, QColor(0, 0, 255));

    statusBar =
        makeLabel(client, QStringLiteral("statusBar"), QString(), Twips::rect(15, 3300, 9375, 255));
    setBorder(statusBar);
    statusBar->setIndent(Twips::toPixels(60));

    signalBars = new SignalBars(client);
    batteryGauge = new BatteryGauge(client);
    batteryValue = makeLabel(client, QStringLiteral("batteryValue"), QStringLiteral("+"),
                             Twips::rect(8520, 180, 555, 360));
    batteryValue->setFont(formFont(9.75, true));
    batteryValue->setAlignment(Qt::AlignCenter);
    batteryValue->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColour(batteryValue, QColor(255, 0, 255));

    resize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
}

void frmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    const auto item = [this](QMenu* menu, const char* name, const QString& caption,
                             void (frmMain::*slot)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    votingMenu = bar->addMenu(QStringLiteral("&Голосование"));
    votingMenu->setObjectName(QStringLiteral("votingMenu"));
    votingMenu->menuAction()->setObjectName(QStringLiteral("votingMenu"));
    itmCreateVoting = item(votingMenu, "itmCreateVoting", QStringLiteral("&Создать"),
                           &frmMain::itmCreateVoting_Click);
    itmOpenVoting = item(votingMenu, "itmOpenVoting", QStringLiteral("&Открыть"),
                         &frmMain::itmOpenVoting_Click);
    itmDelete =
        item(votingMenu, "itmDelete", QStringLiteral("&Удалить"), &frmMain::itmDelete_Click);
    itmStart = item(votingMenu, "itmStart", QString(), &frmMain::itmStart_Click);
    setStartCaption(Idle);
    itmStart->setEnabled(false);
    itmResetResults = item(votingMenu, "itmResetResults", QStringLiteral("Сбросить &результаты"),
                           &frmMain::itmResetResults_Click);
    itmResetResults->setEnabled(false);
    itmRules = item(votingMenu, "itmRules", QStringLiteral("Пра&вила"), &frmMain::itmRules_Click);
    itmExport = item(votingMenu, "itmExport", QStringLiteral("&Экспорт результатов…"),
                     &frmMain::itmExport_Click);
    enableVotingResultCommands();

    phoneMenu = bar->addMenu(QStringLiteral("&Телефон"));
    phoneMenu->setObjectName(QStringLiteral("phoneMenu"));
    phoneMenu->menuAction()->setObjectName(QStringLiteral("phoneMenu"));
    itmConnect =
        item(phoneMenu, "itmConnect", QStringLiteral("&Подключиться"), &frmMain::itmConnect_Click);

    simulateMessage = bar->addAction(QStringLiteral("&Сообщение"));
    simulateMessage->setObjectName(QStringLiteral("simulateMessage"));
    connect(simulateMessage, &QAction::triggered, this, &frmMain::simulateMessage_Click);

    // What can be looked at while a voting runs, when the phone menu is closed.
    viewMenu = bar->addMenu(QStringLiteral("&Вид"));
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    viewMenu->menuAction()->setObjectName(QStringLiteral("viewMenu"));
    itmMessages =
        item(viewMenu, "itmMessages", QStringLiteral("&Сообщения"), &frmMain::itmMessages_Click);
    itmBoard = item(viewMenu, "itmBoard", QStringLiteral("Т&абло"), &frmMain::itmBoard_Click);
    itmPhones = item(viewMenu, "itmPhones", QStringLiteral("&Телефоны"), &frmMain::itmPhones_Click);

    programMenu = bar->addMenu(QStringLiteral("&Программа"));
    programMenu->setObjectName(QStringLiteral("programMenu"));
    programMenu->menuAction()->setObjectName(QStringLiteral("programMenu"));
    itmOptions =
        item(programMenu, "itmOptions", QStringLiteral("&Настройка"), &frmMain::itmOptions_Click);
    itmInfo = item(programMenu, "itmInfo", QStringLiteral("&Инфо"), &frmMain::itmInfo_Click);
}

bool frmMain::Load() {
    // Taken in one step before anything else, so that of two copies started at once exactly
    // one runs.
    if (m_marker.take() == RunningCopy::Taken::Running) {
        RunningCopy::askToShow();
        const qint64 pid = RunningCopy::runningProcessId();
        Prompts::current().message(
            QStringLiteral("Программа '") + ProgramTitle + QStringLiteral("' уже запущена!") +
                QStringLiteral("\r\n\r\nЕе окно выведено на передний план. Если окно "
                               "программы не видно на экране, закройте ее через 'Системный "
                               "монитор'") +
                (pid > 0 ? QStringLiteral(" (процесс quorvel, PID %1).").arg(pid)
                         : QStringLiteral(".")),
            WarningTitle, Prompts::Icon::Critical);
        return false;
    }
    connect(&m_marker, &RunningCopy::showRequested, this, [this] {
        if (isMinimized()) {
            showNormal();
        }
        raise();
        activateWindow();
    });
    show();
    const QString settingsFile = Settings::filePath();
    if (const auto problem = ProfileFileProblem(settingsFile)) {
        Prompts::current().message(
            QStringLiteral("Файл настроек %1 не прочитан: %2.\r\n\r\nПрограмма работает с "
                           "настройками по умолчанию; файл оставлен как есть.")
                .arg(QDir::toNativeSeparators(settingsFile), *problem),
            WarningTitle, Prompts::Icon::Exclamation);
    }
    // From here on a copy started later finds this one.
    m_vopt = std::make_unique<frmVOpt>();
    startPhones();
    ConnectPhone();
    return true;
}

void frmMain::startGateway() {
    if (m_gateway) {
        // Listening already: its messages go to the voting opened now.
        m_gateway->setVoting(m_votingName);
        return;
    }
    const GatewaySettings settings = StoredSettings::gateway();
    if (!settings.enabled) {
        return;
    }
    m_gateway = std::make_unique<GatewayService>(m_journal.path());
    connect(m_gateway.get(), &GatewayService::messagesJournalled, this, &frmMain::countArrived);
    connect(m_gateway.get(), &GatewayService::requestRefused, this, [](const QString& line) {
        // Kept apart from the modem dialogue, whether that is logged or not.
        ExchangeLog(ProgramFolder::file(QStringLiteral("gateway-log.txt")))
            .append(ExchangeLog::Direction::Received, line);
    });
    connect(m_gateway.get(), &GatewayService::journalFailed, this, [this](const QString& error) {
        showStatus(QStringLiteral("Журнал %1 не записан: %2. Шлюз пришлет сообщения снова.")
                       .arg(ReceivedJournal::fileName(), error));
    });
    if (!m_gateway->start(settings)) {
        const QString why = m_gateway->errorString();
        m_gateway.reset();
        Prompts::current().message(why, WarningTitle, Prompts::Icon::Exclamation);
        return;
    }
    m_gateway->setVoting(m_votingName);
    showStatus(QStringLiteral("Прием от шлюза: http://%1:%2/sms")
                   .arg(settings.address)
                   .arg(m_gateway->port()));
}

void frmMain::startPhones() {
    m_phones = new PhonePool(this);
    connect(m_phones, &PhonePool::stateChanged, this, &frmMain::showPhoneState);
    connect(m_phones, &PhonePool::statusShown, this, &frmMain::showPhoneStatus);
    // The main window shows the first phone; the list of phones shows them all.
    connect(m_phones, &PhonePool::batteryShown, this, [this](int number, int level) {
        if (number == FirstPhone) {
            ShowBatteryLevel(qint16(level));
        }
    });
    connect(m_phones, &PhonePool::signalShown, this, [this](int number, int level) {
        if (number == FirstPhone) {
            ShowAntennaLevel(qint16(level));
        }
    });
    connect(m_phones, &PhonePool::modelShown, this, [this](int number, const QString& model) {
        if (number == FirstPhone) {
            showModel(model);
        }
    });
    // Each message counts as soon as it is in the journal, not when its poll ends.
    connect(m_phones, &PhonePool::messageJournalled, this, &frmMain::countArrived);
    connect(m_phones, &PhonePool::pollDone, this,
            [this](int, const QStringList& texts) { countPolled(texts); });
    connect(m_phones, &PhonePool::connectionChecked, this, [this](int, bool) {
        // Once every attempt has ended; PhoneConnected then tells whether one succeeded.
        if (!m_phones->anyConnecting()) {
            m_startupAttempt = false;
            showPhoneState(FirstPhone, m_phones->phone(0).state);
            emit connectionChecked(PhoneConnected);
        }
    });
    connect(m_phones, &PhonePool::portSetupFailed, this, [](int, const QString& message) {
        Prompts::current().message(message, ProgramTitle, Prompts::Icon::None);
    });
    connect(m_phones, &PhonePool::connectionFailed, this, &frmMain::showConnectionFailure);
    connect(m_phones, &PhonePool::logWriteFailed, this, [this](int, const QString& reason) {
        // Every command and answer is logged: one box, then the status bar, not a box a line.
        if (!m_logFailureShown) {
            m_logFailureShown = true;
            Prompts::current().message(reason, QStringLiteral("Ошибка"), Prompts::Icon::Critical);
            return;
        }
        showStatus(QStringLiteral("Протокол обмена не записан: %1").arg(reason));
    });
    m_phones->create(StoredSettings::phones());
}

void frmMain::closeEvent(QCloseEvent* event) {
    QueryUnload();
    event->accept();
    Unload();
}

void frmMain::QueryUnload() {
    m_closing = true;
    // A phone dialogue in progress ends at once rather than hold the window open; what it took
    // in is in the journal.
    if (m_phones != nullptr) {
        m_phones->stop();
    }
    // What the gateway was not answered for it sends again.
    if (m_gateway) {
        m_gateway->stop();
    }
}

void frmMain::Unload() {
    for (QWidget* form : QApplication::topLevelWidgets()) {
        if (form != this && form != m_vopt.get()) {
            form->close();
        }
    }
    m_vopt.reset();
    m_marker.release();
    QCoreApplication::quit();
}

void frmMain::showPhoneState(int, PhoneWorker::State) {
    const bool connected = m_phones->anyConnected();
    PhoneConnected = connected;
    // Typing messages in is for a program without a phone.
    simulateMessage->setEnabled(!connected);
    phoneMenu->menuAction()->setEnabled(!m_votingRunning);
    // A voting opened during a poll would get the votes of messages the poll took off the
    // phone for the voting before it; the voting commands wait for the poll.
    enableVotingCommands(!m_phones->anyPolling());
}

void frmMain::showPhoneStatus(int number, const QString& text) {
    showStatus(number == FirstPhone ? text
                                    : QStringLiteral("Телефон %1: %2").arg(number).arg(text));
}

void frmMain::enableVotingCommands(bool enabled) {
    for (QAction* command : {itmCreateVoting, itmOpenVoting, itmDelete}) {
        command->setEnabled(enabled);
    }
}

void frmMain::showConnectionFailure(int number, const QString& reason) {
    // Nothing on screen may stand for a phone that is not there.
    if (number == FirstPhone) {
        batteryGauge->clear();
        batteryValue->setText(QStringLiteral("+"));
        signalBars->clear();
        if (m_votingName.isEmpty() && votingName->text() != VotingNameCaption) {
            votingName->setText(VotingNameCaption);
            fitVotingName();
        }
    }
    // The status bar carries every failure; the first one at start-up also comes in a box, as
    // the operator may not look at the status bar before starting a voting.
    if (m_startupAttempt) {
        m_startupAttempt = false;
        Prompts::current().message(number == FirstPhone
                                       ? reason
                                       : QStringLiteral("Телефон %1: %2").arg(number).arg(reason),
                                   ProgramTitle, Prompts::Icon::Exclamation);
    }
}

void frmMain::showModel(const QString& model) {
    votingName->setText(model);
    fitVotingName();
}

void frmMain::countPolled(const QStringList&) {
    countJournalled();
}

void frmMain::countArrived() {
    // The results redraw at most every few tens of milliseconds, however fast messages come.
    if (m_tally) {
        m_tally->update();
    }
}

void frmMain::countJournalled() {
    // What was journalled counts as the journal has it: repeats never, long messages once
    // whole, by the voting's rules. A journal that cannot be read cannot be written either: the
    // poll said so.
    if (m_tally) {
        m_tally->update();
    }
    m_results.flush();
}

// Phone connection and the indicators.

void frmMain::itmConnect_Click() {
    // The menu is disabled while a voting runs; reopening the port under a poll is not started.
    if (m_votingRunning) {
        return;
    }
    ConnectPhone();
}

void frmMain::ConnectPhone() {
    // One phone dialogue at a time: a second attempt while one runs is not started.
    if (m_phones == nullptr || phoneInUse() || m_closing) {
        return;
    }
    // Read now, so that an edit of Quorvel.ini counts from this connection on.
    m_phones->connectAll(StoredSettings::phones(), Settings::coder());
}

void frmMain::ShowBatteryLevel(qint16 level) {
    batteryGauge->setLevel(level);
    batteryValue->setText(QString::number(level));
}

void frmMain::ShowAntennaLevel(qint16 level) {
    signalBars->setLevel(level);
}

void frmMain::showStatus(const QString& text) {
    statusBar->setText(text);
    emit statusShown(text);
}

// Counting and the results.

int frmMain::displayMode() const {
    return displayModeButton[2]->isChecked() ? ResultsLayout::Percentages : ResultsLayout::Values;
}

void frmMain::displayMode_Click(int index) {
    ShowResults(index);
    if (auto* board = qobject_cast<ResultsBoard*>(m_board.data())) {
        board->setMode(index);
    }
}

void frmMain::showCounts() {
    const RuleCounter& counter = m_results.counter();
    for (int row = 0; row < PointCount; ++row) {
        QLabel* count = answerCount[row];
        count->setText(
            QString::number(m_rowPoint[row] >= 0 ? counter.PointCounts()[m_rowPoint[row]] : 0));
        // The column keeps its place; a count wider than it grows to the left, over the
        // answer's label, never into the bar.
        const int specLeft = Twips::toPixels(3630);
        const int right = Twips::toPixels(3630 + 375);
        const int needed = count->fontMetrics().horizontalAdvance(count->text()) + 2;
        const int left = std::min(specLeft, Twips::toPixels(4095) - needed);
        count->setGeometry(left, count->y(), std::max(right, left + needed) - left,
                           count->height());
        QRect answer = answerName[row]->geometry();
        answer.setRight(std::min(Twips::toPixels(150 + 3375) - 1, left - 3));
        answerName[row]->setGeometry(answer);
    }
    ShowResults(displayMode());
    const int totalWidth = totalCount->fontMetrics().horizontalAdvance(totalCount->text()) + 2;
    totalCount->resize(std::max(Twips::toPixels(555), totalWidth), totalCount->height());
    runFigures->setText(QStringLiteral("Сообщений: %1 · участников: %2 · не учтено: %3")
                            .arg(m_results.messages())
                            .arg(m_results.participants())
                            .arg(m_results.rejected()));
    // The board keeps the mode it was given or chose itself; the window's mode buttons set it.
    if (!m_results.isRunning() && counter.afterEnd() != m_afterEndShown) {
        m_afterEndShown = counter.afterEnd();
        showStatus(QStringLiteral("Голосование окончено. После окончания получено сообщений: %1, "
                                  "не учтено: %2.")
                       .arg(counter.afterEnd())
                       .arg(counter.afterEndRejected()));
    }
}

void frmMain::ShowResults(int mode) {
    std::array<qint64, PointCount> counts{};
    for (int row = 0; row < PointCount; ++row) {
        if (m_rowPoint[row] >= 0) {
            counts[row] = m_results.counter().PointCounts()[m_rowPoint[row]];
        }
    }
    const ResultsLayout::View view = ResultsLayout::compute(counts, mode);
    totalCount->setText(QString::number(view.total));
    for (int i = 0; i < PointCount; ++i) {
        const ResultsLayout::Bar& bar = view.bars[i];
        QRect geometry = answerBar[i]->geometry();
        geometry.setWidth(Twips::toPixels(bar.widthTwips));
        answerBar[i]->setGeometry(geometry);
        answerBar[i]->setText(bar.caption);
        answerBar[i]->setToolTip(bar.caption);
        barFrame[i]->setToolTip(bar.caption);
    }
}

void frmMain::simulateMessage_Click() {
    const QString text = Prompts::current().input(QStringLiteral("Введите текст сообщения"),
                                                  SimulationTitle, QString());
    if (text.isEmpty()) {
        return;
    }
    const QString answer = Prompts::current().input(QStringLiteral("Введите количество сообщений"),
                                                    SimulationTitle, QStringLiteral("1"));
    const std::optional<qint16> number = VoteCounting::parseCount(answer);
    if (!number || *number <= 0) {
        return;
    }
    // Journalled like any other message, marked as typed in, so they survive a reopen.
    const QDateTime now = QDateTime::currentDateTime();
    const bool recorded =
        m_tally ? m_tally->takeSimulated(m_journal, text, *number, now)
                : m_journal.append(VotingTally::simulatedRecords(QString(), text, *number, now));
    if (!recorded) {
        showStatus(QStringLiteral("Журнал %1 не записан: %2")
                       .arg(ReceivedJournal::fileName(),
                            m_tally ? m_tally->errorString() : m_journal.errorString()));
    }
    m_results.flush();
}

// Votings.

void frmMain::LoadVoting() {
    const QString name = SelectedVoting;
    m_votingName = name;
    votingName->setText(name);
    fitVotingName();

    const QString listFile = ProgramFolder::file(VotingList::FileName);
    std::array<QString, PointCount> lists;
    for (int j = 0; j < PointCount; ++j) {
        // The profile reader trims the names in the file's headers; so is the one looked for.
        lists[j] = ReadIni(listFile, name.trimmed(), QString::number(j), QString());
    }
    m_results.setTolerance(timeToleranceSeconds(Settings::read(Settings::TimeTolerance)));
    m_results.setVoting(name, lists, VotingList::readRules(listFile, name));
    m_afterEndShown = 0;

    int row = 0;
    for (int j = 0; j < PointCount; ++j) {
        answerName[j]->clear();
        answerName[j]->setToolTip(QString());
        answerName[j]->setProperty("Tag", QString());
        m_rowPoint[j] = -1;
        answerCount[j]->setText(QStringLiteral("0"));
        const QString& answers = m_results.counter().PointAnswers()[j];
        if (!answers.isEmpty()) {
            answerName[row]->setText(answers.section(u',', 0, 0));
            answerName[row]->setToolTip(answers);
            answerName[row]->setProperty("Tag", QString::number(j));
            m_rowPoint[row] = j;
            ++row;
        }
    }
    // The counts of the voting's current run, from the journal, by its rules.
    m_tally = std::make_unique<VotingTally>(name, lists, m_journal.path());
    m_results.follow(*m_tally);
    if (!m_tally->open()) {
        showStatus(QStringLiteral("Журнал %1 не прочитан: %2")
                       .arg(ReceivedJournal::fileName(), m_tally->errorString()));
    }
    // A run the journal leaves open (the program ended without «Закончить») ends now, in the
    // journal too, so that every later reading judges the times as this one does.
    if (m_results.isRunning()) {
        markRun(JournalRecord::Type::End);
    }
    // The gateway is listened to while a voting is open, its messages journalled for it.
    startGateway();
    m_afterEndShown = m_results.counter().afterEnd();
    showCounts();
    m_results.flush();
    enableVotingResultCommands();
}

void frmMain::fitVotingName() {
    const int frame = 2 * votingName->frameWidth();
    const QFontMetrics metrics(votingName->font());
    const int clientWidth = centralWidget()->width();
    const int width = std::min(
        metrics.horizontalAdvance(votingName->text()) + frame + Twips::toPixels(120), clientWidth);
    const int height = std::max(metrics.height() + frame, Twips::toPixels(390));
    const int left = std::clamp(Twips::toPixels(VotNameCentre) - width / 2, 0, clientWidth - width);
    votingName->setGeometry(left, Twips::toPixels(240), width, height);
}

QString frmMain::chooseVoting(const QString& fileText, const QString& caption,
                              const QString& yesCaption) {
    SelectedVoting.clear();
    for (const QString& name : VotingList::names(fileText)) {
        SelectedVoting += QChar(u'\0') + name;
    }
    frmOpenVoting dialog(SelectedVoting, this);
    dialog.setWindowTitle(caption);
    dialog.cmdYes()->setText(yesCaption);
    dialog.exec();
    SelectedVoting = dialog.SelectedVoting();
    return SelectedVoting;
}

bool frmMain::readVotingList(QString& fileText) {
    const ProfileFileText list = VotingList::readFile(ProgramFolder::file(VotingList::FileName));
    const QString why = VotingList::whyNotRead(list);
    if (!why.isEmpty()) {
        Prompts::current().message(why, WarningTitle, Prompts::Icon::Exclamation);
        return false;
    }
    fileText = list.text;
    return true;
}

void frmMain::itmOpenVoting_Click() {
    QString fileText;
    if (!readVotingList(fileText) ||
        chooseVoting(fileText, QStringLiteral("Открыть голосование"), QStringLiteral("Открыть"))
            .isEmpty()) {
        return;
    }
    LoadVoting();
    itmStart->setEnabled(true);
    itmResetResults->setEnabled(!m_votingRunning);
}

void frmMain::itmDelete_Click() {
    QString fileText;
    if (!readVotingList(fileText)) {
        return;
    }
    const QString name =
        chooseVoting(fileText, QStringLiteral("Удалить голосование"), QStringLiteral("Удалить"));
    if (name.isEmpty()) {
        return;
    }
    // Its messages would go on being counted for a voting that no longer exists.
    if (name == m_votingName && m_votingRunning) {
        Prompts::current().message(
            QStringLiteral("Голосование «%1» идет. Закончите его, прежде чем удалять.").arg(name),
            WarningTitle, Prompts::Icon::Exclamation);
        return;
    }
    if (!Prompts::current().confirm(
            QStringLiteral("Удалить голосование «%1»? Его сообщения останутся в журнале.")
                .arg(name),
            QStringLiteral("Удалить голосование"))) {
        return;
    }
    const auto failure = VotingList::replaceFile(ProgramFolder::file(VotingList::FileName),
                                                 VotingList::withoutVoting(fileText, name));
    if (failure) {
        Prompts::current().message(QStringLiteral("Голосование не удалено: файл List.ini не "
                                                  "удалось записать (%1). Файл не изменен.")
                                       .arg(*failure),
                                   QStringLiteral("Ошибка"), Prompts::Icon::Critical);
        return;
    }
    if (m_votingName == name) {
        closeVoting();
    }
}

void frmMain::closeVoting() {
    m_votingName.clear();
    // With no voting open the gateway is not answered: it keeps what it sends and tries again.
    m_gateway.reset();
    SelectedVoting.clear();
    m_tally.reset();
    m_results.close();
    m_results.flush();
    votingName->setText(QStringLiteral("Имя голосования"));
    fitVotingName();
    for (int j = 0; j < PointCount; ++j) {
        answerName[j]->setText(QStringLiteral("***********"));
        answerName[j]->setToolTip(QString());
        answerName[j]->setProperty("Tag", QString());
        m_rowPoint[j] = -1;
        answerCount[j]->setText(QStringLiteral("0"));
    }
    ShowResults(displayMode());
    itmStart->setEnabled(false);
    itmResetResults->setEnabled(false);
    enableVotingResultCommands();
}

void frmMain::itmCreateVoting_Click() {
    // A List.ini that cannot be read as a profile is said to be so and left as it is, never
    // appended to.
    QString fileText;
    if (!readVotingList(fileText)) {
        return;
    }
    const QTime now = QTime::currentTime();
    const QString defaultName =
        QStringLiteral("Голосование%1%2%3").arg(now.hour()).arg(now.minute()).arg(now.second());
    const QString name =
        Prompts::current().input(QStringLiteral("Введите имя голосования."),
                                 QStringLiteral("Создание нового голосования"), defaultName);
    if (name.isEmpty()) {
        return;
    }
    const QString why = VotingList::whyNotStorable(
        name, VotingList::fileEncoding(ProgramFolder::file(VotingList::FileName)));
    if (!why.isEmpty()) {
        Prompts::current().message(
            QStringLiteral("Имя голосования «%1» нельзя сохранить: %2.").arg(name, why),
            WarningTitle, Prompts::Icon::Exclamation);
        return;
    }
    frmVotingOptions dialog(name, this);
    dialog.exec();
}

// Running a voting.

void frmMain::setStartCaption(const QString& caption) {
    itmStart->setText(u'&' + caption);
}

void frmMain::itmStart_Click() {
    if (!m_votingRunning) {
        // Whether the phone is connected is known once the attempt ends.
        if (isConnecting()) {
            return;
        }
        // The gateway alone may feed a voting.
        if (!PhoneConnected && gateway() == nullptr) {
            Prompts::current().message(
                QStringLiteral("Подключение к телефону не выполнено! Вы не можете начать "
                               "голосование.\r\n\r\nДля начала голосования подключите телефон к "
                               "компьютеру и воспользуйтесь меню 'Телефон'/'Подключиться'.\r\n"
                               "Для проверки функции голосования воспользуйтесь меню "
                               "'Сообщение' (имитация приема SMS)."),
                WarningTitle, Prompts::Icon::Exclamation);
            return;
        }
        m_votingRunning = true;
        setStartCaption(Running);
        itmResetResults->setEnabled(false);
        m_results.setTolerance(timeToleranceSeconds(Settings::read(Settings::TimeTolerance)));
        markRun(JournalRecord::Type::Start);
        enableVotingResultCommands();
        phoneMenu->menuAction()->setEnabled(false);
        m_phones->startVoting(m_votingName);

        updateOptionsProbe();
        return;
    }
    m_votingRunning = false;
    setStartCaption(Idle);
    itmResetResults->setEnabled(m_tally != nullptr);
    updateOptionsProbe();
    m_afterEndShown = 0;
    markRun(JournalRecord::Type::End);
    m_results.flush();
    enableVotingResultCommands();
    showStatus(QStringLiteral("Голосование окончено."));
    m_phones->endVoting();
}

void frmMain::markRun(JournalRecord::Type mark) {
    if (!m_tally) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // What came before the mark is counted first, by the time as it was.
    m_tally->update();
    if (m_journal.append({JournalRecord::mark(mark, m_votingName, now)})) {
        m_tally->update();
        return;
    }
    // Counted by the time all the same; only a reopening will not know it.
    showStatus(QStringLiteral("Журнал %1 не записан: %2")
                   .arg(ReceivedJournal::fileName(), m_journal.errorString()));
    if (mark == JournalRecord::Type::Start) {
        m_results.begin(now);
    } else {
        m_results.end(now);
    }
}

void frmMain::itmResetResults_Click() {
    // A new run starts only between votings: a poll must not straddle the mark.
    if (!m_tally || m_votingRunning || isPolling()) {
        return;
    }
    if (!Prompts::current().confirm(
            QStringLiteral("Сбросить результаты голосования «%1»? Подсчет начнется заново; "
                           "принятые сообщения останутся в журнале.")
                .arg(m_votingName),
            QStringLiteral("Сбросить результаты"))) {
        return;
    }
    if (!m_tally->reset(m_journal, QDateTime::currentDateTime())) {
        Prompts::current().message(QStringLiteral("Результаты не сброшены: журнал %1 не записан "
                                                  "(%2).")
                                       .arg(ReceivedJournal::fileName(), m_tally->errorString()),
                                   QStringLiteral("Ошибка"), Prompts::Icon::Critical);
        return;
    }
    showCounts();
}

// Rules, the board, the messages and the export.

void frmMain::enableVotingResultCommands() {
    itmRules->setEnabled(m_results.hasVoting() && !m_results.isRunning());
    itmExport->setEnabled(m_results.hasVoting());
}

void frmMain::itmRules_Click() {
    if (!m_results.hasVoting() || m_results.isRunning()) {
        return;
    }
    frmVotingRules dialog(m_votingName, m_results.counter().rules(),
                          timeToleranceSeconds(Settings::read(Settings::TimeTolerance)), this);
    if (dialog.exec() == QDialog::Accepted) {
        m_results.setRules(dialog.rules());
        m_results.flush();
    }
}

void frmMain::itmBoard_Click() {
    showOnce(m_board, [this] {
        auto* board = new ResultsBoard(&m_results, nullptr);
        board->setWindowIcon(windowIcon());
        board->setMode(displayMode());
        return board;
    });
}

void frmMain::itmMessages_Click() {
    showOnce(m_messagesWindow, [this] {
        auto* messages = new frmMessages(&m_results, nullptr);
        messages->setWindowIcon(windowIcon());
        return messages;
    });
}

void frmMain::itmExport_Click() {
    if (!m_results.hasVoting()) {
        return;
    }
    QFileDialog chooser(this, QStringLiteral("Экспорт результатов: выберите папку"));
    chooser.setObjectName(QStringLiteral("exportFolder"));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    chooser.setDirectory(ProgramFolder::path());
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    const QString folder = chooser.selectedFiles().first();
    auto* board = qobject_cast<ResultsBoard*>(m_board.data());
    const auto failure = exportResults(m_results, folder, displayMode(),
                                       board != nullptr ? board->look() : BoardLook::Dark);
    if (failure) {
        Prompts::current().message(
            QStringLiteral("Результаты не экспортированы: %1.").arg(*failure),
            QStringLiteral("Ошибка"), Prompts::Icon::Critical);
        return;
    }
    showStatus(QStringLiteral("Результаты экспортированы в папку %1").arg(folder));
}

// The program's own dialogs, one of each at a time.

void frmMain::itmOptions_Click() {
    showOnce(m_options, [this] { return new frmOption(this); });
    updateOptionsProbe();
}

void frmMain::updateOptionsProbe() {
    // The port belongs to the poll while a voting runs.
    if (auto* options = qobject_cast<frmOption*>(m_options.data())) {
        options->setProbeAllowed(!m_votingRunning);
    }
}

void frmMain::itmPhones_Click() {
    if (m_phones != nullptr) {
        showOnce(m_phoneList, [this] { return new PhonesWindow(*m_phones, this); });
    }
}

void frmMain::itmInfo_Click() {
    showOnce(m_about, [this] { return new frmAbout(this); });
}

void frmMain::showOnce(QPointer<QWidget>& dialog, const std::function<QWidget*()>& create) {
    if (dialog) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    dialog = create();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
}
