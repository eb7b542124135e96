#pragma once

#include "IntakeLedger.h"
#include "Pause.h"
#include "ReceivedMsg.h"
#include "RunningCopy.h"
#include "VoteCounter.h"
#include "VotingResults.h"

#include <array>
#include <functional>
#include <memory>
#include <QList>
#include <QMainWindow>
#include <QPointer>

class BatteryGauge;
class MessageIntake;
class MobileIntakePhone;
class MobilePhone;
class QAction;
class QLabel;
class QMenu;
class QRadioButton;
class QTimer;
class ReceivedJournal;
class SMScoder;
class SignalBars;
class frmVOpt;

// The main window: the open voting as five bars with their counts and total, the phone's
// battery and signal, the status bar, and the menus that reach every command.
//
// Controls that come in rows carry their index after an underscore in their objectName:
// lblPoint(2) is "lblPoint_2", optMode(1) is "optMode_1", Label2(5) is "Label2_5".
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The start-up sequence. False when the program is to end at once: another copy runs
    // (after its message), or the window was closed while starting.
    bool Load();
    bool isClosing() const { return m_closing; }

    bool isPhoneConnected() const { return PhoneConnected; }
    // The counts of the open voting's run, by its rules.
    const RuleCounter& votes() const { return m_results.counter(); }
    // What the window, the board and the messages window draw from.
    VotingResults& results() { return m_results; }
    // A voting runs (between «Начать» and «Закончить»): its rules stay as they are.
    bool isVotingRunning() const { return m_results.isRunning(); }
    // True while a tick of Timer1 (a poll or the closing tick) runs.
    bool isPolling() const { return m_inTick; }

signals:
    // Every text the status bar shows, in order.
    void statusShown(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void Timer1_Timer();

private:
    void buildControls();
    void buildMenus();

    // Menu commands.
    void itmCreateVoting_Click();
    void itmOpenVoting_Click();
    void itmDelete_Click();
    void itmStart_Click();
    void itmConnect_Click();
    void mnuMSG_Click();
    void itmOptions_Click();
    void itmInfo_Click();
    // Shows the dialog, modeless; while one is open it is brought to the front instead.
    void showOnce(QPointer<QWidget>& dialog, const std::function<QWidget*()>& create);
    void optMode_Click(int index);

    void ConnectPhone();
    void ShowBatteryLevel(qint16 level);
    void ShowAntennaLevel(qint16 level);
    // Asks the phone for battery and signal and shows them; false when the window closed meanwhile.
    bool refreshIndicators();

    void CountMessage(const QString& text);
    // Counts one message taken in by the voting's rules; the bars follow the results.
    void CountMessage(const TakenMessage& message);
    // The rows, the total and the figures line from the results.
    void showCounts();
    void itmRules_Click();
    void itmExport_Click();
    void itmBoard_Click();
    void itmMessages_Click();
    // Rules can be edited and results exported only for an open voting; rules not while it runs.
    void enableVotingResultCommands();
    void ShowResults(int mode);
    // Percentages when optMode(2) is selected, values otherwise.
    int displayMode() const;

    void LoadVoting();
    // The names of List.ini for the choosing dialog; the chosen name or "".
    QString chooseVoting(const QString& fileText, const QString& caption,
                         const QString& yesCaption);

    // "Начать" while idle, "Закончить" while a voting runs.
    QString startCaption() const;
    void setStartCaption(const QString& caption);
    // One poll of both storages through the intake; the messages taken land in
    // ReceivedMessages.
    void ReadPhoneMessages();
    bool StoreReceivedMessage(const QString& record);
    // A phone dialogue runs: a connection attempt, a poll or the closing tick.
    bool phoneInUse() const { return m_connecting || m_inTick; }

    // Shows a progress text and lets the window repaint.
    void setStatus(const QString& text);
    // Shows a text without letting the window repaint.
    void showStatus(const QString& text);
    void fitVotingName();

    void QueryUnload();
    void Unload();

    QTimer* Timer1 = nullptr;
    QLabel* lblVotName = nullptr;
    std::array<QLabel*, PointCount> lblPoint{};
    std::array<QLabel*, PointCount> lblPointCount{};
    std::array<QLabel*, PointCount + 1> Label2{};
    std::array<QLabel*, PointCount> lblGraf{};
    QLabel* Label1 = nullptr;
    QLabel* lblAllMsg = nullptr;
    std::array<QRadioButton*, 3> optMode{}; // indices 1 and 2
    QLabel* stBar = nullptr;
    QLabel* lblBat = nullptr;
    BatteryGauge* bat = nullptr;
    SignalBars* Line3 = nullptr;

    QMenu* mnuMain = nullptr;
    QAction* itmCreateVoting = nullptr;
    QAction* itmOpenVoting = nullptr;
    QAction* itmDelete = nullptr;
    QAction* itmStart = nullptr;
    QMenu* mnuPhone = nullptr;
    QAction* itmConnect = nullptr;
    QAction* itmRules = nullptr;
    QAction* itmExport = nullptr;
    QAction* mnuMSG = nullptr;
    QMenu* mnuView = nullptr;
    QAction* itmMessages = nullptr;
    QAction* itmBoard = nullptr;
    // Messages, participants and messages not counted, below the total.
    QLabel* lblFigures = nullptr;
    QMenu* mnuProgramm = nullptr;
    QAction* itmOptions = nullptr;
    QAction* itmInfo = nullptr;

    std::unique_ptr<MobilePhone> m_phone;
    std::unique_ptr<SMScoder> m_coder;
    // The intake keeps its ledger across polls: a message whose deletion failed stays counted.
    std::unique_ptr<ReceivedJournal> m_journal;
    IntakeLedger m_ledger;
    std::unique_ptr<MobileIntakePhone> m_intakePhone;
    std::unique_ptr<MessageIntake> m_intake;
    QList<ReceivedMsg> ReceivedMessages;
    // PointAnswers and PointCounts of the loaded voting, the run's messages and figures.
    VotingResults m_results;
    qint64 m_afterEndShown = 0;
    // The point shown in each row (the row's tag), -1 for an empty row.
    std::array<int, PointCount> m_rowPoint;
    bool PhoneConnected = false;
    qint16 PollTicks = 0;
    QString SelectedVoting;
    // The loaded voting, as the journal names it; SelectedVoting also follows the dialogs.
    QString m_votingName;

    std::unique_ptr<frmVOpt> m_vopt;
    RunningCopy m_marker;
    QPointer<QWidget> m_options;
    QPointer<QWidget> m_about;
    QPointer<QWidget> m_board;
    QPointer<QWidget> m_messagesWindow;
    bool m_connecting = false;
    bool m_inTick = false;
    bool m_closing = false;
    // Ends the window's own pauses at once when it closes.
    Pause::Interrupt m_interrupt;
};
