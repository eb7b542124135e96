#include "frmMain.h"

#include "BatteryGauge.h"
#include "FileFolder.h"
#include "FormFont.h"
#include "frmAbout.h"
#include "frmOpenVoting.h"
#include "frmOption.h"
#include "frmVOpt.h"
#include "frmVotingOptions.h"
#include "INIFuncs.h"
#include "PhonesWindow.h"
#include "ProgramFolder.h"
#include "Prompts.h"
#include "ResultsLayout.h"
#include "Settings.h"
#include "SignalBars.h"
#include "StoredSettings.h"
#include "Twips.h"
#include "VersionInfo.h"
#include "VotingList.h"

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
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
    itmPhones = item(viewMenu, "itmPhones", QStringLiteral("&Телефоны"), &frmMain::itmPhones_Click);

    programMenu = bar->addMenu(QStringLiteral("&Программа"));
    programMenu->setObjectName(QStringLiteral("programMenu"));
    programMenu->menuAction()->setObjectName(QStringLiteral("programMenu"));
    itmOptions =
        item(programMenu, "itmOptions", QStringLiteral("&Настройка"), &frmMain::itmOptions_Click);
    itmInfo = item(programMenu, "itmInfo", QStringLiteral("&Инфо"), &frmMain::itmInfo_Click);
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
    // From here on a copy started later finds this one.
    m_vopt = std::make_unique<frmVOpt>();
    m_marker.hold();
    startPhones();
    ConnectPhone();
    return true;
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
    connect(m_phones, &PhonePool::pollDone, this,
            [this](int, const QStringList& texts) { countPolled(texts); });
    connect(m_phones, &PhonePool::connectionChecked, this, [this](int, bool) {
        // Once every attempt has ended; PhoneConnected then tells whether one succeeded.
        if (!m_phones->anyConnecting()) {
            showPhoneState(FirstPhone, m_phones->phone(0).state);
            emit connectionChecked(PhoneConnected);
        }
    });
    connect(m_phones, &PhonePool::portSetupFailed, this, [](int, const QString& message) {
        Prompts::current().message(message, ProgramTitle, Prompts::Icon::None);
    });
    connect(m_phones, &PhonePool::logWriteFailed, this, [](int, const QString& reason) {
        Prompts::current().message(reason, QStringLiteral("Ошибка"), Prompts::Icon::Critical);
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

void frmMain::showModel(const QString& model) {
    votingName->setText(model);
    fitVotingName();
}

void frmMain::countPolled(const QStringList& texts) {
    for (const QString& text : texts) {
        CountMessage(text);
    }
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
    m_phones->connectAll(StoredSettings::phones(), StoredSettings::coder());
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
}

void frmMain::CountMessage(const QString& text) {
    const std::optional<int> point = m_votes.countMessage(text);
    if (!point) {
        return;
    }
    if (*point >= 0) {
        for (int row = 0; row < PointCount; ++row) {
            if (m_rowPoint[row] == *point) {
                answerCount[row]->setText(QString::number(m_votes.PointCounts()[*point]));
            }
        }
    }
    ShowResults(displayMode());
}

void frmMain::ShowResults(int mode) {
    std::array<qint64, PointCount> counts{};
    for (int row = 0; row < PointCount; ++row) {
        if (m_rowPoint[row] >= 0) {
            counts[row] = m_votes.PointCounts()[m_rowPoint[row]];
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
    if (!number) {
        return;
    }
    for (int k = 0; k < *number; ++k) {
        CountMessage(text);
    }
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
    m_votes.setAnswers(lists);

    int row = 0;
    for (int j = 0; j < PointCount; ++j) {
        answerName[j]->clear();
        answerName[j]->setToolTip(QString());
        answerName[j]->setProperty("Tag", QString());
        m_rowPoint[j] = -1;
        answerCount[j]->setText(QStringLiteral("0"));
        const QString& answers = m_votes.PointAnswers()[j];
        if (!answers.isEmpty()) {
            answerName[row]->setText(answers.section(u',', 0, 0));
            answerName[row]->setToolTip(answers);
            answerName[row]->setProperty("Tag", QString::number(j));
            m_rowPoint[row] = j;
            ++row;
        }
    }
    ShowResults(displayMode());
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

void frmMain::setStartCaption(const QString& caption) {
    itmStart->setText(u'&' + caption);
}

void frmMain::itmStart_Click() {
    if (!m_votingRunning) {
        // Whether the phone is connected is known once the attempt ends.
        if (isConnecting()) {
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
        m_votingRunning = true;
        setStartCaption(Running);
        phoneMenu->menuAction()->setEnabled(false);
        m_phones->startVoting(m_votingName);
        return;
    }
    m_votingRunning = false;
    setStartCaption(Idle);
    showStatus(QStringLiteral("Голосование окончено."));
    m_phones->endVoting();
}

// The program's own dialogs, one of each at a time.

void frmMain::itmOptions_Click() {
    showOnce(m_options, [this] { return new frmOption(this); });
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
