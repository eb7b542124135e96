#pragma once

#include "app/RunningCopy.h"
#include "session/VotingSession.h"

#include <functional>
#include <memory>
#include <QMainWindow>
#include <QPointer>

class BroadcastControl;
class MainWindowPanel;
class NoticeBar;
class QAction;
class QMenu;
class frmVOpt;

// The main window: the open voting as five bars with their counts and total, the first phone's
// battery and signal, the status bar, and the menus that reach every command. The voting's life
// (the phones, the gateway, the journal and the counts) is the VotingSession's; the window asks
// it to act, shows what it says, and asks the operator where a command needs an answer.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The start-up sequence; the connection attempt then runs on the phone's thread. False when
    // the program is to end at once: another copy runs (after its message).
    bool Load();
    bool isClosing() const { return m_session.isStopping(); }

    VotingSession& session() { return m_session; }
    bool isPhoneConnected() const { return m_session.isPhoneConnected(); }
    // The counts of the open voting's run, by its rules.
    const RuleCounter& votes() const { return m_session.results().counter(); }
    // What the window, the board and the messages window draw from.
    VotingResults& results() { return m_session.results(); }
    bool isPolling() const { return m_session.isPolling(); }
    bool isConnecting() const { return m_session.isConnecting(); }
    bool isVotingRunning() const { return m_session.isRunning(); }
    // Journals from this size on are read on a thread of their own when a voting is opened.
    static constexpr qint64 BackgroundOpenBytes = 16 * 1024 * 1024;
    void setBackgroundOpenBytes(qint64 bytes) { m_backgroundOpenBytes = bytes; }
    // The phones and what each last reported; null before Load().
    const PhonePool* phones() const { return m_session.phones(); }
    // The gateway endpoint, while it listens; nullptr otherwise.
    const GatewayService* gateway() const { return m_session.gateway(); }

signals:
    // Every text the status bar shows, in order.
    void statusShown(const QString& text);
    // A connection attempt ended (connected or not).
    void connectionChecked(bool connected);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void wireSession();
    void wireNotice();
    void showNotice(bool shown);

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
    void itmRules_Click();
    void itmExport_Click();
    void itmBoard_Click();
    void itmMessages_Click();
    void itmPhones_Click();
    // «Проверить» of an open settings dialog follows whether a voting runs.
    void updateOptionsProbe();
    // Shows the dialog, modeless; while one is open it is brought to the front instead.
    void showOnce(QPointer<QWidget>& dialog, const std::function<QWidget*()>& create);
    void displayMode_Click(int index);

    void ConnectPhone();
    void showPhoneState();
    void showConnectionFailure(int number, const QString& reason);
    void showCounts();
    // Rules can be edited and results exported only for an open voting; rules not while it runs.
    void enableVotingResultCommands();
    // Create, open and delete wait while a poll runs.
    void enableVotingCommands(bool enabled);
    // "Начать" while idle, "Закончить" while a voting runs.
    void setStartCaption(const QString& caption);
    int displayMode() const;

    void LoadVoting();
    // The rest of opening, once the journal is read (at once, or on its own thread).
    void votingOpened(bool read);
    // The deleted open voting leaves the screen: the window looks as it did at start.
    void closeVoting();

    void showStatus(const QString& text);

    void QueryUnload();
    void Unload();

    MainWindowPanel* m_panel = nullptr;
    // Why the phone of the start-up is not there, and what can be done.
    NoticeBar* m_notice = nullptr;
    BroadcastControl* m_broadcast = nullptr; // the results pages and Вид → Эфир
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
    QMenu* programMenu = nullptr;
    QAction* itmOptions = nullptr;
    QAction* itmInfo = nullptr;

    VotingSession m_session;
    QString SelectedVoting;

    std::unique_ptr<frmVOpt> m_vopt;
    RunningCopy m_marker;
    QPointer<QWidget> m_options;
    QPointer<QWidget> m_about;
    QPointer<QWidget> m_board;
    QPointer<QWidget> m_messagesWindow;
    QPointer<QWidget> m_phoneList;
    // The connection attempt of the start-up runs; its failure stays in the notice bar.
    bool m_startupAttempt = true;
    // The first failed write of the exchange log was said in a box.
    bool m_logFailureShown = false;
    qint64 m_backgroundOpenBytes = BackgroundOpenBytes;
};
