#pragma once

#include "app/RunningCopy.h"
#include "gateway/GatewayService.h"
#include "intake/PhonePool.h"
#include "journal/ReceivedJournal.h"
#include "voting/VoteCounter.h"
#include "voting/VotingResults.h"
#include "voting/VotingTally.h"

#include <array>
#include <functional>
#include <memory>
#include <QList>
#include <QMainWindow>
#include <QPointer>

class BatteryGauge;
class QAction;
class QLabel;
class QMenu;
class QRadioButton;
class SignalBars;
class frmVOpt;

// The main window: the open voting as five bars with their counts and total, the first phone's
// battery and signal, the status bar, and the menus that reach every command. Each phone is
// driven by a PhoneWorker on a thread of its own (PhonePool); the window sends them commands
// and shows what they report, and never touches a port.
//
// Controls that come in rows carry their index after an underscore in their objectName:
// answerName_2 is the name of the answer in row 2, displayMode_1 the first display mode.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The start-up sequence; the connection attempt then runs on the phone's thread. False when
    // the program is to end at once: another copy runs (after its message).
    bool Load();
    bool isClosing() const { return m_closing; }

    bool isPhoneConnected() const { return PhoneConnected; }
    // The counts of the open voting's run, by its rules.
    const RuleCounter& votes() const { return m_results.counter(); }
    // What the window, the board and the messages window draw from.
    VotingResults& results() { return m_results; }
    // True while a poll or the closing of a port runs on some phone.
    bool isPolling() const { return m_phones && m_phones->anyPolling(); }
    // True from the moment the window asks for a connection until the attempt ends.
    bool isConnecting() const { return m_phones && m_phones->anyConnecting(); }
    bool isVotingRunning() const { return m_votingRunning; }
    // The phones and what each last reported; null before Load().
    const PhonePool* phones() const { return m_phones; }
    // The gateway endpoint, while it listens; nullptr otherwise.
    const GatewayService* gateway() const {
        return m_gateway && m_gateway->isListening() ? m_gateway.get() : nullptr;
    }

signals:
    // Every text the status bar shows, in order.
    void statusShown(const QString& text);
    // A connection attempt ended (connected or not).
    void connectionChecked(bool connected);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildMenus();

    // Menu commands.
    void itmCreateVoting_Click();
    void itmOpenVoting_Click();
    void itmDelete_Click();
    void itmStart_Click();
    void itmResetResults_Click();
    void itmConnect_Click();
    void simulateMessage_Click();
    void itmOptions_Click();
    void itmInfo_Click();
    // «Проверить» of an open settings dialog follows whether a voting runs.
    void updateOptionsProbe();
    // Shows the dialog, modeless; while one is open it is brought to the front instead.
    void showOnce(QPointer<QWidget>& dialog, const std::function<QWidget*()>& create);
    void displayMode_Click(int index);

    void ConnectPhone();
    void ShowBatteryLevel(qint16 level);
    void ShowAntennaLevel(qint16 level);
    void startPhones();
    void showPhoneState(int number, PhoneWorker::State state);
    void showPhoneStatus(int number, const QString& text);
    void showModel(const QString& model);
    void showConnectionFailure(int number, const QString& reason);
    void countPolled(const QStringList& texts);
    void itmPhones_Click();

    // The counts of the run into the rows, then the bars: after the journal grew.
    void showCounts();
    // Reads what the journal holds beyond what was counted: the results follow.
    void countJournalled();
    // What arrived in the journal since the last count, while messages keep coming.
    void countArrived();
    // Listens to the gateway for the voting just opened when the settings enable it (the
    // endpoint starts with the first voting opened); says why when it cannot.
    void startGateway();
    // Marks the start or the end of the open voting's run in the journal, then counts by it.
    void markRun(JournalRecord::Type mark);
    void itmRules_Click();
    void itmExport_Click();
    void itmBoard_Click();
    void itmMessages_Click();
    // Rules can be edited and results exported only for an open voting; rules not while it runs.
    void enableVotingResultCommands();
    void ShowResults(int mode);
    // Percentages when the second display mode is selected, values otherwise.
    int displayMode() const;

    void LoadVoting();
    // List.ini for the open and delete dialogs; false, after telling the operator, when it is
    // no list file.
    bool readVotingList(QString& fileText);
    // The deleted open voting leaves the screen: the window looks as it did at start.
    void closeVoting();
    // The names of List.ini for the choosing dialog; the chosen name or "".
    QString chooseVoting(const QString& fileText, const QString& caption,
                         const QString& yesCaption);

    // "Начать" while idle, "Закончить" while a voting runs.
    void setStartCaption(const QString& caption);
    // A phone dialogue runs: a connection attempt, a poll or the closing of the port.
    bool phoneInUse() const { return isConnecting() || isPolling(); }
    // Create, open and delete wait while a poll runs.
    void enableVotingCommands(bool enabled);

    void showStatus(const QString& text);
    void fitVotingName();

    void QueryUnload();
    void Unload();

    QLabel* votingName = nullptr;
    std::array<QLabel*, PointCount> answerName{};
    std::array<QLabel*, PointCount> answerCount{};
    std::array<QLabel*, PointCount> barFrame{};
    std::array<QLabel*, PointCount> answerBar{};
    QLabel* webAddress = nullptr;
    QLabel* totalCaption = nullptr;
    QLabel* totalCount = nullptr;
    std::array<QRadioButton*, 3> displayModeButton{}; // indices 1 (values) and 2 (percentages)
    QLabel* statusBar = nullptr;
    QLabel* batteryValue = nullptr;
    BatteryGauge* batteryGauge = nullptr;
    SignalBars* signalBars = nullptr;

    QMenu* votingMenu = nullptr;
    QAction* itmCreateVoting = nullptr;
    QAction* itmOpenVoting = nullptr;
    QAction* itmDelete = nullptr;
    QAction* itmStart = nullptr;
    QAction* itmResetResults = nullptr;
    QMenu* phoneMenu = nullptr;
    QAction* itmConnect = nullptr;
    QAction* itmRules = nullptr;
    QAction* itmExport = nullptr;
    QAction* itmPhones = nullptr;
    QAction* simulateMessage = nullptr;
    QMenu* viewMenu = nullptr;
    QAction* itmMessages = nullptr;
    QAction* itmBoard = nullptr;
    // Messages, participants and messages not counted, below the total.
    QLabel* runFigures = nullptr;
    QMenu* programMenu = nullptr;
    QAction* itmOptions = nullptr;
    QAction* itmInfo = nullptr;

    PhonePool* m_phones = nullptr;
    // The SMS gateway's endpoint, when [Gateway] enables it, while a voting is open.
    std::unique_ptr<GatewayService> m_gateway;
    bool m_votingRunning = false;
    // The open voting's answers, its rules, the run's messages with what became of each, and
    // the figures: fed by m_tally, which reads the journal.
    VotingResults m_results;
    qint64 m_afterEndShown = 0;
    ReceivedJournal m_journal; // for what the window itself records: typed-in messages, marks
    std::unique_ptr<VotingTally> m_tally;
    // The point shown in each row (the row's tag), -1 for an empty row.
    std::array<int, PointCount> m_rowPoint;
    bool PhoneConnected = false;
    QString SelectedVoting;
    // The loaded voting, as the journal names it; SelectedVoting also follows the dialogs.
    QString m_votingName;

    std::unique_ptr<frmVOpt> m_vopt;
    RunningCopy m_marker;
    QPointer<QWidget> m_options;
    QPointer<QWidget> m_about;
    QPointer<QWidget> m_board;
    QPointer<QWidget> m_messagesWindow;
    QPointer<QWidget> m_phoneList;
    bool m_closing = false;
    // The connection attempt of the start-up runs; its failure is said in a box.
    bool m_startupAttempt = true;
    // The first failed write of the exchange log was said in a box.
    bool m_logFailureShown = false;
};
