#pragma once

#include "files/CoderSettings.h"
#include "intake/IntakeLedger.h"
#include "intake/ReplySms.h"
#include "phone/Pause.h"
#include "phone/PhoneSettings.h"

#include <atomic>
#include <memory>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class DeviceWatch;
class MessageIntake;
class MobileIntakePhone;
class MobilePhone;
class PhoneSender;
class QSocketNotifier;
class QTimer;
class ReceivedJournal;
class SMScoder;
struct PollResult;

// Drives one phone from a thread of its own: it owns the port, the command exchange, the poll
// and the journal writes for what it takes in. Its waits block this thread, never the window's.
// Commands come in as queued calls of its slots, events go out as signals with plain values;
// interrupt() is the one call made directly, from any thread.
class PhoneWorker : public QObject {
    Q_OBJECT
public:
    enum class State { NotConnected, Connecting, Connected, Polling, Closing };
    Q_ENUM(State)
    // What started a poll: the five-second pace, the phone announcing a new message, or the
    // phone coming back after it had gone away.
    enum class PollCause { Pace, Announcement, Reconnection };
    Q_ENUM(PollCause)

    // From the end of one poll to the start of the next while a voting runs.
    static constexpr int PollIntervalMs = 5000;
    // After the end of a voting, the port closes at the next tick of the classic one-second
    // timer: at most this long afterwards.
    static constexpr int ClosingDelayMs = 1000;
    // How long the outcome of the connection check stays up before the next step.
    static constexpr int CheckShownMs = 200;
    // A phone that missed this many polls in a row is taken for gone and connected again.
    static constexpr int SilentPollsBeforeReconnect = 2;
    // The waits before each new connection attempt of a phone that went away; the last one
    // repeats.
    static constexpr int ReconnectDelaysS[] = {1, 2, 5, 10, 30};
    // How long the port rests between two reads that found no whole announcement.
    static constexpr int UnsolicitedRestMs = 50;
    // While the device is missing, how often it is looked for besides the device watch: well
    // within the second and a half a returning phone may wait for its first command.
    static constexpr int DeviceCheckMs = 1000;

    // The journal of the program folder.
    explicit PhoneWorker(QObject* parent = nullptr);
    ~PhoneWorker() override;

    // Ends the running command or pause at once and sends nothing more: the window is closing.
    // Thread-safe.
    void interrupt();
    // The phone's number as its messages' origin in the journal; before the worker's thread runs.
    void setOrigin(const QString& origin);
    State state() const { return m_state; }
    bool isVotingRunning() const { return m_votingRunning; }

public slots:
    // Opens the port, checks that the phone answers, reads its battery, signal and model.
    void connectPhone(const PhoneSettings& phone, const CoderSettings& coder);
    // Polls the phone every PollIntervalMs; what it takes in is journalled under votingName. A
    // phone that is not connected is connected again by itself, as one that goes away.
    void startVoting(const QString& votingName);
    // The poll that runs finishes; then the port closes.
    void endVoting();
    // Closes the port at once (the window is closing).
    void closePhone();
    // This phone sends replies, with the validity period octet given; before the first
    // connection, so that a send prompt it may still hold is ended first.
    void enableSending(int validity);
    // One message to send between polls, once it is on record; the first queued goes first.
    void sendMessage(const ReplySms& sms);

signals:
    void stateChanged(PhoneWorker::State state);
    void pollStarted(PhoneWorker::PollCause cause);
    // Every progress text, in order.
    void statusShown(const QString& text);
    void batteryShown(int level);
    void signalShown(int level);
    void modelShown(const QString& model);
    // A connection attempt ended.
    void connectionChecked(bool connected);
    // A connection attempt failed: the device and why, in Russian (comes before
    // connectionChecked).
    void connectionFailed(const QString& reason);
    // The port opened but could not be set up: "text Error: code".
    void portSetupFailed(const QString& message);
    // The exchange log could not be written: the system's own description.
    void logWriteFailed(const QString& reason);
    // A message is in the journal (the poll goes on).
    void messageJournalled();
    // A poll ended; texts: the decoded messages it took in and journalled, to count in order;
    // journalled: every message it journalled, counted or not.
    void pollDone(const QStringList& texts, int journalled);
    // The last thing that went wrong, for the list of phones; "" once the phone answers again.
    void failureChanged(const QString& failure);
    // A message memory's fill crossed a level: the notice (also on the status line), "" when
    // it is no longer nearly full; full: new messages are refused by the network meanwhile.
    void storageChanged(const QString& memory, int used, int total, bool full, const QString& text);
    // The phone was found again under another device name (by its IMEI or by-id name).
    void deviceChanged(const QString& device);
    // A message handed to sendMessage ended: result is a PhoneSender::Step::Result (Sent,
    // Failed, Unknown, NotJournalled); detail: the message references, or why.
    void sendEnded(const QString& replyId, int result, const QString& detail);

private:
    void setState(State state);
    void poll();
    void pollFor(PollCause cause);
    void closeAfterVoting();
    bool refreshIndicators();
    // Opens the port and checks the phone; true when it answers. Shows no status.
    bool openAndCheck(bool& opened);
    // The phone answered: its model, the watch for announcements, the connected state. False
    // when interrupted on the way.
    bool finishConnecting();
    // Closes the port and tries again: after the next of ReconnectDelaysS, or, while the
    // device is missing, as soon as it is back. why: what happened, "" for a silent phone.
    void scheduleReconnect(const QString& why = {});
    void reconnect();
    void failConnection(const QString& reason);
    QString restartedText() const;
    // The PIN, the identity and the set-up of a phone that answered; "" or why it cannot go on.
    QString prepare();
    QString enterPin();
    // PDU mode, the memories to read and the one new messages go to, the new-message notices.
    void setUp();
    // The phone's device under another name: its by-id link, or a new device with its IMEI.
    bool findElsewhere();
    void deviceAppeared(const QString& path);
    void deviceVanished(const QString& path);
    // A poll or an announced read ended: storage fills, refusals, the line, the rest.
    void afterReading(const PollResult& result);
    void reportPoll(const PollResult& result);
    void readAnnounced();
    QList<int> memoryOrder() const;
    // A memory's fill as a selection gave it: a notice when it crosses a level.
    void noteFill(int storage, int used, int total);
    void handleUnsolicited();
    void setFailure(const QString& failure);
    void closePort();
    // In the fast exchange, asks the phone to announce new messages and watches the port
    // between commands for the announcements.
    void watchForNewMessages();
    void readBetweenCommands();

    // One part of the queued messages, when no poll is due: a poll waits at most for one.
    void sendBetweenPolls();
    void scheduleSend();
    void abandonSending();

    void status(const QString& text, int pauseMs = 0);
    void writeLog(bool sent, const QString& text);

    MobilePhone* m_phone;
    std::unique_ptr<SMScoder> m_coder;
    std::unique_ptr<ReceivedJournal> m_journal;
    IntakeLedger m_ledger;
    std::unique_ptr<MobileIntakePhone> m_intakePhone;
    std::unique_ptr<MessageIntake> m_intake;
    QTimer* m_pollTimer;
    QTimer* m_closingTimer;
    QTimer* m_reconnectTimer;
    QTimer* m_announceTimer;
    QTimer* m_sendTimer;
    std::unique_ptr<PhoneSender> m_sender;
    QSocketNotifier* m_newMessages = nullptr;
    DeviceWatch* m_watch = nullptr;
    PhoneSettings m_settings;
    // The device in use: the setting's, or the name the phone came back under.
    QString m_device;
    QString m_imei;
    QString m_byId;
    QStringList m_candidates;
    QList<int> m_readStorages{1, 2};
    int m_landing = 0;
    struct Fill {
        int used = -1;
        int total = -1;
        int level = 0;
    };
    QHash<int, Fill> m_fills;
    QList<QPair<int, int>> m_announced;
    bool m_setupNeeded = false;
    bool m_keepConnected = false;
    QString m_refusedPin;
    QString m_votingName;
    QString m_failure;
    int m_silentPolls = 0;
    int m_reconnectStep = 0;
    PollCause m_nextPollCause = PollCause::Pace;
    std::atomic<State> m_state{State::NotConnected};
    std::atomic<bool> m_votingRunning{false};
    std::atomic<bool> m_interrupted{false};
    Pause::Interrupt m_pause;
};
