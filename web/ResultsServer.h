#pragma once

#include "web/WebPages.h"
#include "web/WebSettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;
class ResultsHttpServer;
class ResultsTcpServer;

// The results pages, the API and the event stream, served from the latest results object only:
// it never sees the voting. Lives on the thread that calls start() (its event loop serves the
// connections); setResults() comes queued from the window's thread.
//
// Read-only: GET and HEAD, nothing else. A request carries the token when one is set; one
// over MaxRequestBytes is cut off; a request that takes longer than the settings' deadline to
// arrive, or a connection idle for their idle time, is closed, and no more connections than
// they allow are kept; an event stream whose viewer does
// not read is dropped once MaxStreamBacklogBytes wait for it. None of them holds up the rest.
class ResultsServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxRequestBytes = 8 * 1024;
    static constexpr qint64 MaxStreamBacklogBytes = 256 * 1024;
    // The events go out at most this often, the latest object each time.
    static constexpr int MinEventIntervalMs = 100;
    // A comment line on quiet streams, so that a viewer gone away without a word is noticed.
    static constexpr int HeartbeatMs = 15 * 1000;

    explicit ResultsServer(const WebSettings& settings, QObject* parent = nullptr);
    ~ResultsServer() override;

    // False, with errorString(), when the address is not loopback and no token is set, the
    // address is not one, or the port cannot be had.
    bool start();
    void stop();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const { return m_error; }
    int streamCount() const;

    // The object of /api/results and the events, as the window's side built it.
    void setResults(const QByteArray& json);

signals:
    // A request refused, as a line to log: status, peer, method and path (never the query,
    // which may carry the token, nor any header).
    void requestRefused(const QString& line);

private:
    friend class ResultsHttpServer;
    friend class ResultsTcpServer;

    struct Connection {
        qint64 lastActivityMs = 0;
        qint64 requestStartedMs = -1; // bytes of a request not answered yet since then
        qint64 unansweredBytes = 0;
        bool headerEnded = false;
        qint64 headerBytes = 0; // the header's length, once it has ended
        QByteArray headTail;    // the last bytes seen, to find the header's end across reads
        bool stream = false;
        bool refused = false;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray authorization;
        bool head = false;
        bool close = false;
    };

    void onNewSocket(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    void handle(const Request& request, QTcpSocket* socket);
    bool authorized(const Request& request) const;
    void openStream(const Request& request, QTcpSocket* socket);
    void pushEvents();
    void checkDeadlines();
    void respond(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                 const Request& request, const QByteArray& extraHeaders = QByteArray());
    void refuse(QTcpSocket* socket, int status, const Request& request, const QString& reason);
    void drop(QTcpSocket* socket);

    const WebSettings m_settings;
    QByteArray m_tokenDigest; // empty when no token is set
    WebPages m_pages;
    QString m_error;
    QPointer<QTcpServer> m_tcp;
    ResultsHttpServer* m_http = nullptr;
    QTimer* m_deadlineTimer = nullptr;
    QTimer* m_eventTimer = nullptr;
    QTimer* m_heartbeatTimer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_lastPushMs = -MinEventIntervalMs;
    QHash<QTcpSocket*, Connection> m_connections;
    QByteArray m_json;
    QByteArray m_pushed;
    int m_refusedOverCap = 0;
};
