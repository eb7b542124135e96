#pragma once

#include "gateway/GatewayRefusalThrottle.h"
#include "gateway/GatewayRequest.h"
#include "gateway/GatewaySettings.h"
#include "gateway/GatewaySockets.h"
#include "journal/JournalSink.h"
#include "journal/TakenMessage.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <thread>

class QTimer;
class GatewayTcpServer;
class GatewayHttpHead;

// The endpoint an SMS gateway (Kannel's sms-service) delivers incoming messages to: one message
// per HTTP request at /sms; and, at /dlr, the gateway's delivery reports on the replies sent
// through it (GatewayDeliveryReport), taken from the gateway's own address only. A message is
// answered 200 only once it is journalled and on disk, so the gateway sends again whatever was not
// confirmed; a message id seen before is journalled as a repeat and counted once. Journal writes go
// in groups on a thread of their own: one sync for every message that arrived while the previous
// group was being written.
//
// The HTTP is read here, strictly (GatewayHttpHead), one request at a time per connection, so
// that no client can hold a connection with a request that never ends, and no request whose
// framing is in doubt is taken. Connections are capped per address (the gateway's own address
// excepted) and in all, with room kept for the gateway; a new one that finds no room closes the
// oldest idle one.
//
// Lives on the thread that calls start() (its event loop serves the connections, all of them
// through GatewaySockets' one descriptor); the signals carry plain values, so the window can take
// them queued.
class GatewayIntake : public QObject {
    Q_OBJECT

public:
    // A request past this (headers and body) is cut off with 413.
    static constexpr qint64 MaxRequestBytes = 64 * 1024;
    // Connections held at once, of which the last TrustedReserve only for the gateway's own
    // address; any other address may hold MaxConnectionsPerPeer.
    static constexpr int MaxConnections = 4096;
    static constexpr int TrustedReserve = 1024;
    static constexpr int MaxConnectionsPerPeer = 64;
    // A request's head must be whole this long after its first byte, and its body soon after,
    // however slowly it trickles in.
    static constexpr int HeadDeadlineMs = 5 * 1000;
    static constexpr int RequestDeadlineMs = 15 * 1000;
    // A connection with nothing asked and nothing pending is closed after this.
    static constexpr int IdleTimeoutMs = 120 * 1000;
    // A client's answers waiting to be sent past this: its requests wait until it reads them.
    static constexpr qint64 MaxAnswerBacklogBytes = 64 * 1024;
    // After a refusal, what the client still sends is read and dropped this long, so that the
    // answer reaches it before the connection closes.
    static constexpr int LingerMs = 2 * 1000;
    static constexpr int MaxGroupSize = 4096;

    GatewayIntake(const GatewaySettings& settings, JournalSink& journal, QObject* parent = nullptr);
    ~GatewayIntake() override;

    // Journalled with every message from now on.
    void setVotingName(const QString& votingName);
    // The gateway ids already journalled in the voting's current run: sent again, they are
    // repeats.
    void setIdentitiesOnRecord(const QSet<QString>& identities);

    // Listens at the settings' address and port; false, with errorString(), when the secret is
    // empty or the port cannot be had.
    bool start();
    void stop();
    bool isListening() const;
    quint16 port() const; // the port listened on (the settings' one, or the system's for 0)
    QString errorString() const { return m_error; }

signals:
    // A group of messages now on disk, in the order journalled: count the ones whose content
    // is Text and that are not repeats.
    void messagesJournalled(const QList<TakenMessage>& messages);
    // A request or connection refused or closed without a journal line (wrong secret, a
    // malformed head, too slow, no room): the line to log, at most one per peer and reason a
    // second. Never holds the secret.
    void requestRefused(const QString& line);
    // The journal could not be written; the gateway was answered 503 and sends again.
    void journalFailed(const QString& error);
    // The gateway reported on a reply sent with reference: type is one of GatewayReport::Type.
    void deliveryReported(const QString& replyId, int type, const QString& reference);

private:
    friend class GatewayTcpServer;

    struct Job {
        quint64 ticket;
        TakenMessage message;
    };
    using Id = GatewaySockets::Id;

    struct Pending {
        Id connection = 0;
        bool close = false;
        GatewayVerdict::Kind kind = GatewayVerdict::Kind::Message;
        QString reason;
    };
    struct Connection {
        QString peer;
        bool trusted = false;
        QByteArray buffer;          // what came of the request being read
        qint64 requestStartMs = -1; // its first byte; -1 while none came
        qint64 lastActivityMs = 0;
        bool busy = false;      // a request handed on, its answer not written yet
        bool continued = false; // "100 Continue" sent for the request being read
        bool closing = false;   // answered for the last time; what comes is dropped
        qint64 closingSinceMs = 0;
        bool closeWhenAnswered = false;
        bool ended = false; // the client sends no more: closed once what it sent is answered
    };

    void onNewConnection(qintptr descriptor);
    bool makeRoom(const QString& peer, bool trusted);
    void evict(Id id, const QString& why);
    void onReadyRead(Id id);
    void onDrained(Id id);
    void readRequests(Id id, Connection& connection);
    void handle(const GatewayHttpHead& head, QByteArray body, Id id);
    void handleReport(const GatewayHttpHead& head, Id id);
    void tick();
    void respond(Id id, int status, const QByteArray& body, bool close);
    void refuse(Id id, int status, const QString& reason, bool close);
    void log(const QString& peer, const QString& reason, const QString& line);
    void drop(Id id);
    void groupWritten(const QList<quint64>& tickets, const QList<TakenMessage>& messages, bool ok,
                      const QString& error);

    void writerLoop();
    void stopWriter();

    const GatewaySettings m_settings;
    const QByteArray m_secret;
    QHostAddress m_trustedPeer;
    JournalSink& m_journal;
    QString m_error;
    QString m_votingName;
    GatewayTcpServer* m_tcp = nullptr;
    GatewaySockets* m_sockets = nullptr;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_clock;
    QHash<Id, Connection> m_connections;
    QHash<QString, int> m_perPeer;
    int m_untrusted = 0;
    QHash<quint64, Pending> m_pending;
    quint64 m_nextTicket = 1;
    Id m_readingNow = 0; // the connection whose requests are being read
    GatewayRefusalThrottle m_throttle;

    // Shared with the writer thread, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    QSet<QString> m_seen; // ids journalled as messages; only the writer adds to it
    bool m_stopping = false;
    std::thread m_writer;
};
