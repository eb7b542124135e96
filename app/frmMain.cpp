/*
 * Ties the main window's menus and panel to one voting session: commands go to the session, and
 * its signals come back as counts, status texts and enabled or disabled menu items. Load has to
 * follow the constructor, since it claims the running-copy marker, creates the phones and starts
 * connecting them. A voting is opened through LoadVoting and finished in votingOpened, whichever
 * thread reads the journal. Which commands are open depends on whether the session has a voting,
 * runs it, polls or is connected.
 */
#include "app/frmMain.h"

#include "app/BroadcastControl.h"
#include "app/frmMessages.h"
#include "app/frmOption.h"
#include "app/frmVOpt.h"
#include "app/frmVotingRules.h"
#include "app/JournalPrompt.h"
#include "app/MainWindowPanel.h"
#include "app/NoticeBar.h"
#include "app/PhonesWindow.h"
#include "app/Prompts.h"
#include "app/RecordSetup.h"
#include "app/ResultsBoard.h"
#include "app/StoredSettings.h"
#include "app/StoreSetup.h"
#include "app/VotingListCommands.h"
#include "files/ProgramFolder.h"
#include "files/Settings.h"
#include "voting/VotingList.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

// The icons live in the library's resources, which a static library has to register itself.
static void initResources() {
    // The macro declares a function in the global namespace and does not work inside a named or
    // unnamed one, so this function stays outside them.
    Q_INIT_RESOURCE(quorvel);
}

namespace {

// The phone of section [Phone]: the one the main window's indicators show.
constexpr int FirstPhone = 1;
// Kept without the mnemonic; setStartCaption puts the & in front.
const QString Idle = QStringLiteral("Начать");
const QString Running = QStringLiteral("Закончить");
const QString WarningTitle = QStringLiteral("Предупреждение");
const QString SimulationTitle = QStringLiteral("Имитация приема сообщения");

// Asked for at each use and not kept in a member, so opening, starting and the rules dialog take
// the setting as it is at that moment.
int timeTolerance() {
    return timeToleranceSeconds(Settings::read(Settings::TimeTolerance));
}

} // namespace

frmMain::frmMain(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(ProgramTitle);
    // Has to come before the icon paths below are used, or the images would not be found.
    initResources();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/quorvel-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);

    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_notice = new NoticeBar(client);
    m_panel = new MainWindowPanel(client);
    layout->addWidget(m_notice);
    layout->addWidget(m_panel);
    setCentralWidget(client);
    connect(m_panel, &MainWindowPanel::displayModeClicked, this, &frmMain::displayMode_Click);
    // Needs m_panel, which the broadcast control is given. It comes before the resize, whose
    // height includes the menu bar, and before the signals are connected, whose slots use the menu
    // items.
    buildMenus();
    resize(m_panel->minimumWidth(), m_panel->minimumHeight() + menuBar()->sizeHint().height());
    wireNotice();
    wireSession();
    // No voting yet: empty bars, not the design's full ones.
    showCounts();
}

// Defined here, where the types that members such as m_vopt own are complete, as deleting them
// needs.
frmMain::~frmMain() = default;

void frmMain::wireNotice() {
    connect(m_notice, &NoticeBar::retryClicked, this, &frmMain::itmConnect_Click);
    connect(m_notice, &NoticeBar::settingsClicked, this, &frmMain::itmOptions_Click);
    // Two steps: the setting keeps the phone out of later calls of enabledPhones(), and setAside
    // deals with the phone the pool already has in this run.
    connect(m_notice, &NoticeBar::withoutPhoneClicked, this, [this](int number) {
        Settings::writeIn(StoredSettings::phoneSection(number), Settings::PhoneEnabled,
                          QStringLiteral("0"));
        m_session.phones()->setAside(number);
        showNotice(false);
        showStatus(QStringLiteral("Программа работает без телефона; включить его можно в "
                                  "настройках."));
    });
}

// The height is worked out afresh from its parts, not added to the present one, so showing the bar
// twice does not make the window grow twice.
void frmMain::showNotice(bool shown) {
    m_notice->setVisible(shown);
    // The results keep their size; the window grows by the bar and shrinks back.
    resize(width(), m_panel->minimumHeight() + menuBar()->sizeHint().height() +
                        (shown ? m_notice->sizeHint().height() : 0));
}

void frmMain::wireSession() {
    connect(&m_session.results(), &VotingResults::changed, this, &frmMain::showCounts);
    connect(&m_session, &VotingSession::statusShown, this, &frmMain::showStatus);
    connect(&m_session, &VotingSession::phonesChanged, this, &frmMain::showPhoneState);
    // Any finished check ends the start-up attempt; a failure after that goes to the status bar
    // without opening the notice bar.
    connect(&m_session, &VotingSession::connectionChecked, this, [this](bool connected) {
        m_startupAttempt = false;
        emit connectionChecked(connected);
    });
    connect(&m_session, &VotingSession::opened, this, &frmMain::votingOpened);
    connect(&m_session, &VotingSession::openProgress, this, [this](qint64 bytes, qint64 total) {
        // Multiplied before dividing, as whole-number division would give 0 until the end: 50 of
        // 200 bytes is 25. An unknown or zero total shows 0 and avoids dividing by zero.
        m_panel->showProgress(total > 0 ? int(bytes * 100 / total) : 0);
    });
    connect(&m_session, &VotingSession::gatewayFailed, this, [](const QString& why) {
        Prompts::current().message(why, WarningTitle, Prompts::Icon::Exclamation);
    });
}

void frmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    // The slots take no argument, so the checked flag of triggered is dropped. The returned action
    // belongs to its menu.
    const auto item = [this](QMenu* menu, const char* name, const QString& caption,
                             void (frmMain::*slot)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    votingMenu = bar->addMenu(QStringLiteral("&Голосование"));
    votingMenu->setObjectName(QStringLiteral("votingMenu"));
    // The menu and its entry in the bar are two objects; with the name on both, either can be
    // found by it.
    votingMenu->menuAction()->setObjectName(QStringLiteral("votingMenu"));
    itmCreateVoting = item(votingMenu, "itmCreateVoting", QStringLiteral("&Создать"),
                           &frmMain::itmCreateVoting_Click);
    itmOpenVoting = item(votingMenu, "itmOpenVoting", QStringLiteral("&Открыть"),
                         &frmMain::itmOpenVoting_Click);
    itmDelete =
        item(votingMenu, "itmDelete", QStringLiteral("&Удалить"), &frmMain::itmDelete_Click);
    // Made without a caption, so that the text comes from setStartCaption here as it does when a
    // voting starts or ends.
    itmStart = item(votingMenu, "itmStart", QString(), &frmMain::itmStart_Click);
    setStartCaption(Idle);
    itmStart->setEnabled(false);
    itmResetResults = item(votingMenu, "itmResetResults", QStringLiteral("Сбросить &результаты"),
                           &frmMain::itmResetResults_Click);
    itmResetResults->setEnabled(false);
    itmRules = item(votingMenu, "itmRules", QStringLiteral("Пра&вила"), &frmMain::itmRules_Click);
    itmExport = item(votingMenu, "itmExport", QStringLiteral("&Экспорт результатов…"),
                     &frmMain::itmExport_Click);
    // Called once both items exist, as it sets the state of itmRules and itmExport.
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
    // Comes after viewMenu, which it is given. It begins its work in Load and is stopped in
    // QueryUnload.
    m_broadcast = new BroadcastControl(m_session, viewMenu, m_panel, this);

    programMenu = bar->addMenu(QStringLiteral("&Программа"));
    programMenu->setObjectName(QStringLiteral("programMenu"));
    programMenu->menuAction()->setObjectName(QStringLiteral("programMenu"));
    itmOptions =
        item(programMenu, "itmOptions", QStringLiteral("&Настройка"), &frmMain::itmOptions_Click);
    itmInfo = item(programMenu, "itmInfo", QStringLiteral("&Инфо"), &frmMain::itmInfo_Click);
}

// False means that another copy runs: this window has not been shown, and no phones or session
// record have been set up. Otherwise the steps build on each other, from the settings to the
// phones, their signals, the connection and last the voting left running.
bool frmMain::Load() {
    // Taken in one step before anything else: of two copies started at once exactly one runs.
    if (m_marker.take() == RunningCopy::Taken::Running) {
        // The running copy answers this through its own showRequested, connected below.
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
        // raise() alone does not bring back a minimised window.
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
    RecordSetup::Loaded record = RecordSetup::load();
    // The key is moved into the session, so record.key is not to be used after this line; settings
    // and failure are left in place.
    m_session.startRecord(record.settings, std::move(record.key));
    StoreSetup::attach(m_session, m_panel);
    // A record that could not be set up does not stop the program; the reason is said in the
    // status bar and start-up goes on.
    if (record.failure) {
        showStatus(RecordSetup::refusal(*record.failure));
    }
    m_session.createPhones(StoredSettings::enabledPhones());
    PhonePool* phones = m_session.phones();
    m_panel->followPhone(*phones, FirstPhone);
    // The pool's signals are connected before ConnectPhone is called, so that a failure in the
    // first attempt already reaches the operator.
    connect(phones, &PhonePool::portSetupFailed, this, [](int, const QString& message) {
        Prompts::current().message(message, ProgramTitle, Prompts::Icon::None);
    });
    connect(phones, &PhonePool::connectionFailed, this, &frmMain::showConnectionFailure);
    // A full memory is said in red after its text: the network holds messages back meanwhile.
    connect(phones, &PhonePool::storageWarning, this,
            [this](int, const QString&, const QString& text, bool full) {
                // showStatus takes the alarm colour off again with the next text. A warning
                // without text leaves the colour as it is.
                if (!text.isEmpty()) {
                    m_panel->setStatusAlarm(full);
                }
            });
    connect(phones, &PhonePool::logWriteFailed, this, [this](int, const QString& reason) {
        // Every command and answer is logged: one box, then the status bar, not a box a line.
        if (!m_logFailureShown) {
            // Set before the box opens, so that a further failure arriving while it is up goes to
            // the status bar and does not open a second box.
            m_logFailureShown = true;
            Prompts::current().message(reason, QStringLiteral("Ошибка"), Prompts::Icon::Critical);
            return;
        }
        showStatus(QStringLiteral("Протокол обмена не записан: %1").arg(reason));
    });
    m_broadcast->start(StoredSettings::web());
    // A voting that ran when the program ended is opened again at once, so that what the
    // gateway sends again finds the endpoint listening; its phones end a send prompt first.
    const auto running = VotingListCommands::leftRunning(m_session, StoredSettings::replies());
    ConnectPhone();
    if (running) {
        // LoadVoting takes the name from this member, not from an argument.
        SelectedVoting = *running;
        LoadVoting();
    }
    return true;
}

// The close is accepted in every case, also while a voting runs. The work is stopped first, and
// then the other windows go.
void frmMain::closeEvent(QCloseEvent* event) {
    QueryUnload();
    event->accept();
    Unload();
}

void frmMain::QueryUnload() {
    // The broadcast control works on m_session, so it stops before the session does.
    m_broadcast->stop();
    m_session.stop();
}

void frmMain::Unload() {
    // The board and the messages window are made without a parent and would stay open after this
    // one. m_vopt is left out, because its smart pointer deletes it just below.
    for (QWidget* form : QApplication::topLevelWidgets()) {
        if (form != this && form != m_vopt.get()) {
            form->close();
        }
    }
    m_vopt.reset();
    // Let go after QueryUnload has stopped the session, so that a copy started from now on does
    // not work beside it.
    m_marker.release();
    QCoreApplication::quit();
}

void frmMain::showPhoneState() {
    const bool connected = m_session.isPhoneConnected();
    if (connected && m_notice->isVisible()) {
        showNotice(false);
    }
    // Typing messages in is for a program without a phone.
    simulateMessage->setEnabled(!connected);
    phoneMenu->menuAction()->setEnabled(!m_session.isRunning());
    // A voting opened during a poll would get the votes of messages the poll took off the
    // phone for the voting before it; the voting commands wait for the poll.
    enableVotingCommands(!m_session.isPolling());
}

// Covers the commands that change which votings there are or which one is open. Start, reset,
// rules and export follow other conditions and are set elsewhere.
void frmMain::enableVotingCommands(bool enabled) {
    for (QAction* command : {itmCreateVoting, itmOpenVoting, itmDelete}) {
        command->setEnabled(enabled);
    }
}

void frmMain::showConnectionFailure(int number, const QString& reason) {
    // The panel's indicators belong to the first phone, so a failure of another one leaves them
    // alone.
    if (number == FirstPhone) {
        m_panel->clearPhone(!m_session.votingName().isEmpty());
    }
    // The status bar carries every failure; the first one at start-up also stays in the notice
    // bar, as the operator may not look at the status bar before starting a voting.
    if (m_startupAttempt) {
        // Cleared at the first failure: when two phones fail at start-up, the bar keeps the one
        // reported first. A phone other than the first is named by its number in the text.
        m_startupAttempt = false;
        m_notice->showFailure(number,
                              number == FirstPhone
                                  ? reason
                                  : QStringLiteral("Телефон %1: %2").arg(number).arg(reason));
        showNotice(true);
    }
}

// Phone connection.

void frmMain::itmConnect_Click() {
    // The menu is disabled while a voting runs; reopening the port under a poll is not started.
    if (m_session.isRunning()) {
        return;
    }
    ConnectPhone();
}

void frmMain::ConnectPhone() {
    // Read now, so that an edit of Quorvel.ini counts from this connection on.
    m_session.connectPhones(StoredSettings::enabledPhones(), Settings::coder());
}

// The alarm goes off before the new text, or an ordinary message would appear in the red of an
// earlier full-memory warning.
void frmMain::showStatus(const QString& text) {
    m_panel->setStatusAlarm(false);
    m_panel->showStatus(text);
    emit statusShown(text);
}

// Counting and the results.

int frmMain::displayMode() const {
    return m_panel->displayMode();
}

void frmMain::displayMode_Click(int index) {
    m_panel->ShowResults(m_session.results(), index);
    // m_board is empty once the board has been closed, and the cast then gives null. An open board
    // follows the panel's display mode.
    if (auto* board = qobject_cast<ResultsBoard*>(m_board.data())) {
        board->setMode(index);
    }
}

void frmMain::showCounts() {
    m_panel->showCounts(m_session.results());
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
    // Nothing comes back for text that is no number or is above 32767. Zero and negative numbers
    // are dropped too, without a message; "2,5" counts as 2.
    if (!number || *number <= 0) {
        return;
    }
    m_session.takeTyped(text, *number, QDateTime::currentDateTime());
}

// Votings.

void frmMain::LoadVoting() {
    const QString name = SelectedVoting;
    const QString list = ProgramFolder::file(VotingList::FileName);
    // A large journal is read on a thread of its own; the window stays with the operator.
    if (QFileInfo(m_session.journalPath()).size() >= m_backgroundOpenBytes) {
        // These act on the open voting and have to wait until the journal is read; votingOpened
        // sets their state again.
        for (QAction* command : {itmStart, itmResetResults, itmRules, itmExport}) {
            command->setEnabled(false);
        }
        enableVotingCommands(false);
        m_panel->showProgress(0);
        // The result comes later through the session's opened signal, which calls votingOpened.
        m_session.openInBackground(name, list, timeTolerance());
        return;
    }
    // A smaller journal is read here on the window's thread, and the same last step is called
    // directly.
    votingOpened(m_session.open(name, list, timeTolerance()));
}

// The common end of both ways of opening. It goes on when the journal was not read, so that the
// operator still sees the voting and can be asked about the file.
void frmMain::votingOpened(bool read) {
    m_panel->showProgress(-1);
    enableVotingCommands(!m_session.isPolling());
    if (!read) {
        showStatus(QStringLiteral("Журнал %1 не прочитан: %2")
                       .arg(ReceivedJournal::fileName(), m_session.errorString()));
    }
    JournalPrompt::checkOpened(m_session, [this](const QString& text) { showStatus(text); });
    m_panel->showVoting(m_session.results());
    m_session.takeMessages(StoredSettings::gateway(), StoredSettings::replies());
    // Shown again after takeMessages, which may already have brought in messages that change the
    // counts.
    showCounts();
    m_session.results().flush();
    enableVotingResultCommands();
    // Enabled after a failed read as well: the session then refuses the start, and itmStart_Click
    // tells the operator why.
    itmStart->setEnabled(true);
    itmResetResults->setEnabled(!m_session.isRunning());
}

void frmMain::itmOpenVoting_Click() {
    QString fileText;
    if (!VotingListCommands::readList(fileText)) {
        return;
    }
    // SelectedVoting is the last choice, not the open voting. Closing the dialog without a choice
    // empties it while the session keeps its voting; m_session.votingName() tells which one is
    // open.
    SelectedVoting = VotingListCommands::choose(
        this, fileText, QStringLiteral("Открыть голосование"), QStringLiteral("Открыть"));
    if (SelectedVoting.isEmpty()) {
        return;
    }
    LoadVoting();
}

void frmMain::itmCreateVoting_Click() {
    VotingListCommands::create(this);
}

void frmMain::itmDelete_Click() {
    const std::optional<QString> deleted = VotingListCommands::remove(this, m_session);
    SelectedVoting = deleted.value_or(QString());
    // remove refuses a voting that runs, so the one closed here is idle. Deleting another voting
    // leaves the open one as it is.
    if (deleted && *deleted == m_session.votingName()) {
        closeVoting();
    }
}

void frmMain::closeVoting() {
    SelectedVoting.clear();
    // The session is closed before the panel is redrawn, so that ShowResults and the command
    // states below see results without a voting.
    m_session.close();
    m_panel->clearVoting();
    m_panel->ShowResults(m_session.results(), displayMode());
    itmStart->setEnabled(false);
    itmResetResults->setEnabled(false);
    enableVotingResultCommands();
}

// Running a voting.

void frmMain::setStartCaption(const QString& caption) {
    itmStart->setText(u'&' + caption);
}

void frmMain::itmStart_Click() {
    if (m_session.isRunning()) {
        // The one menu item both ends and starts a voting. Reset is offered again at once, but its
        // own handler still waits for a poll that has not finished.
        m_session.end();
        setStartCaption(Idle);
        itmResetResults->setEnabled(m_session.hasVoting());
        updateOptionsProbe();
        enableVotingResultCommands();
        return;
    }
    // Only None goes on to the lines after the switch. Each refusal returns first, so the caption
    // and the menus keep their idle state.
    switch (m_session.start(timeTolerance())) {
    case VotingSession::StartRefusal::Connecting:
    case VotingSession::StartRefusal::Opening:
        // Whether the phone is connected, or what the journal holds, is known once that ends.
        return;
    case VotingSession::StartRefusal::NoSource:
        Prompts::current().message(
            QStringLiteral("Подключение к телефону не выполнено! Вы не можете начать "
                           "голосование.\r\n\r\nДля начала голосования подключите телефон к "
                           "компьютеру и воспользуйтесь меню 'Телефон'/'Подключиться'.\r\n"
                           "Для проверки функции голосования воспользуйтесь меню "
                           "'Сообщение' (имитация приема SMS)."),
            WarningTitle, Prompts::Icon::Exclamation);
        return;
    case VotingSession::StartRefusal::JournalUnreadable:
        Prompts::current().message(
            QStringLiteral("Голосование нельзя начать: журнал %1 не прочитан. Откройте "
                           "голосование снова, чтобы отложить этот файл.")
                .arg(QDir::toNativeSeparators(m_session.journalPath())),
            WarningTitle, Prompts::Icon::Exclamation);
        return;
    case VotingSession::StartRefusal::None:
        break;
    }
    setStartCaption(Running);
    itmResetResults->setEnabled(false);
    enableVotingResultCommands();
    // Opened again by showPhoneState when the session reports a change of its phones, not by the
    // branch above that ends the voting.
    phoneMenu->menuAction()->setEnabled(false);
    updateOptionsProbe();
}

void frmMain::itmResetResults_Click() {
    // Asked again here because the menu item is not switched off for a poll, and resetting during
    // one would mix its messages into the new count.
    if (!m_session.hasVoting() || m_session.isRunning() || m_session.isPolling()) {
        return;
    }
    if (!Prompts::current().confirm(
            QStringLiteral("Сбросить результаты голосования «%1»? Подсчет начнется заново; "
                           "принятые сообщения останутся в журнале.")
                .arg(m_session.votingName()),
            QStringLiteral("Сбросить результаты"))) {
        return;
    }
    // The reset is itself an entry in the journal, so a journal that cannot be written means no
    // reset, and the counts on the screen are left alone.
    if (!m_session.reset(QDateTime::currentDateTime())) {
        Prompts::current().message(QStringLiteral("Результаты не сброшены: журнал %1 не записан "
                                                  "(%2).")
                                       .arg(ReceivedJournal::fileName(), m_session.errorString()),
                                   QStringLiteral("Ошибка"), Prompts::Icon::Critical);
        return;
    }
    showCounts();
}

// Rules, the board, the messages and the export.

void frmMain::enableVotingResultCommands() {
    const VotingResults& results = m_session.results();
    // The rules must not change under a running count. Exporting only needs a voting and stays
    // open while it runs.
    itmRules->setEnabled(results.hasVoting() && !results.isRunning());
    itmExport->setEnabled(results.hasVoting());
}

void frmMain::itmRules_Click() {
    const VotingResults& results = m_session.results();
    if (!results.hasVoting() || results.isRunning()) {
        return;
    }
    frmVotingRules dialog(m_session.votingName(), results.counter().rules(), timeTolerance(), this);
    // The session gets the new rules on acceptance alone; leaving the dialog in another way keeps
    // the present ones.
    if (dialog.exec() == QDialog::Accepted) {
        m_session.setRules(dialog.rules());
    }
}

void frmMain::itmBoard_Click() {
    showOnce(m_board, [this] {
        // Without a parent it is a window of its own that can lie behind this one or on another
        // screen. It therefore needs the icon set here, and Unload has to close it.
        auto* board = new ResultsBoard(&m_session.results(), nullptr);
        board->setWindowIcon(windowIcon());
        board->setMode(displayMode());
        return board;
    });
}

void frmMain::itmMessages_Click() {
    showOnce(m_messagesWindow, [this] {
        auto* messages = new frmMessages(&m_session.results(), nullptr, &m_session);
        messages->setWindowIcon(windowIcon());
        return messages;
    });
}

void frmMain::itmExport_Click() {
    if (!m_session.hasVoting()) {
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
    // The picture takes the look of the open board; with no board open it is dark.
    const BoardLook look = board != nullptr ? board->look() : BoardLook::Dark;
    // The picture is handed over as a function, drawn when the export asks for it. It captures by
    // reference, so exportResults has to call it before returning.
    const auto failure = m_session.exportResults(
        folder, [&] { return boardPicture(m_session.results(), displayMode(), look); });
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
    // The dialog may be opened in the middle of a voting, so its state is set here as well as at
    // each start and end.
    updateOptionsProbe();
}

void frmMain::updateOptionsProbe() {
    // The port belongs to the poll while a voting runs.
    if (auto* options = qobject_cast<frmOption*>(m_options.data())) {
        options->setProbeAllowed(!m_session.isRunning());
    }
}

void frmMain::itmPhones_Click() {
    // The pool is made in Load, and there is nothing to list before that.
    if (m_session.phones() != nullptr) {
        showOnce(m_phoneList, [this] { return new PhonesWindow(*m_session.phones(), this); });
    }
}

void frmMain::itmInfo_Click() {
    // Read when the command is given. Without a key the box gets an empty text and leaves its
    // section out; a box that is already open keeps what it was made with.
    const auto key = m_session.record().verifierKey();
    showOnce(m_about, [this, key] {
        return m_broadcast->aboutBox(this, key ? QString::fromUtf8(key->text()) : QString());
    });
}

// The guarded pointer is the record of whether the window is open: it turns null when the window
// is deleted. create is called only in that case; otherwise the open window comes to the front.
void frmMain::showOnce(QPointer<QWidget>& dialog, const std::function<QWidget*()>& create) {
    if (dialog) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    dialog = create();
    // Without this, closing would merely hide the window, the pointer would stay set, and the next
    // call would raise a hidden window instead of making a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
}
