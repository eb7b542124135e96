#include "gateway/GatewayIntake.h"

#include "gateway/GatewayDeliveryReport.h"
#include "gateway/GatewayHttpHead.h"

#include <QDateTime>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

constexpr int TickMs = 250;

constexpr int Ok = 200;
constexpr int BadRequest = 400;
constexpr int Forbidden = 403;
constexpr int MethodNotAllowed = 405;
constexpr int RequestTimeout = 408;
constexpr int PayloadTooLarge = 413;

GatewayHttpRequest::Method methodOf(GatewayHttpHead::Method method) {
    switch (method) {
    case GatewayHttpHead::Method::Get:
        return GatewayHttpRequest::Method::Get;
    case GatewayHttpHead::Method::Post:
        return GatewayHttpRequest::Method::Post;
    case GatewayHttpHead::Method::Other:
        break;
    }
    return GatewayHttpRequest::Method::Other;
}

const QByteArray ContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// A head that never completes is refused by the parser before the read buffer is full, so a
// connection being read always makes progress.
static_assert(GatewayHttpHead::MaxHeadBytes <= GatewayIntake::MaxRequestBytes);

} // namespace

// Takes each connection before anything is read from it, to admit it or not.
class GatewayTcpServer : public QTcpServer {
public:
    explicit GatewayTcpServer(GatewayIntake* intake) : QTcpServer(intake), m_intake(intake) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_intake->onNewConnection(descriptor); }

private:
    GatewayIntake* m_intake;
};

GatewayIntake::GatewayIntake(const GatewaySettings& settings, JournalSink& journal, QObject* parent)
    : QObject(parent), m_settings(settings), m_secret(settings.secret.toUtf8()),
      m_journal(journal) {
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
    if (GatewayRequest::secretDigest(m_secret).isEmpty()) {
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
    const QString peer = m_settings.peer.trimmed();
    if (peer.compare(u"localhost", Qt::CaseInsensitive) == 0) {
        m_trustedPeer = QHostAddress::LocalHost;
    } else if (!m_trustedPeer.setAddress(peer)) {
        m_error = QStringLiteral("Приём от шлюза не запущен: «%1» в Peer раздела [Gateway] — "
                                 "не IP-адрес.")
                      .arg(peer);
        return false;
    }
    auto* tcp = new GatewayTcpServer(this);
    // A gateway opens its connections all at once; a short backlog would drop some of them
    // for a second.
    tcp->setListenBacklogSize(TrustedReserve);
    if (!tcp->listen(address, m_settings.port)) {
        m_error = QStringLiteral("Приём от шлюза не запущен: адрес %1, порт %2: %3")
                      .arg(name)
                      .arg(m_settings.port)
                      .arg(tcp->errorString());
        delete tcp;
        return false;
    }
    m_tcp = tcp;
    if (!m_sockets) {
        m_sockets = new GatewaySockets(this);
        connect(m_sockets, &GatewaySockets::readyRead, this, &GatewayIntake::onReadyRead);
        connect(m_sockets, &GatewaySockets::broken, this, &GatewayIntake::drop);
        connect(m_sockets, &GatewaySockets::drained, this, &GatewayIntake::onDrained);
    }
    if (!m_sockets->isValid()) {
        m_error = QStringLiteral("Приём от шлюза не запущен: %1").arg(m_sockets->errorString());
        delete m_tcp;
        m_tcp = nullptr;
        return false;
    }
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &GatewayIntake::tick);
    }
    m_timer->start(TickMs);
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
    if (m_timer) {
        m_timer->stop();
    }
    // What the open connections waited for is not confirmed, so the gateway sends it again.
    m_connections.clear();
    m_perPeer.clear();
    m_untrusted = 0;
    if (m_sockets) {
        m_sockets->closeAll();
    }
    delete m_tcp;
    m_tcp = nullptr;
    m_pending.clear();
}

bool GatewayIntake::isListening() const {
    return m_tcp && m_tcp->isListening();
}

quint16 GatewayIntake::port() const {
    return m_tcp ? m_tcp->serverPort() : 0;
}

void GatewayIntake::log(const QString& peer, const QString& reason, const QString& line) {
    for (const QString& out : m_throttle.pass(peer, reason, line, m_clock.elapsed())) {
        emit requestRefused(out);
    }
}

void GatewayIntake::onNewConnection(qintptr descriptor) {
    const int fd = int(descriptor);
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&from), &length) != 0) {
        ::close(fd);
        return;
    }
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&from));
    const QString peer = address.toString();
    // An IPv4 peer on a dual-stack socket still matches a plain IPv4 setting.
    const bool trusted = address.isEqual(m_trustedPeer, QHostAddress::TolerantConversion);
    if (!makeRoom(peer, trusted)) {
        log(peer, QStringLiteral("no room"),
            QStringLiteral("connection from %1 refused: no room (%2 open, %3 from it)")
                .arg(peer)
                .arg(m_connections.size())
                .arg(m_perPeer.value(peer)));
        ::close(fd);
        return;
    }
    const Id id = m_sockets->adopt(fd);
    if (id == 0) {
        return;
    }
    Connection& connection = m_connections[id];
    connection.peer = peer;
    connection.trusted = trusted;
    connection.lastActivityMs = m_clock.elapsed();
    ++m_perPeer[peer];
    if (!trusted) {
        ++m_untrusted;
    }
}

// Whether a new connection from peer may be held; closes the oldest idle one (or one whose
// request head is still coming in) of those it may displace to make room.
bool GatewayIntake::makeRoom(const QString& peer, bool trusted) {
    const bool peerFull = !trusted && m_perPeer.value(peer) >= MaxConnectionsPerPeer;
    const bool classFull = !trusted && m_untrusted >= MaxConnections - TrustedReserve;
    const bool totalFull = int(m_connections.size()) >= MaxConnections;
    if (!peerFull && !classFull && !totalFull) {
        return true;
    }
    // Idle ones first, by how long they have been idle; then those still sending their head,
    // by when it began. One waiting for its answer is never displaced.
    Id victim = 0;
    bool victimIdle = false;
    qint64 victimSince = 0;
    bool victimTrusted = true;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        if (c.busy) {
            continue;
        }
        if (peerFull && c.peer != peer) {
            continue;
        }
        if (!trusted && c.trusted) {
            continue; // another address never displaces the gateway
        }
        const bool idle = c.closing || c.requestStartMs < 0;
        const qint64 since = c.closing ? 0 : idle ? c.lastActivityMs : c.requestStartMs;
        // The untrusted go before the trusted, the idle before the ones sending, the oldest
        // first.
        const auto rank = [](bool t, bool i, qint64 s) { return std::tuple(t, !i, s); };
        if (victim == 0 ||
            rank(c.trusted, idle, since) < rank(victimTrusted, victimIdle, victimSince)) {
            victim = it.key();
            victimIdle = idle;
            victimSince = since;
            victimTrusted = c.trusted;
        }
    }
    if (victim == 0) {
        return false;
    }
    evict(victim, victimIdle ? QStringLiteral("closed for room: the oldest idle")
                             : QStringLiteral("closed for room: the oldest unfinished head"));
    return true;
}

void GatewayIntake::evict(Id id, const QString& why) {
    const auto it = m_connections.constFind(id);
    if (it == m_connections.cend()) {
        return;
    }
    log(it->peer, why, QStringLiteral("connection from %1 %2").arg(it->peer, why));
    drop(id);
}

void GatewayIntake::drop(Id id) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    if (--m_perPeer[it->peer] <= 0) {
        m_perPeer.remove(it->peer);
    }
    if (!it->trusted) {
        --m_untrusted;
    }
    m_connections.erase(it);
    m_sockets->close(id);
}

void GatewayIntake::onReadyRead(Id id) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    Connection& connection = *it;
    if (connection.closing) {
        // Dropped: the answer was the last. Once the client has ended too, the connection goes
        // when the answer is out (or the linger is over).
        const GatewaySockets::Input input = m_sockets->discard(id);
        if (input == GatewaySockets::Input::Failed) {
            drop(id);
        } else if (input == GatewaySockets::Input::Ended) {
            m_sockets->setReading(id, false);
        }
        return;
    }
    if (connection.busy) {
        // What the client sends ahead waits in the system's buffers until the answer is written.
        m_sockets->setReading(id, false);
        return;
    }
    readRequests(id, connection);
}

void GatewayIntake::onDrained(Id id) {
    const auto it = m_connections.find(id);
    if (it != m_connections.end() && !it->busy && !it->closing) {
        m_sockets->setReading(id, true);
        readRequests(id, *it);
    }
}

// Answers what the buffer and one read of the socket hold; more that waits in the socket brings
// the connection back on the next wake-up, so that a client that floods does not keep the others
// waiting.
void GatewayIntake::readRequests(Id id, Connection& connection) {
    // A request refused at once is answered inside this loop, which then goes on to the next.
    const Id outer = std::exchange(m_readingNow, id);
    const auto restore = qScopeGuard([&] { m_readingNow = outer; });
    bool readOnce = false;
    // The client sent its last: whatever was answered goes out, and then the connection closes.
    const auto ended = [&] {
        connection.closing = true;
        connection.closingSinceMs = m_clock.elapsed();
        m_sockets->finish(id);
        m_sockets->setReading(id, false);
    };
    while (!connection.busy && !connection.closing) {
        if (m_sockets->bytesToWrite(id) > MaxAnswerBacklogBytes) {
            // A client that does not read its answers is not read either, until it does.
            m_sockets->setReading(id, false);
            return;
        }
        const qint64 room = MaxRequestBytes + 1 - connection.buffer.size();
        if (room > 0 && !connection.ended && !readOnce) {
            readOnce = true;
            const GatewaySockets::Input input = m_sockets->read(id, connection.buffer, room);
            if (input == GatewaySockets::Input::Failed) {
                drop(id);
                return;
            }
            connection.ended = input == GatewaySockets::Input::Ended;
        }
        if (connection.buffer.isEmpty()) {
            connection.requestStartMs = -1;
            if (connection.ended) {
                ended();
            }
            return;
        }
        const qint64 now = m_clock.elapsed();
        connection.lastActivityMs = now;
        if (connection.requestStartMs < 0) {
            connection.requestStartMs = now;
        }
        const GatewayHttpHead head = GatewayHttpHead::parse(connection.buffer);
        if (head.state() == GatewayHttpHead::State::Bad) {
            refuse(id, head.status(), head.reason(), true);
            return;
        }
        if (head.state() == GatewayHttpHead::State::Incomplete) {
            if (connection.ended) {
                ended();
            }
            return;
        }
        const qint64 total = head.headBytes() + head.contentLength();
        if (total > MaxRequestBytes) {
            refuse(id, PayloadTooLarge,
                   QStringLiteral("request over %1 bytes").arg(MaxRequestBytes), true);
            return;
        }
        if (connection.buffer.size() < total) {
            if (connection.ended) {
                ended();
            } else if (head.expectsContinue() && !connection.continued) {
                connection.continued = true;
                m_sockets->write(id, ContinueAnswer);
            }
            return;
        }
        QByteArray body = connection.buffer.mid(head.headBytes(), head.contentLength());
        connection.buffer.remove(0, total);
        connection.requestStartMs = connection.buffer.isEmpty() ? -1 : now;
        connection.continued = false;
        connection.busy = true;
        connection.closeWhenAnswered = head.closeAfter();
        handle(head, std::move(body), id);
    }
}

void GatewayIntake::tick() {
    const qint64 now = m_clock.elapsed();
    QList<QPair<Id, int>> late; // the connection, and 0 idle, 1 lingered, 2 head, 3 body
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        if (c.closing) {
            if (now - c.closingSinceMs > LingerMs) {
                late.append({it.key(), 1});
            }
        } else if (c.busy) {
            continue;
        } else if (c.requestStartMs >= 0) {
            const bool headWhole =
                GatewayHttpHead::parse(c.buffer).state() == GatewayHttpHead::State::Complete;
            if (!headWhole && now - c.requestStartMs > HeadDeadlineMs) {
                late.append({it.key(), 2});
            } else if (now - c.requestStartMs > RequestDeadlineMs) {
                late.append({it.key(), 3});
            }
        } else if (now - c.lastActivityMs > IdleTimeoutMs) {
            late.append({it.key(), 0});
        }
    }
    for (const auto& [id, why] : late) {
        switch (why) {
        case 0:
            evict(id, QStringLiteral("closed: idle %1 s").arg(IdleTimeoutMs / 1000));
            break;
        case 1:
            drop(id);
            break;
        case 2:
            refuse(id, RequestTimeout,
                   QStringLiteral("request head not whole %1 s after its first byte")
                       .arg(HeadDeadlineMs / 1000),
                   true);
            break;
        default:
            refuse(id, RequestTimeout,
                   QStringLiteral("request not whole %1 s after its first byte")
                       .arg(RequestDeadlineMs / 1000),
                   true);
            break;
        }
    }
    for (const QString& line : m_throttle.flush(now)) {
        emit requestRefused(line);
    }
}

void GatewayIntake::respond(Id id, int status, const QByteArray& body, bool close) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end() || it->closing) {
        return;
    }
    Connection& connection = *it;
    close = close || connection.closeWhenAnswered;
    QByteArray out;
    out.reserve(128 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + GatewayHttpHead::statusPhrase(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n";
    out += close ? "Connection: close\r\n\r\n" : "\r\n";
    out += body;
    m_sockets->write(id, out);
    connection.busy = false;
    connection.closeWhenAnswered = false;
    connection.lastActivityMs = m_clock.elapsed();
    // Read again: what the client sent after the request (the next one, or junk answered in its
    // turn), or, after the last answer, what still comes, dropped until the client closes, so
    // that the answer is not lost to a reset.
    m_sockets->setReading(id, true);
    if (close) {
        connection.closing = true;
        connection.closingSinceMs = connection.lastActivityMs;
        connection.buffer.clear();
        m_sockets->finish(id);
        return;
    }
    if (m_readingNow != id) {
        readRequests(id, connection);
    }
}

void GatewayIntake::refuse(Id id, int status, const QString& reason, bool close) {
    const auto it = m_connections.constFind(id);
    if (it == m_connections.cend()) {
        return;
    }
    log(it->peer, reason, QStringLiteral("%1 %2: %3").arg(status).arg(it->peer, reason));
    respond(id, status, reason.toUtf8() + '\n', close);
}

void GatewayIntake::handle(const GatewayHttpHead& head, QByteArray body, Id id) {
    if (head.path() == GatewayDeliveryReport::Path) {
        handleReport(head, id);
        return;
    }
    GatewayHttpRequest request;
    request.method = methodOf(head.method());
    request.path = head.path();
    request.query = head.query();
    request.headers = head.headers();
    request.body = std::move(body);
    GatewayVerdict verdict = GatewayRequest::read(request, m_secret);
    switch (verdict.kind) {
    case GatewayVerdict::Kind::Forbidden:
    case GatewayVerdict::Kind::NotFound:
    case GatewayVerdict::Kind::BadMethod:
        refuse(id, GatewayRequest::statusFor(verdict.kind), verdict.reason, false);
        return;
    case GatewayVerdict::Kind::Message:
    case GatewayVerdict::Kind::Rejected:
    case GatewayVerdict::Kind::TooLarge:
        break;
    }
    // The time of arrival; made a local time with the offset once per group, by the writer.
    verdict.message.takenAt =
        QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
    verdict.message.votingName = m_votingName;
    const quint64 ticket = m_nextTicket++;
    m_pending.insert(ticket, Pending{id, false, verdict.kind, verdict.reason});
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Job{ticket, std::move(verdict.message)});
    }
    m_wake.notify_one();
}

// A delivery report is answered at once and never waits for the journal's writer, so that
// reports never hold up a message.
void GatewayIntake::handleReport(const GatewayHttpHead& head, Id id) {
    const auto it = m_connections.constFind(id);
    if (it == m_connections.cend()) {
        return;
    }
    if (!it->trusted) {
        refuse(id, Forbidden, QStringLiteral("delivery report not from the gateway's address"),
               false);
        return;
    }
    if (head.method() != GatewayHttpHead::Method::Get) {
        refuse(id, MethodNotAllowed, QStringLiteral("delivery report: only GET"), false);
        return;
    }
    const GatewayReport report = GatewayDeliveryReport::read(head.query(), m_secret);
    if (!report.ok) {
        refuse(id, BadRequest, report.reason, false);
        return;
    }
    respond(id, Ok, "reported\n", false);
    emit deliveryReported(report.replyId, report.type, report.reference);
}
