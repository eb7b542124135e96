/*
 * Serves voting results over HTTP, read-only: pages, the current JSON, and an event stream that
 * pushes new JSON to open viewers. A socket accepted under the connection cap is entered in
 * m_connections and watched by onReadyRead() before the HTTP parser takes its bytes; the parsed
 * request then goes to handle(), which checks the token, the method and the path in that order.
 * setResults() stores the JSON that both replies and streams send, and a timer spaces the pushes
 * out. Two more timers close slow or idle connections and write heartbeats to the streams.
 */
#include "web/ResultsServer.h"

#include <algorithm>
#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Deadlines are looked at this often, or at the shortest deadline when that is shorter.
constexpr int DeadlineCheckMs = 1000;
const QByteArray HeaderEnd = "\r\n\r\n";
const QByteArray JsonType = "application/json; charset=utf-8";
const QByteArray TextType = "text/plain; charset=utf-8";
const QByteArray HtmlType = "text/html; charset=utf-8";

QByteArray statusLine(int status) {
    switch (status) {
    case 200:
        return "200 OK";
    case 302:
        return "302 Found";
    case 401:
        return "401 Unauthorized";
    case 404:
        return "404 Not Found";
    case 405:
        return "405 Method Not Allowed";
    case 408:
        return "408 Request Timeout";
    case 413:
        return "413 Content Too Large";
    case 431:
        return "431 Request Header Fields Too Large";
    case 503:
        return "503 Service Unavailable";
    default:
        return QByteArray::number(status) + " Error";
    }
}

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

// SHA-256 gives 32 bytes for a token of any length, so sameDigest() gets equal sizes whatever was
// sent.
QByteArray digest(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// Both digests are of one length: the comparison takes as long whatever the token sent.
bool sameDigest(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Differences are gathered with OR instead of returning at the first one, so the time taken
    // does not tell how many leading bytes matched.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    }
    return difference == 0;
}

bool isLoopback(const QString& name) {
    const QString trimmed = name.trimmed();
    return trimmed.compare(u"localhost", Qt::CaseInsensitive) == 0 ||
           QHostAddress(trimmed).isLoopback();
}

QString peerOf(const QTcpSocket* socket) {
    return socket ? socket->peerAddress().toString() : QString();
}

} // namespace

// Hands every socket to the server before the HTTP parser reads from it, so that the limits see
// each byte first.
class ResultsTcpServer : public QTcpServer {
public:
    explicit ResultsTcpServer(ResultsServer* server) : m_server(server) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Open streams count too. With a cap of 2, a third socket finds size 2 and is aborted
        // without an entry or a reply; checkDeadlines() reports the number later.
        if (m_server->m_connections.size() >= m_server->m_settings.maxConnections) {
            ++m_server->m_refusedOverCap;
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Must come before addPendingConnection(), which lets the HTTP server take the socket and
        // connect its own reader: slots run in the order they were connected.
        m_server->onNewSocket(socket);
        addPendingConnection(socket);
    }

private:
    ResultsServer* m_server;
};

class ResultsHttpServer : public QAbstractHttpServer {
public:
    explicit ResultsHttpServer(ResultsServer* server)
        : QAbstractHttpServer(server), m_server(server) {}

protected:
    // Copies out of the parser's request what handle() needs. Path and query stay percent-encoded
    // and so plain ASCII: toLatin1() loses nothing, and paths are compared in encoded form.
    // Returning true tells Qt the request was dealt with, even when the answer is an error.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        ResultsServer::Request plain;
        plain.method = methodName(request.method());
        plain.head = request.method() == QHttpServerRequest::Method::Head;
        const QUrl url = request.url();
        plain.path = url.path(QUrl::FullyEncoded).toLatin1();
        plain.query = url.query(QUrl::FullyEncoded).toLatin1();
        plain.authorization = request.value("authorization");
        plain.close =
            request.value("connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
        m_server->handle(plain, socket);
        return true;
    }

    // Qt calls this for requests that handleRequest() declines, and it declines none.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    ResultsServer* m_server;
};

ResultsServer::ResultsServer(const WebSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings) {
    // An empty m_tokenDigest means that no token is asked for; authorized() relies on this.
    if (!settings.token.isEmpty()) {
        m_tokenDigest = digest(settings.token.toUtf8());
    }
    // Served until the first setResults(), so /api/results has a valid object from the start.
    m_json = R"({"voting":null,"state":"none"})";
    m_clock.start();
}

// Stops while the members still exist, because the destruction of a socket removes its entry from
// m_connections.
ResultsServer::~ResultsServer() {
    stop();
}

// On failure m_error is set and no server is kept, so the call can be repeated. When already
// listening it returns true and changes nothing.
bool ResultsServer::start() {
    m_error.clear();
    if (isListening()) {
        return true;
    }
    const QString name = m_settings.address.trimmed();
    // The wildcard address is not loopback either, so listening on all interfaces needs a token as
    // well.
    if (!isLoopback(name) && m_settings.token.isEmpty()) {
        m_error = QStringLiteral("Страницы результатов не запущены: адрес %1 доступен с других "
                                 "компьютеров, а Token в разделе [Web] файла Quorvel.ini не "
                                 "задан. Задайте Token или оставьте адрес 127.0.0.1.")
                      .arg(name);
        return false;
    }
    QHostAddress address;
    // setAddress() takes numeric addresses only, so "localhost" is translated here, to the IPv4
    // loopback.
    if (name.compare(u"localhost", Qt::CaseInsensitive) == 0) {
        address = QHostAddress::LocalHost;
    } else if (!address.setAddress(name)) {
        m_error = QStringLiteral("Страницы результатов не запущены: «%1» в Address раздела [Web] "
                                 "— не IP-адрес.")
                      .arg(name);
        return false;
    }
    auto* tcp = new ResultsTcpServer(this);
    if (!tcp->listen(address, m_settings.port)) {
        const QString why =
            tcp->serverError() == QAbstractSocket::AddressInUseError
                ? QStringLiteral("порт %1 занят другой программой").arg(m_settings.port)
                : QStringLiteral("порт %1: %2").arg(m_settings.port).arg(tcp->errorString());
        m_error = QStringLiteral("Страницы результатов не запущены: адрес %1, %2. Измените Port "
                                 "в разделе [Web] файла Quorvel.ini.")
                      .arg(name, why);
        delete tcp;
        return false;
    }
    m_tcp = tcp;
    m_http = new ResultsHttpServer(this);
    m_http->bind(m_tcp);
    m_deadlineTimer = new QTimer(this);
    connect(m_deadlineTimer, &QTimer::timeout, this, &ResultsServer::checkDeadlines);
    // A quarter of the shorter deadline limits how late an overrun is noticed: a request deadline
    // of 2000 and an idle timeout of 60000 give min(1000, 500, 15000) = 500 ms. The lower bound of
    // 1 matters for deadlines under 4, which divide to 0, an interval that fires on every pass of
    // the event loop.
    m_deadlineTimer->start(std::max(1, std::min({DeadlineCheckMs, m_settings.requestDeadlineMs / 4,
                                                 m_settings.idleTimeoutMs / 4})));
    // Armed by setResults() for one delayed push; while it is active, a push is pending.
    m_eventTimer = new QTimer(this);
    m_eventTimer->setSingleShot(true);
    connect(m_eventTimer, &QTimer::timeout, this, &ResultsServer::pushEvents);
    m_heartbeatTimer = new QTimer(this);
    connect(m_heartbeatTimer, &QTimer::timeout, this, [this] {
        // A line that begins with a colon is a comment in the event-stream format: browsers ignore
        // it, yet the traffic keeps a quiet stream from looking idle on the way.
        for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
            if (it->stream) {
                it.key()->write(": \n\n");
            }
        }
    });
    m_heartbeatTimer->start(HeartbeatMs);
    return true;
}

// Harmless when nothing runs, since deleting null does nothing. m_json is kept, so a later start()
// serves the latest results.
void ResultsServer::stop() {
    delete m_deadlineTimer;
    m_deadlineTimer = nullptr;
    delete m_eventTimer;
    m_eventTimer = nullptr;
    delete m_heartbeatTimer;
    m_heartbeatTimer = nullptr;
    // The sockets are the TCP server's children and go with it; bind() made the HTTP server
    // its parent.
    m_connections.clear();
    delete m_http;
    m_http = nullptr;
    delete m_tcp.data();
    m_tcp = nullptr;
}

bool ResultsServer::isListening() const {
    return m_tcp && m_tcp->isListening();
}

// The port really bound, which differs from the setting when that is 0 and the system picks one; 0
// when not running.
quint16 ResultsServer::port() const {
    return m_tcp ? m_tcp->serverPort() : 0;
}

int ResultsServer::streamCount() const {
    int count = 0;
    for (const Connection& connection : m_connections) {
        count += connection.stream ? 1 : 0;
    }
    return count;
}

void ResultsServer::setResults(const QByteArray& json) {
    // Stored first, so plain requests get the new object at once even if the push to the streams
    // has to wait, or if no server runs yet.
    m_json = json;
    if (!m_eventTimer || m_eventTimer->isActive()) {
        return; // the pending push takes the latest object
    }
    // With a last push at 5000, an interval of 100 and the clock at 5030, the wait is 5000 + 100 -
    // 5030 = 70 ms. Results that arrive meanwhile only replace m_json, so viewers get the newest
    // and skip those between.
    const qint64 wait = m_lastPushMs + MinEventIntervalMs - m_clock.elapsed();
    if (wait <= 0) {
        pushEvents();
    } else {
        m_eventTimer->start(int(wait));
    }
}

void ResultsServer::pushEvents() {
    // Results that changed and changed back before the push send nothing.
    if (m_json == m_pushed) {
        return;
    }
    m_pushed = m_json;
    m_lastPushMs = m_clock.elapsed();
    // A line break ends the data field and a blank line ends the event, so the JSON has to be a
    // single line.
    const QByteArray event = "data: " + m_json + "\n\n";
    QList<QTcpSocket*> slow;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (!it->stream) {
            continue;
        }
        // A viewer that does not read lets bytes pile up in the socket's write buffer. It is
        // dropped after the loop, because drop() removes from m_connections and would upset the
        // iteration.
        if (it.key()->bytesToWrite() > MaxStreamBacklogBytes) {
            slow.append(it.key());
            continue;
        }
        it.key()->write(event);
    }
    for (QTcpSocket* socket : slow) {
        drop(socket);
    }
}

void ResultsServer::onNewSocket(QTcpSocket* socket) {
    Connection& connection = m_connections[socket];
    connection.lastActivityMs = m_clock.elapsed();
    // Connected before the HTTP parser's own reader, so it sees the bytes before they are
    // parsed.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // The socket is already being destroyed here, so the pointer serves only as a key.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
}

void ResultsServer::onReadyRead(QTcpSocket* socket) {
    auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        return;
    }
    const qint64 now = m_clock.elapsed();
    it->lastActivityMs = now;
    if (it->stream || it->refused) {
        // Nothing more is read from a stream; what its viewer sends goes nowhere.
        socket->skip(socket->bytesAvailable());
        return;
    }
    // Set by the first byte of a request and not moved by later ones, so sending byte by byte does
    // not stretch the deadline. handle() puts it back to -1.
    if (it->requestStartedMs < 0) {
        it->requestStartedMs = now;
    }
    // peek() leaves the bytes in the socket for the parser.
    const QByteArray fresh = socket->peek(socket->bytesAvailable());
    if (!it->headerEnded) {
        const QByteArray seen = it->headTail + fresh;
        const qsizetype end = seen.indexOf(HeaderEnd);
        if (end >= 0) {
            it->headerEnded = true;
            // The last 3 bytes of the previous read are put in front, so an end mark split between
            // reads is found. After 100 bytes ending in "x\r\n", a read of "\r\n" finds it at 1:
            // 100 - 3 + 1 + 4 = 102 header bytes.
            it->headerBytes = it->unansweredBytes - it->headTail.size() + end + HeaderEnd.size();
        }
        it->headTail = seen.right(HeaderEnd.size() - 1);
    }
    it->unansweredBytes += fresh.size();
    if (it->unansweredBytes > MaxRequestBytes) {
        it->refused = true;
        // Nothing more of this connection reaches the parser.
        disconnect(socket, &QTcpSocket::readyRead, m_http, nullptr);
        Request request;
        request.close = true;
        // A header that ended within the limit means the body is too large, hence 413; a header
        // that is too long or still unfinished gives 431.
        const bool headerFits = it->headerEnded && it->headerBytes <= MaxRequestBytes;
        refuse(socket, headerFits ? 413 : 431, request,
               QStringLiteral("request over %1 bytes").arg(MaxRequestBytes));
    }
}

bool ResultsServer::authorized(const Request& request) const {
    // start() allows this only for a loopback address.
    if (m_tokenDigest.isEmpty()) {
        return true;
    }
    const QByteArray bearer = "Bearer ";
    if (request.authorization.startsWith(bearer) &&
        sameDigest(digest(request.authorization.mid(bearer.size()).trimmed()), m_tokenDigest)) {
        return true;
    }
    // A browser's EventSource cannot set an Authorization header, so the token is also taken from
    // the query. It is decoded before hashing: "a%2Fb" is compared as "a/b".
    const QUrlQuery query(QString::fromLatin1(request.query));
    return query.hasQueryItem(QStringLiteral("token")) &&
           sameDigest(
               digest(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8()),
               m_tokenDigest);
}

void ResultsServer::handle(const Request& request, QTcpSocket* socket) {
    auto connection = m_connections.find(socket);
    if (connection != m_connections.end()) {
        if (connection->refused || connection->stream) {
            return;
        }
        // The request has arrived whole, so the next one on a kept-alive connection starts with
        // its own deadline and byte limit.
        connection->requestStartedMs = -1;
        connection->unansweredBytes = 0;
        connection->headerEnded = false;
        connection->headerBytes = 0;
        connection->headTail.clear();
    }
    // Comes before the path is looked at, so a caller without the token gets 401 for existing and
    // unknown paths alike.
    if (!authorized(request)) {
        refuse(socket, 401, request, QStringLiteral("wrong or missing token"));
        return;
    }
    if (request.method != "GET" && !request.head) {
        refuse(socket, 405, request, QStringLiteral("read-only"));
        return;
    }
    if (request.path == "/api/results") {
        respond(socket, 200, JsonType, m_json, request);
        return;
    }
    if (request.path == "/api/events") {
        openStream(request, socket);
        return;
    }
    if (const WebPages::Page* page = m_pages.page(request.path)) {
        respond(socket, 200, HtmlType, page->html, request,
                "Content-Security-Policy: " + page->policy + "\r\n");
        return;
    }
    if (request.path == "/") {
        // The query goes along, so "/?token=abc" leads to "/board?token=abc" and the viewer stays
        // authorized.
        const QByteArray location = "/board" + (request.query.isEmpty() ? "" : "?" + request.query);
        respond(socket, 302, TextType, "/board\n", request, "Location: " + location + "\r\n");
        return;
    }
    refuse(socket, 404, request, QStringLiteral("no such page"));
}

void ResultsServer::openStream(const Request& request, QTcpSocket* socket) {
    // HEAD gets the headers only, and the connection remains an ordinary one.
    if (request.head) {
        respond(socket, 200, "text/event-stream", QByteArray(), request);
        return;
    }
    auto connection = m_connections.find(socket);
    if (connection == m_connections.end() || socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    // From here on the request and idle deadlines no longer apply and pushEvents() writes to this
    // socket. The current JSON goes out with the headers, so a viewer need not wait for the next
    // change.
    connection->stream = true;
    // No more requests on this connection: the parser lets go of it.
    disconnect(socket, &QTcpSocket::readyRead, m_http, nullptr);
    // Without a length: the stream lasts as long as the connection. The viewer's browser
    // reconnects a second after losing it.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                  "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                  "Connection: keep-alive\r\n\r\nretry: 1000\n\ndata: " +
                  m_json + "\n\n");
}

void ResultsServer::checkDeadlines() {
    // Sockets refused over the cap are reported as one sum per check, not one signal each.
    if (m_refusedOverCap > 0) {
        emit requestRefused(QStringLiteral("%1 connections closed at once: more than %2 open")
                                .arg(m_refusedOverCap)
                                .arg(m_settings.maxConnections));
        m_refusedOverCap = 0;
    }
    const qint64 now = m_clock.elapsed();
    QList<QTcpSocket*> late;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        if (c.stream) {
            if (it.key()->bytesToWrite() > MaxStreamBacklogBytes) {
                late.append(it.key());
            }
            continue;
        }
        // A request in progress is measured from its first byte, a connection between requests
        // from its last activity. A negative requestStartedMs tells the two apart, so only one of
        // these limits applies at a time.
        const bool slowRequest =
            c.requestStartedMs >= 0 && now - c.requestStartedMs > m_settings.requestDeadlineMs;
        const bool idle =
            c.requestStartedMs < 0 && now - c.lastActivityMs > m_settings.idleTimeoutMs;
        if (slowRequest || idle ||
            (c.refused && now - c.lastActivityMs > m_settings.requestDeadlineMs)) {
            late.append(it.key());
        }
    }
    for (QTcpSocket* socket : late) {
        drop(socket);
    }
}

// The entry goes first, so signals caused by abort() find none. abort() discards unsent bytes, and
// deleteLater() leaves the socket valid until control returns to the event loop.
void ResultsServer::drop(QTcpSocket* socket) {
    m_connections.remove(socket);
    socket->abort();
    socket->deleteLater();
}

void ResultsServer::respond(QTcpSocket* socket, int status, const QByteArray& type,
                            const QByteArray& body, const Request& request,
                            const QByteArray& extraHeaders) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    // The length is that of the body even for HEAD, which gets the same headers as GET but no
    // body. Each entry in extraHeaders has to end with its own "\r\n".
    QByteArray out = "HTTP/1.1 " + statusLine(status) + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                     "Referrer-Policy: no-referrer\r\n" +
                     extraHeaders;
    if (status == 405) {
        out += "Allow: GET, HEAD\r\n";
    }
    if (status == 401) {
        out += "WWW-Authenticate: Bearer\r\n";
    }
    if (request.close) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!request.head) {
        out += body;
    }
    socket->write(out);
    if (request.close) {
        // Unlike abort(), this closes only after the buffered reply has been written.
        socket->disconnectFromHost();
    }
}

// Reports the refusal by signal, then answers with the reason as plain text. A request refused
// before it was parsed has an empty method, and the report then leaves out method and path.
void ResultsServer::refuse(QTcpSocket* socket, int status, const Request& request,
                           const QString& reason) {
    // The path alone: the query may hold the token.
    const QString what =
        request.method.isEmpty()
            ? QString()
            : QStringLiteral(" %1 %2").arg(QString::fromLatin1(request.method),
                                           QString::fromLatin1(request.path.left(200)));
    emit requestRefused(
        QStringLiteral("%1 %2%3: %4").arg(status).arg(peerOf(socket), what, reason));
    respond(socket, status, TextType, reason.toUtf8() + '\n', request);
}
