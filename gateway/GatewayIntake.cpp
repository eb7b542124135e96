#include "gateway/GatewayIntake.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int IdleCheckMs = 10 * 1000;

QByteArray statusPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

int statusFor(GatewayVerdict::Kind kind) {
    switch (kind) {
    case GatewayVerdict::Kind::Message:
        return 200;
    case GatewayVerdict::Kind::Rejected:
        return 400;
    case GatewayVerdict::Kind::TooLarge:
        return 413;
    case GatewayVerdict::Kind::Forbidden:
        return 403;
    case GatewayVerdict::Kind::NotFound:
        return 404;
    case GatewayVerdict::Kind::BadMethod:
        return 405;
    }
    return 400;
}

QString peerOf(const QTcpSocket* socket) {
    return socket ? socket->peerAddress().toString() : QString();
}

} // namespace

// Hands every socket to the intake before the HTTP server reads from it, so that the intake's
// size limit sees each byte first.
class GatewayTcpServer : public QTcpServer {
public:
    explicit GatewayTcpServer(GatewayIntake* intake) : m_intake(intake) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_intake->m_connections.size() >= GatewayIntake::MaxConnections) {
            emit m_intake->requestRefused(
                QStringLiteral("connection from %1 closed: more than %2 open")
                    .arg(peerOf(socket))
                    .arg(GatewayIntake::MaxConnections));
            socket->abort();
            socket->deleteLater();
            return;
        }
        m_intake->onNewSocket(socket);
        addPendingConnection(socket);
    }

private:
    GatewayIntake* m_intake;
};

class GatewayHttpServer : public QAbstractHttpServer {
public:
    explicit GatewayHttpServer(GatewayIntake* intake)
        : QAbstractHttpServer(intake), m_intake(intake) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        GatewayHttpRequest plain;
        switch (request.method()) {
        case QHttpServerRequest::Method::Get:
            plain.method = GatewayHttpRequest::Method::Get;
            break;
        case QHttpServerRequest::Method::Post:
            plain.method = GatewayHttpRequest::Method::Post;
            break;
        default:
            plain.method = GatewayHttpRequest::Method::Other;
            break;
        }
        const QUrl url = request.url();
        plain.path = url.path(QUrl::FullyEncoded).toLatin1();
        plain.query = url.query(QUrl::FullyEncoded).toLatin1();
        plain.headers = request.headers();
        plain.body = request.body();
        const bool close =
            request.value("connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
        m_intake->handle(plain, socket, close);
        return true;
    }

    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    GatewayIntake* m_intake;
};

GatewayIntake::GatewayIntake(const GatewaySettings& settings, JournalSink& journal, QObject* parent)
    : QObject(parent), m_settings(settings), m_journal(journal) {
    qRegisterMetaType<TakenMessage>();
    qRegisterMetaType<QList<TakenMessage>>();
    m_clock.start();
}

GatewayIntake::~GatewayIntake() {
    stop();
    stopWriter();
}

void GatewayIntake::setVotingName(const QString& votingName) {
    m_votingName = votingName;
}

void GatewayIntake::setIdentitiesOnRecord(const QSet<QString>& identities) {
    std::lock_guard lock(m_mutex);
    m_seen = identities;
}

bool GatewayIntake::start() {
    m_error.clear();
    if (isListening()) {
        return true;
    }
    if (m_settings.secret.isEmpty()) {
        m_error = QStringLiteral("Приём от шлюза не запущен: не задан Secret в разделе [Gateway] "
                                 "файла Quorvel.ini. Без него принимать сообщения небезопасно.");
        return false;
    }
    if (GatewayRequest::secretDigest(m_settings.secret.toUtf8()).isEmpty()) {
        m_error = QStringLiteral("Приём от шлюза не запущен: Secret в разделе [Gateway] файла "
                                 "Quorvel.ini начинается с «sha256:», но за этим не 64 "
                                 "шестнадцатеричные цифры.");
        return false;
    }
    const QString name = m_settings.address.trimmed();
    QHostAddress address;
    if (name.compare(u"localhost", Qt::CaseInsensitive) == 0) {
        address = QHostAddress::LocalHost;
    } else if (!address.setAddress(name)) {
        m_error = QStringLiteral("Приём от шлюза не запущен: «%1» в Address раздела [Gateway] — "
                                 "не IP-адрес.")
                      .arg(name);
        return false;
    }
    auto* tcp = new GatewayTcpServer(this);
    // A gateway opens its connections all at once; a short backlog would drop some of them
    // for a second.
    tcp->setListenBacklogSize(MaxConnections);
    if (!tcp->listen(address, m_settings.port)) {
        m_error = QStringLiteral("Приём от шлюза не запущен: адрес %1, порт %2: %3")
                      .arg(name)
                      .arg(m_settings.port)
                      .arg(tcp->errorString());
        delete tcp;
        return false;
    }
    m_tcp = tcp;
    m_http = new GatewayHttpServer(this);
    m_http->bind(m_tcp);
    if (!m_idleTimer) {
        m_idleTimer = new QTimer(this);
        connect(m_idleTimer, &QTimer::timeout, this, &GatewayIntake::closeIdleConnections);
    }
    m_idleTimer->start(IdleCheckMs);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    if (!m_writer.joinable()) {
        m_writer = std::thread([this] { writerLoop(); });
    }
    return true;
}

void GatewayIntake::stop() {
    if (m_idleTimer) {
        m_idleTimer->stop();
    }
    // The sockets go with the servers; what they waited for is not confirmed, so the gateway
    // sends it again.
    delete m_http;
    m_http = nullptr;
    m_tcp = nullptr;
    m_pending.clear();
    m_connections.clear();
}

bool GatewayIntake::isListening() const {
    return m_tcp && m_tcp->isListening();
}

quint16 GatewayIntake::port() const {
    return m_tcp ? m_tcp->serverPort() : 0;
}

void GatewayIntake::onNewSocket(QTcpSocket* socket) {
    Connection& connection = m_connections[socket];
    connection.lastActivityMs = m_clock.elapsed();
    // Connected before the HTTP server's own reader, so it counts the bytes before they are
    // parsed.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
}

void GatewayIntake::onReadyRead(QTcpSocket* socket) {
    auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        return;
    }
    it->lastActivityMs = m_clock.elapsed();
    it->unansweredBytes += socket->bytesAvailable();
    if (it->unansweredBytes > MaxRequestBytes && !it->refused) {
        it->refused = true;
        // Nothing more of this connection reaches the parser.
        disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        refuse(socket, 413, QStringLiteral("request over %1 bytes").arg(MaxRequestBytes), true);
    }
}

void GatewayIntake::closeIdleConnections() {
    const qint64 now = m_clock.elapsed();
    QList<QTcpSocket*> idle;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->pending == 0 && now - it->lastActivityMs > IdleTimeoutMs) {
            idle.append(it.key());
        }
    }
    for (QTcpSocket* socket : idle) {
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->abort();
        }
        m_connections.remove(socket);
        socket->deleteLater();
    }
}

void GatewayIntake::respond(QTcpSocket* socket, int status, const QByteArray& body, bool close) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusPhrase(status) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n";
    if (close) {
        out += "Connection: close\r\n";
    }
    out += "\r\n" + body;
    socket->write(out);
    if (close) {
        socket->disconnectFromHost();
    }
}

void GatewayIntake::refuse(QTcpSocket* socket, int status, const QString& reason, bool close) {
    emit requestRefused(QStringLiteral("%1 %2: %3").arg(status).arg(peerOf(socket), reason));
    respond(socket, status, reason.toUtf8() + '\n', close);
}

void GatewayIntake::handle(const GatewayHttpRequest& request, QTcpSocket* socket, bool close) {
    auto connection = m_connections.find(socket);
    if (connection != m_connections.end()) {
        connection->unansweredBytes = 0;
        if (connection->refused) {
            return;
        }
    }
    GatewayVerdict verdict = GatewayRequest::read(request, m_settings.secret.toUtf8());
    switch (verdict.kind) {
    case GatewayVerdict::Kind::Forbidden:
    case GatewayVerdict::Kind::NotFound:
    case GatewayVerdict::Kind::BadMethod:
        refuse(socket, statusFor(verdict.kind), verdict.reason, close);
        return;
    case GatewayVerdict::Kind::Message:
    case GatewayVerdict::Kind::Rejected:
    case GatewayVerdict::Kind::TooLarge:
        break;
    }
    verdict.message.takenAt = QDateTime::currentDateTime();
    verdict.message.votingName = m_votingName;
    const quint64 ticket = m_nextTicket++;
    m_pending.insert(ticket, Pending{socket, close, verdict.kind, verdict.reason});
    if (connection != m_connections.end()) {
        ++connection->pending;
    }
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Job{ticket, std::move(verdict.message)});
    }
    m_wake.notify_one();
}

void GatewayIntake::groupWritten(const QList<quint64>& tickets, const QList<TakenMessage>& messages,
                                 bool ok, const QString& error) {
    for (qsizetype i = 0; i < tickets.size(); ++i) {
        const auto it = m_pending.find(tickets.at(i));
        if (it == m_pending.end()) {
            continue; // stopped meanwhile: not answered, sent again
        }
        const Pending pending = *it;
        m_pending.erase(it);
        QTcpSocket* socket = pending.socket.data();
        if (socket) {
            auto connection = m_connections.find(socket);
            if (connection != m_connections.end()) {
                --connection->pending;
                connection->lastActivityMs = m_clock.elapsed();
            }
        }
        if (!ok) {
            respond(socket, 503, "journal not written\n", pending.close);
        } else if (pending.kind == GatewayVerdict::Kind::Message) {
            respond(socket, 200, messages.at(i).repeat ? "repeat\n" : "journalled\n",
                    pending.close);
        } else {
            refuse(socket, statusFor(pending.kind),
                   pending.reason + QStringLiteral(" (journalled as rejected)"), pending.close);
        }
    }
    if (ok) {
        emit messagesJournalled(messages);
    } else {
        emit journalFailed(error);
    }
}

void GatewayIntake::writerLoop() {
    for (;;) {
        QList<quint64> tickets;
        QList<TakenMessage> messages;
        QSet<QString> groupIds;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            while (!m_queue.empty() && messages.size() < MaxGroupSize) {
                Job job = std::move(m_queue.front());
                m_queue.pop_front();
                TakenMessage& message = job.message;
                if (message.content != TakenMessage::Content::Rejected) {
                    message.repeat =
                        m_seen.contains(message.identity) || groupIds.contains(message.identity);
                    groupIds.insert(message.identity);
                }
                tickets.append(job.ticket);
                messages.append(std::move(message));
            }
        }
        QString error;
        const bool ok = m_journal.appendBatch(messages, &error);
        if (ok) {
            std::lock_guard lock(m_mutex);
            m_seen.unite(groupIds);
        }
        QMetaObject::invokeMethod(
            this,
            [this, tickets, messages, ok, error] { groupWritten(tickets, messages, ok, error); },
            Qt::QueuedConnection);
    }
}

void GatewayIntake::stopWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
}
