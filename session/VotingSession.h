#pragma once

#include "files/CoderSettings.h"
#include "gateway/GatewaySettings.h"
#include "intake/PhonePool.h"
#include "journal/ReceivedJournal.h"
#include "phone/PhoneSettings.h"
#include "replies/ReplySettings.h"
#include "session/SignedRecord.h"
#include "voting/ReplyTemplates.h"
#include "voting/VotingResults.h"
#include "voting/VotingTally.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class GatewayService;
class StoreLink;
struct StoreSettings;
class KannelSender;
class ReplyDispatcher;
class SendFolder;

// The life of a voting, apart from any window: which voting is open, its start, end and reset,
// the run's counts and figures as the journal has them, the phones and the gateway that feed it
// and what it has to say on the status line. The main window, `--export` and the results pages
// use it; the window shows what it says and asks it to act. The caller reads the settings and
// hands them in.
class VotingSession : public QObject {
    Q_OBJECT
public:
    // The journal at journalPath; the program folder's when empty.
    explicit VotingSession(const QString& journalPath = QString(), QObject* parent = nullptr);
    ~VotingSession() override;

    QString journalPath() const { return m_journal.path(); }

    // The signed record.

    struct RecordSettings {
        SignedRecord::Settings record;
        // KEYNAME.vkey, the verifier key that the auditor's package carries.
        QString verifierKeyPath;
    };
    // Builds the journal's tree off this thread and signs checkpoints with key from then on;
    // without a key nothing is signed.
    void startRecord(const RecordSettings& settings, std::optional<SigningKey> key);
    const SignedRecord& record() const { return m_record; }

    // Phones.

    // A worker thread for each phone; nothing before it.
    void createPhones(const QList<PhoneSettings>& phones);
    // A connection attempt for every phone, unless a phone dialogue runs or the session stops.
    void connectPhones(const QList<PhoneSettings>& phones, const CoderSettings& coder);
    // The phones and what each last reported; null before createPhones().
    PhonePool* phones() const { return m_phones; }
    bool isPhoneConnected() const { return m_phoneConnected; }
    // True while a poll or the closing of a port runs on some phone.
    bool isPolling() const { return m_phones && m_phones->anyPolling(); }
    // True from the moment a connection is asked for until the attempt ends.
    bool isConnecting() const { return m_phones && m_phones->anyConnecting(); }
    // A phone dialogue runs: a connection attempt, a poll or the closing of the port.
    bool phoneInUse() const { return isConnecting() || isPolling(); }

    // The voting.

    // Opens the voting of List.ini at listFile: its answers and rules, and its current run as
    // the journal has it. False, with errorString(), when the journal cannot be read (the
    // voting is open all the same, with nothing counted from it).
    bool open(const QString& name, const QString& listFile, int toleranceSeconds);
    // The same with the journal read on a thread of its own, for a journal too large to read
    // while the window waits: openProgress() tells how far it got, opened() when the voting is
    // open (false: the journal could not be read; errorString() says why). Nothing else of the
    // voting may be asked meanwhile: isOpening() is true.
    void openInBackground(const QString& name, const QString& listFile, int toleranceSeconds);
    bool isOpening() const { return m_opening.valid(); }
    // The voting just opened takes messages again: a run the journal leaves open (the program
    // ended without «Закончить») ends now, in the journal too, so that every later reading
    // judges the times as this one does; the gateway listens for it when the settings enable it.
    // With replies: answers voters by the voting's templates (none: by nobody).
    void takeMessages(const GatewaySettings& gateway,
                      const std::optional<ReplySettings>& replies = std::nullopt);
    // The voting leaves: nothing is open, the gateway is no longer answered.
    void close();

    // Before the phones first connect, for the voting the program ended in while it ran: when it
    // answers voters, each phone ends a send prompt it may still hold (the program stopped after
    // AT+CMGS) before its set-up, rather than take the set-up for the message.
    void resumeSending(const QString& votingName, const QString& listFile,
                       const ReplySettings& replies);
    // Replies to voters, for the votings whose templates ask for them; from the next
    // takeMessages() on.
    void setReplySettings(const ReplySettings& settings) { m_replySettings = settings; }
    // The replies of the open voting; null while it answers nobody.
    const ReplyDispatcher* replies() const { return m_replies.get(); }
    bool hasVoting() const { return m_results.hasVoting(); }
    const QString& votingName() const { return m_votingName; }
    bool isRunning() const { return m_running; }

    // A journal of which no line is ours (another program's file, binary data): nothing is
    // appended to it while the voting is open, and the voting cannot start.
    bool isJournalUnreadable() const;
    // Lines of the journal that are no record of ours and were not cut by a crash, and the
    // line number of the first of them.
    qint64 unreadableLines() const { return m_tally ? m_tally->unreadableLines() : 0; }
    qint64 firstUnreadableLine() const { return m_tally ? m_tally->firstUnreadableLine() : 0; }
    // The journal is renamed with the time (Received-YYYYMMDD-HHMMSS.txt beside it) and the
    // open voting counts from a new one; the new name, or nothing with errorString().
    std::optional<QString> setJournalAside(const QDateTime& at);

    enum class StartRefusal { None, Connecting, NoSource, JournalUnreadable, Opening };
    // «Начать»: the start mark, then the phones poll for the voting. Refused while a connection
    // attempt runs (whether a phone is there is not known yet), when neither a phone nor the
    // gateway can feed it, and on a journal that is not ours.
    StartRefusal start(int toleranceSeconds);
    // «Закончить».
    void end();
    // A new run: counts start again from 0, every message taken stays in the journal. False,
    // with errorString(), when the mark could not be written; nothing changes then.
    bool reset(const QDateTime& at);
    // Messages typed in: journalled as typed in, counted as they are. False, after saying so
    // on the status line, when the journal could not be written.
    bool takeTyped(const QString& text, qint16 count, const QDateTime& at);
    void setRules(const VotingRules& rules);

    // A checkpoint of the whole journal first, then the results CSV, the messages CSV and the
    // board's picture (boardPng, empty when it could not be drawn) into folder, which is created
    // when missing, and the auditor's package NAME-audit beside them when the record is signed;
    // the reason when something could not be written.
    std::optional<QString> exportResults(const QString& folder,
                                         const std::function<QByteArray()>& boardPng);

    // The program ends: a phone dialogue in progress ends at once, the gateway stops (what it
    // was not answered for it sends again).
    void stop();
    bool isStopping() const { return m_stopping; }

    // The open voting's answers, rules, the run's messages with what became of each, and the
    // figures; what the window, the board and the messages window draw from.
    VotingResults& results() { return m_results; }
    const VotingResults& results() const { return m_results; }
    // A node of a shared voting from now on ([Store] with a Url): the journal is shipped to the
    // database, and the results of a voting opened from then on are those of the shared voting,
    // counted over every node's lines there; how the shipping stands comes by storeStatusShown.
    // Nothing without a Url.
    // Without shipping the copy only counts (an export beside the running window).
    void setStore(const StoreSettings& settings, bool ship = true);
    const StoreLink* store() const { return m_store.get(); }

    // The gateway endpoint, while it listens; nullptr otherwise.
    const GatewayService* gateway() const;
    QString errorString() const { return m_error; }

signals:
    // A text for the status line.
    void statusShown(const QString& text);
    // What the shared store's part of the status line says (empty: all shipped), and whether
    // it is a warning to show in red.
    void storeStatusShown(const QString& text, bool warning);
    // Whether a phone is connected, or a phone dialogue runs, may have changed.
    void phonesChanged();
    // Every connection attempt has ended; whether some phone is connected.
    void connectionChecked(bool connected);
    // The gateway's endpoint could not start: why.
    void gatewayFailed(const QString& why);
    // A voting opened in the background: bytes of the journal read of total, then the end.
    void openProgress(qint64 bytes, qint64 total);
    void opened(bool read);
    // A reply was put on record or its state changed.
    void repliesChanged();

private:
    void startGateway(const GatewaySettings& settings);
    // Replies on when the open voting has a template; off otherwise.
    void startReplies();
    // The start or the end of the run into the journal, then counts by it.
    void markRun(JournalRecord::Type mark);
    // What arrived in the journal since the last count, while messages keep coming.
    void countArrived();
    void sayAfterEnd();
    void journalGrew();
    void finishOpening();
    struct Opening {
        std::unique_ptr<VotingTally> tally;
        std::unique_ptr<VotingResults> results;
        bool read = false;
        QString error;
    };
    void checkpointAt(const JournalRecord& mark);
    // With [Store] the results are the shared voting's, counted from the database; the journal's
    // own tally then counts for itself alone.
    void countShared();
    void shipVerifierKey();
    // What both ways of opening a voting do first: the voting named, the store told.
    void beginOpening(const QString& name, const QString& listFile, int toleranceSeconds);

    ReceivedJournal m_journal; // for what the session itself records: typed-in messages, marks
    SignedRecord m_record;
    QString m_verifierKeyPath;
    VotingResults m_results;
    std::unique_ptr<VotingTally> m_tally;
    PhonePool* m_phones = nullptr;
    // The SMS gateway's endpoint, when [Gateway] enables it, while a voting is open.
    std::unique_ptr<GatewayService> m_gateway;
    std::unique_ptr<StoreLink> m_store;
    std::unique_ptr<ReplyDispatcher> m_replies;
    // Replies to the gateway's messages go back through its sendsms, when [Gateway] SendUrl is set.
    std::unique_ptr<KannelSender> m_kannel;
    std::unique_ptr<SendFolder> m_sendFolder;
    GatewaySettings m_gatewaySettings;
    ReplySettings m_replySettings;
    ReplyTemplates m_templates;
    QString m_votingName;
    QString m_listFile;
    int m_tolerance = 0;
    bool m_running = false;
    bool m_phoneConnected = false;
    bool m_stopping = false;
    qint64 m_afterEndShown = 0;
    QString m_error;
    std::future<Opening> m_opening;
    std::atomic<bool> m_cancelOpening = false;
};
