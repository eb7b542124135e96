#include "frmMain.h"

#include "BatteryGauge.h"
#include "FileFolder.h"
#include "FormFont.h"
#include "frmAbout.h"
#include "frmMessages.h"
#include "frmOpenVoting.h"
#include "frmOption.h"
#include "frmVOpt.h"
#include "frmVotingOptions.h"
#include "frmVotingRules.h"
#include "INIFuncs.h"
#include "MessageIntake.h"
#include "MobileIntakePhone.h"
#include "MobilePhone.h"
#include "Pause.h"
#include "ProgramFolder.h"
#include "Prompts.h"
#include "ReceivedJournal.h"
#include "ResultsBoard.h"
#include "ResultsExport.h"
#include "ResultsLayout.h"
#include "Settings.h"
#include "SignalBars.h"
#include "SMScoder.h"
#include "StoredSettings.h"
#include "Twips.h"
#include "VersionInfo.h"
#include "VotingList.h"

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTime>
#include <QTimer>

// The icons live in the library's resources, which a static library has to register itself.
static void initResources() {
    Q_INIT_RESOURCE(quorvel);
}

namespace {

const QString Idle = QStringLiteral("Начать");
const QString Running = QStringLiteral("Закончить");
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

QString withoutMnemonic(QString caption) {
    return caption.remove(u'&');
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

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);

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

    lblVotName = makeLabel(client, QStringLiteral("lblVotName"), QStringLiteral("Имя голосования"),
                           Twips::rect(3480, 240, 2385, 390));
    QFont nameFont;
    nameFont.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    nameFont.setPointSizeF(14.25);
    nameFont.setBold(true);
    lblVotName->setFont(nameFont);
    lblVotName->setAlignment(Qt::AlignCenter);
    setTextColour(lblVotName, QColor(255, 0, 0));
    setBorder(lblVotName);

    for (int i = 0; i < PointCount; ++i) {
        const QString index = QString::number(i);
        lblPoint[i] =
            makeLabel(client, QStringLiteral("lblPoint_") + index, QStringLiteral("***********"),
                      Twips::rect(150, RowTops[i], 3375, 195), true);
        setTextColour(lblPoint[i], Qt::black);
        lblPoint[i]->setProperty("Tag", QString());
        lblPointCount[i] = makeLabel(client, QStringLiteral("lblPointCount_") + index,
                                     QStringLiteral("0"), Twips::rect(3630, RowTops[i], 375, 195));
        Label2[i] = makeLabel(client, QStringLiteral("Label2_") + index, QString(),
                              Twips::rect(4110, BoxTops[i], 5115, 315));
        setBorder(Label2[i]);
        // After its box, so that the bar lies on top.
        lblGraf[i] = makeLabel(client, QStringLiteral("lblGraf_") + index, QStringLiteral("100%"),
                               Twips::rect(4170, RowTops[i], 4995, 195), true);
        lblGraf[i]->setAlignment(Qt::AlignCenter);
        QPalette barPalette = lblGraf[i]->palette();
        barPalette.setColor(QPalette::Window, BarColours[i]);
        barPalette.setColor(QPalette::WindowText, barPalette.color(QPalette::HighlightedText));
        lblGraf[i]->setPalette(barPalette);
        lblGraf[i]->setAutoFillBackground(true);
    }

    Label1 = makeLabel(client, QStringLiteral("Label1"), QStringLiteral("ВСЕГО СООБЩЕНИЙ:"),
                       Twips::rect(150, 2700, 1995, 195), true);
    lblAllMsg = makeLabel(client, QStringLiteral("lblAllMsg"), QStringLiteral("0"),
                          Twips::rect(3630, 2700, 555, 195));
    // In the free strip below the total, left of the web address.
    lblFigures = makeLabel(client, QStringLiteral("lblFigures"), QString(),
                           Twips::rect(150, 3000, 6960, 195));

    const QString modeCaptions[3] = {QString(), QStringLiteral("Значения"),
                                     QStringLiteral("Проценты")};
    const double modeLefts[3] = {0, 6803, 8123};
    for (int index = 1; index <= 2; ++index) {
        optMode[index] = new QRadioButton(modeCaptions[index], client);
        optMode[index]->setObjectName(QStringLiteral("optMode_%1").arg(index));
        optMode[index]->setFont(formFont(8.25, false));
        optMode[index]->setGeometry(Twips::rect(modeLefts[index], 2700, 1155, 195));
        connect(optMode[index], &QRadioButton::clicked, this,
                [this, index] { optMode_Click(index); });
    }
    optMode[1]->setChecked(true);

    Label2[PointCount] = makeLabel(client, QStringLiteral("Label2_5"), VersionInfo::WebAddress,
                                   Twips::rect(7200, 3000, 2115, 195), true);
    Label2[PointCount]->setAlignment(Qt::AlignCenter);
    setTextColour(Label2[PointCount], QColor(0, 0, 255));

    stBar = makeLabel(client, QStringLiteral("stBar"), QString(), Twips::rect(15, 3300, 9375, 255));
    setBorder(stBar);
    stBar->setIndent(Twips::toPixels(60));

    Line3 = new SignalBars(client);
    bat = new BatteryGauge(client);
    lblBat = makeLabel(client, QStringLiteral("lblBat"), QStringLiteral("+"),
                       Twips::rect(8520, 180, 555, 360));
    lblBat->setFont(formFont(9.75, true));
    lblBat->setAlignment(Qt::AlignCenter);
    lblBat->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColour(lblBat, QColor(255, 0, 255));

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

    mnuMain = bar->addMenu(QStringLiteral("&Голосование"));
    mnuMain->setObjectName(QStringLiteral("mnuMain"));
    mnuMain->menuAction()->setObjectName(QStringLiteral("mnuMain"));
    itmCreateVoting = item(mnuMain, "itmCreateVoting", QStringLiteral("&Создать"),
                           &frmMain::itmCreateVoting_Click);
    itmOpenVoting =
        item(mnuMain, "itmOpenVoting", QStringLiteral("&Открыть"), &frmMain::itmOpenVoting_Click);
    itmDelete = item(mnuMain, "itmDelete", QStringLiteral("&Удалить"), &frmMain::itmDelete_Click);
    itmStart = item(mnuMain, "itmStart", QString(), &frmMain::itmStart_Click);
    setStartCaption(Idle);
    itmStart->setEnabled(false);
    itmRules = item(mnuMain, "itmRules", QStringLiteral("П&равила"), &frmMain::itmRules_Click);
    itmExport = item(mnuMain, "itmExport", QStringLiteral("&Экспорт результатов…"),
                     &frmMain::itmExport_Click);
    enableVotingResultCommands();

    mnuPhone = bar->addMenu(QStringLiteral("&Телефон"));
    mnuPhone->setObjectName(QStringLiteral("mnuPhone"));
    mnuPhone->menuAction()->setObjectName(QStringLiteral("mnuPhone"));
    itmConnect =
        item(mnuPhone, "itmConnect", QStringLiteral("&Подключиться"), &frmMain::itmConnect_Click);

    mnuMSG = bar->addAction(QStringLiteral("&Сообщение"));
    mnuMSG->setObjectName(QStringLiteral("mnuMSG"));
    connect(mnuMSG, &QAction::triggered, this, &frmMain::mnuMSG_Click);

    mnuView = bar->addMenu(QStringLiteral("&Вид"));
    mnuView->setObjectName(QStringLiteral("mnuView"));
    mnuView->menuAction()->setObjectName(QStringLiteral("mnuView"));
    itmMessages =
        item(mnuView, "itmMessages", QStringLiteral("&Сообщения"), &frmMain::itmMessages_Click);
    itmBoard = item(mnuView, "itmBoard", QStringLiteral("&Табло"), &frmMain::itmBoard_Click);

    mnuProgramm = bar->addMenu(QStringLiteral("&Программа"));
    mnuProgramm->setObjectName(QStringLiteral("mnuProgramm"));
    mnuProgramm->menuAction()->setObjectName(QStringLiteral("mnuProgramm"));
    itmOptions =
        item(mnuProgramm, "itmOptions", QStringLiteral("&Настройка"), &frmMain::itmOptions_Click);
    itmInfo = item(mnuProgramm, "itmInfo", QStringLiteral("&Инфо"), &frmMain::itmInfo_Click);
}

bool frmMain::Load() {
    if (RunningCopy::isRunning()) {
        Prompts::current().message(
            QStringLiteral("Программа '") + ProgramTitle + QStringLiteral("' уже запущена!") +
                QStringLiteral("\r\n\r\nЕсли окно программы не видно на экране, закройте ее "
                               "через 'Диспетчер задач.'"),
            WarningTitle, Prompts::Icon::Critical);
        return false;
    }
    show();
    Pause::processEvents();
    // From here on a copy started later finds this one.
    m_vopt = std::make_unique<frmVOpt>();
    m_marker.hold();
    m_phone = std::make_unique<MobilePhone>();
    m_coder = std::make_unique<SMScoder>();
    m_journal = std::make_unique<ReceivedJournal>();
    m_intakePhone = std::make_unique<MobileIntakePhone>(*m_phone);
    m_intake = std::make_unique<MessageIntake>(*m_intakePhone, MessageIntake::decoderFor(*m_coder),
                                               *m_journal, m_ledger);
    m_intake->setStatusSink([this](const QString& text, int pauseMs) {
        setStatus(text);
        if (pauseMs > 0 && !m_closing) {
            Pause::wait(pauseMs, m_interrupt);
        }
    });
    ConnectPhone();
    return !m_closing;
}

void frmMain::closeEvent(QCloseEvent* event) {
    QueryUnload();
    event->accept();
    Unload();
}

void frmMain::QueryUnload() {
    m_closing = true;
    m_interrupt.raise();
    if (m_intake) {
        m_intake->abort();
    }
    if (m_phone) {
        // A phone dialogue in progress ends at once rather than hold the window open.
        if (m_phone->isBusy()) {
            m_phone->Abort();
        }
        m_phone->ClosePort();
    }
    Timer1->stop();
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

void frmMain::Timer1_Timer() {
    // Ticks fall due inside the pauses of a running tick or connection attempt; they are
    // skipped, so that no second poll and no port closing interleave with it.
    if (phoneInUse() || m_closing || !m_phone) {
        return;
    }
    m_inTick = true;
    const auto done = qScopeGuard([this] { m_inTick = false; });

    if (startCaption() == Idle) {
        m_phone->ClosePort();
        Timer1->stop();
        // The port is closed: a later start has to connect first.
        PhoneConnected = false;
        mnuPhone->menuAction()->setEnabled(true);
        mnuMSG->setEnabled(true);
        return;
    }
    PollTicks = static_cast<qint16>(PollTicks + 1);
    if (PollTicks < 5) {
        return;
    }
    PollTicks = 0;
    // A voting opened from inside the poll's pauses would get the votes of messages the poll
    // took off the phone for the voting before it; the voting commands wait for the poll.
    const std::array<QAction*, 3> votingCommands{itmCreateVoting, itmOpenVoting, itmDelete};
    for (QAction* command : votingCommands) {
        command->setEnabled(false);
    }
    const auto enableVotingCommands = qScopeGuard([&votingCommands] {
        for (QAction* command : votingCommands) {
            command->setEnabled(true);
        }
    });
    if (!refreshIndicators()) {
        return;
    }
    ReadPhoneMessages();
    if (m_closing) {
        // What was taken is in the journal; the counts end with the window.
        return;
    }
    for (const ReceivedMsg& msg : std::as_const(ReceivedMessages)) {
        TakenMessage message;
        message.takenAt = QDateTime::currentDateTime();
        message.votingName = m_votingName;
        message.origin = QString::number(msg.storage());
        message.sender = msg.Phone();
        message.serviceCentreTime =
            QDateTime::fromString(msg.DateTime(), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        message.text = msg.MsgText();
        CountMessage(message);
    }
    ReceivedMessages.clear();
    m_results.flush();
}

bool frmMain::refreshIndicators() {
    ShowBatteryLevel(m_phone->BatteryLevel());
    Pause::processEvents();
    if (m_closing) {
        return false;
    }
    ShowAntennaLevel(m_phone->AntennaLevel());
    Pause::processEvents();
    return !m_closing;
}

void frmMain::ReadPhoneMessages() {
    const PollResult result = m_intake->ReadPhoneMessages(m_votingName);
    ReceivedMessages += result.messages;
    if (result.journalError.isEmpty() || m_closing) {
        return;
    }
    const auto left = std::count_if(result.outcomes.begin(), result.outcomes.end(),
                                    [](const IntakeOutcome& outcome) {
                                        return outcome.fate == IntakeOutcome::Fate::NotJournalled;
                                    });
    QString why = result.journalError;
    const QString prefix = m_journal->path() + QStringLiteral(": ");
    if (why.startsWith(prefix)) {
        why.remove(0, prefix.size());
    }
    setStatus(QStringLiteral("Журнал %1 не записан: %2. ").arg(ReceivedJournal::fileName(), why) +
              (left == 1 ? QStringLiteral("Сообщение оставлено в телефоне.")
                         : QStringLiteral("Сообщения оставлены в телефоне: %1.").arg(left)));
}

bool frmMain::StoreReceivedMessage(const QString& record) {
    return m_intake && m_intake->StoreReceivedMessage(ReceivedMessages, record);
}

// Phone connection and the indicators.

void frmMain::itmConnect_Click() {
    // The menu is disabled while a voting runs; reopening the port under a poll is not started.
    if (Timer1->isActive()) {
        return;
    }
    ConnectPhone();
}

void frmMain::ConnectPhone() {
    // One phone dialogue at a time: a second attempt while one runs is not started.
    if (!m_phone || phoneInUse() || m_closing || m_phone->isBusy()) {
        return;
    }
    m_connecting = true;
    const auto done = qScopeGuard([this] { m_connecting = false; });

    m_phone->setSettings(StoredSettings::phone());
    m_phone->setLogSink([](const QString& gathered) {
        FileFolder().WriteFile(FileFolder::ProgramFolderCode, gathered, QStringLiteral("log.txt"));
    });
    m_coder->setSettings(StoredSettings::coder());
    setStatus(QStringLiteral("Проверка подключения к телефону."));

    const bool opened = m_phone->PortOpen();
    if (m_phone->portFailure()) {
        Prompts::current().message(m_phone->portFailure()->message(), ProgramTitle,
                                   Prompts::Icon::None);
    }
    const bool answered = opened && !m_closing && m_phone->Init();
    if (m_closing) {
        return;
    }
    if (answered) {
        setStatus(QStringLiteral("Проверка подключения к телефону. ОК"));
        Pause::wait(200, m_interrupt);
        if (m_closing) {
            return;
        }
        if (!refreshIndicators()) {
            return;
        }
        lblVotName->setText(m_phone->Model());
        fitVotingName();
        setStatus(QStringLiteral("Порт открыт, соединение с телефоном установлено."));
        PhoneConnected = true;
        mnuMSG->setEnabled(false);
        Pause::processEvents();
        return;
    }
    const QString reason = opened ? QStringLiteral("Порт открыт, но телефон не отвечает на запрос.")
                                  : QStringLiteral("Порт не открыт!");
    setStatus(QStringLiteral("Проверка подключения к телефону. Ошибка."));
    Pause::wait(200, m_interrupt);
    if (m_closing) {
        return;
    }
    showStatus(reason);
    m_phone->ClosePort();
    // A voting cannot start on a port that has just been closed; typing messages in works again.
    PhoneConnected = false;
    mnuMSG->setEnabled(true);
    Pause::processEvents();
}

void frmMain::ShowBatteryLevel(qint16 level) {
    bat->setLevel(level);
    lblBat->setText(QString::number(level));
}

void frmMain::ShowAntennaLevel(qint16 level) {
    Line3->setLevel(level);
}

void frmMain::setStatus(const QString& text) {
    showStatus(text);
    Pause::processEvents();
}

void frmMain::showStatus(const QString& text) {
    stBar->setText(text);
    emit statusShown(text);
}

// Counting and the results.

int frmMain::displayMode() const {
    return optMode[2]->isChecked() ? ResultsLayout::Percentages : ResultsLayout::Values;
}

void frmMain::optMode_Click(int index) {
    ShowResults(index);
}

void frmMain::CountMessage(const QString& text) {
    TakenMessage message;
    message.takenAt = QDateTime::currentDateTime();
    message.votingName = m_votingName;
    message.source = TakenMessage::Source::Simulated;
    message.text = text;
    CountMessage(message);
}

void frmMain::CountMessage(const TakenMessage& message) {
    m_results.add(message);
}

void frmMain::showCounts() {
    const RuleCounter& counter = m_results.counter();
    for (int row = 0; row < PointCount; ++row) {
        QLabel* count = lblPointCount[row];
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
        QRect answer = lblPoint[row]->geometry();
        answer.setRight(std::min(Twips::toPixels(150 + 3375) - 1, left - 3));
        lblPoint[row]->setGeometry(answer);
    }
    ShowResults(displayMode());
    const int totalWidth = lblAllMsg->fontMetrics().horizontalAdvance(lblAllMsg->text()) + 2;
    lblAllMsg->resize(std::max(Twips::toPixels(555), totalWidth), lblAllMsg->height());
    lblFigures->setText(QStringLiteral("Сообщений: %1 · участников: %2 · не учтено: %3")
                            .arg(counter.messages())
                            .arg(counter.participants())
                            .arg(counter.rejected()));
    if (auto* board = qobject_cast<ResultsBoard*>(m_board.data())) {
        board->setMode(displayMode());
    }
    if (!m_results.isRunning() && counter.afterEnd() != m_afterEndShown) {
        m_afterEndShown = counter.afterEnd();
        showStatus(QStringLiteral("Голосование окончено. После окончания получено сообщений: %1, "
                                  "не учтено: %2.")
                       .arg(counter.afterEnd())
                       .arg(counter.afterEndRejected()));
    }
}

void frmMain::ShowResults(int mode) {
    // The rows are the source of the redraw.
    std::array<qint64, PointCount> counts{};
    for (int i = 0; i < PointCount; ++i) {
        counts[i] = lblPointCount[i]->text().toLongLong();
    }
    const ResultsLayout::View view = ResultsLayout::compute(counts, mode);
    lblAllMsg->setText(QString::number(view.total));
    for (int i = 0; i < PointCount; ++i) {
        const ResultsLayout::Bar& bar = view.bars[i];
        QRect geometry = lblGraf[i]->geometry();
        geometry.setWidth(Twips::toPixels(bar.widthTwips));
        lblGraf[i]->setGeometry(geometry);
        lblGraf[i]->setText(bar.caption);
        lblGraf[i]->setToolTip(bar.caption);
        Label2[i]->setToolTip(bar.caption);
    }
}

void frmMain::mnuMSG_Click() {
    const QString text = Prompts::current().input(QStringLiteral("Введите текст сообщения"),
                                                  SimulationTitle, QString());
    if (text.isEmpty()) {
        return;
    }
    const QString answer = Prompts::current().input(QStringLiteral("Введите количество сообщений"),
                                                    SimulationTitle, QStringLiteral("1"));
    const std::optional<qint16> number = VoteCounting::parseCount(answer);
    if (!number) {
        return;
    }
    for (int k = 0; k < *number; ++k) {
        CountMessage(text);
    }
    m_results.flush();
}

// Votings.

void frmMain::LoadVoting() {
    const QString name = SelectedVoting;
    m_votingName = name;
    lblVotName->setText(name);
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
        lblPoint[j]->clear();
        lblPoint[j]->setToolTip(QString());
        lblPoint[j]->setProperty("Tag", QString());
        m_rowPoint[j] = -1;
        lblPointCount[j]->setText(QStringLiteral("0"));
        const QString& answers = m_results.counter().PointAnswers()[j];
        if (!answers.isEmpty()) {
            lblPoint[row]->setText(answers.section(u',', 0, 0));
            lblPoint[row]->setToolTip(answers);
            lblPoint[row]->setProperty("Tag", QString::number(j));
            m_rowPoint[row] = j;
            ++row;
        }
    }
    showCounts();
    m_results.flush();
    enableVotingResultCommands();
}

void frmMain::fitVotingName() {
    const int frame = 2 * lblVotName->frameWidth();
    const QFontMetrics metrics(lblVotName->font());
    const int clientWidth = centralWidget()->width();
    const int width = std::min(
        metrics.horizontalAdvance(lblVotName->text()) + frame + Twips::toPixels(120), clientWidth);
    const int height = std::max(metrics.height() + frame, Twips::toPixels(390));
    const int left = std::clamp(Twips::toPixels(VotNameCentre) - width / 2, 0, clientWidth - width);
    lblVotName->setGeometry(left, Twips::toPixels(240), width, height);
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

void frmMain::itmOpenVoting_Click() {
    const QString fileText =
        FileFolder().ReadFile(FileFolder::ProgramFolderCode, VotingList::FileName);
    if (chooseVoting(fileText, QStringLiteral("Открыть голосование"), QStringLiteral("Открыть"))
            .isEmpty()) {
        return;
    }
    LoadVoting();
    itmStart->setEnabled(true);
}

void frmMain::itmDelete_Click() {
    const QString fileText =
        FileFolder().ReadFile(FileFolder::ProgramFolderCode, VotingList::FileName);
    const QString name =
        chooseVoting(fileText, QStringLiteral("Удалить голосование"), QStringLiteral("Удалить"));
    if (name.isEmpty()) {
        return;
    }
    const auto failure = VotingList::replaceFile(ProgramFolder::file(VotingList::FileName),
                                                 VotingList::withoutVoting(fileText, name));
    if (failure) {
        Prompts::current().message(QStringLiteral("Голосование не удалено: файл List.ini не "
                                                  "удалось записать (%1). Файл не изменен.")
                                       .arg(*failure),
                                   QStringLiteral("Ошибка"), Prompts::Icon::Critical);
    }
}

void frmMain::itmCreateVoting_Click() {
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

QString frmMain::startCaption() const {
    return withoutMnemonic(itmStart->text());
}

void frmMain::setStartCaption(const QString& caption) {
    itmStart->setText(u'&' + caption);
}

void frmMain::itmStart_Click() {
    if (startCaption() == Idle) {
        // Whether the phone is connected is known once the attempt ends.
        if (m_connecting) {
            return;
        }
        if (!PhoneConnected) {
            Prompts::current().message(
                QStringLiteral("Подключение к телефону не выполнено! Вы не можете начать "
                               "голосование.\r\n\r\nДля начала голосования подключите телефон к "
                               "компьютеру и воспользуйтесь меню 'Телефон'/'Подключиться'.\r\n"
                               "Для проверки функции голосования воспользуйтесь меню "
                               "'Сообщение' (имитация приема SMS)."),
                WarningTitle, Prompts::Icon::Exclamation);
            return;
        }
        setStartCaption(Running);
        m_results.setTolerance(timeToleranceSeconds(Settings::read(Settings::TimeTolerance)));
        m_results.begin(QDateTime::currentDateTime());
        enableVotingResultCommands();
        Timer1->start();
        mnuPhone->menuAction()->setEnabled(false);
        return;
    }
    setStartCaption(Idle);
    m_afterEndShown = 0;
    m_results.end(QDateTime::currentDateTime());
    m_results.flush();
    enableVotingResultCommands();
    showStatus(QStringLiteral("Голосование окончено."));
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
    const BoardLook look = qobject_cast<ResultsBoard*>(m_board.data())
                               ? qobject_cast<ResultsBoard*>(m_board.data())->look()
                               : BoardLook::Dark;
    const auto failure = exportResults(m_results, folder, displayMode(), look);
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
