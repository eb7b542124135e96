#pragma once

#include "gateway/GatewayRequest.h"
#include "gateway/GatewaySettings.h"
#include "journal/JournalSink.h"
#include "journal/TakenMessage.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <thread>

class QTcpSocket;
class QTimer;
class GatewayHttpServer;
class GatewayTcpServer;

// The endpoint an SMS gateway (Kannel's sms-service) delivers incoming messages to: one message
// per HTTP request at /sms. A message is answered 200 only once it is journalled and on disk,
// so the gateway sends again whatever was not confirmed; a message id seen before is journalled
// as a repeat and counted once. Journal writes go in groups on a thread of their own: one sync
// for every message that arrived while the previous group was being written.
//
// Lives on the thread that calls start() (its event loop serves the connections); the signals
// carry plain values, so the window can take them queued.
class GatewayIntake : public QObject {
    Q_OBJECT

public:
    // A request past this (headers and body) is cut off with 413.
    static constexpr qint64 MaxRequestBytes = 64 * 1024;
    // Kannel opens up to 512; more than this are closed at once.
    static constexpr int MaxConnections = 1024;
    // A connection with nothing asked and nothing pending is closed after this.
    static constexpr int IdleTimeoutMs = 120 * 1000;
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
    // A request refused without a journal line (wrong secret, oversized, wrong path): the
    // line to log. Never holds the secret.
    void requestRefused(const QString& line);
    // The journal could not be written; the gateway was answered 503 and sends again.
    void journalFailed(const QString& error);

private:
    friend class GatewayHttpServer;
    friend class GatewayTcpServer;

    struct Job {
        quint64 ticket;
        TakenMessage message;
    };
    struct Pending {
        QPointer<QTcpSocket> socket;
        bool close = false;
        GatewayVerdict::Kind kind = GatewayVerdict::Kind::Message;
        QString reason;
    };
    struct Connection {
        qint64 unansweredBytes = 0;
        qint64 lastActivityMs = 0;
        int pending = 0;
        bool refused = false;
    };

    void handle(const GatewayHttpRequest& request, QTcpSocket* socket, bool close);
    void onReadyRead(QTcpSocket* socket);
    void onNewSocket(QTcpSocket* socket);
    void closeIdleConnections();
    void respond(QTcpSocket* socket, int status, const QByteArray& body, bool close);
    void refuse(QTcpSocket* socket, int status, const QString& reason, bool close);
    void groupWritten(const QList<quint64>& tickets, const QList<TakenMessage>& messages, bool ok,
                      const QString& error);

    void writerLoop();
    void stopWriter();

    const GatewaySettings m_settings;
    JournalSink& m_journal;
    QString m_error;
    QString m_votingName;
    GatewayHttpServer* m_http = nullptr;
    GatewayTcpServer* m_tcp = nullptr;
    QTimer* m_idleTimer = nullptr;
    QElapsedTimer m_clock;
    QHash<QTcpSocket*, Connection> m_connections;
    QHash<quint64, Pending> m_pending;
    quint64 m_nextTicket = 1;

    // Shared with the writer thread, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    QSet<QString> m_seen; // ids journalled as messages; only the writer adds to it
    bool m_stopping = false;
    std::thread m_writer;
};
