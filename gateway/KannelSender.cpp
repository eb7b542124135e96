/*
 * Turns each reply into one HTTP GET on a socket of its own and reports its outcome by signals.
 * send() checks the reply, builds the request and either starts it or queues it in m_waiting. Once
 * started, a request lives in m_requests under its socket, and socket events and a timer lead it
 * through onConnected, onReadyRead and onEnded to finish(). That entry is the sign that a request
 * is still undecided: the handlers look it up first and do nothing when it has gone. finish()
 * removes it, emits the result and lets waiting requests start.
 */
#include "gateway/KannelSender.h"

#include "gateway/GatewayDeliveryReport.h"
#include "sms/GsmAlphabet.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

namespace {

// sendsms's parameters.
constexpr char UserField[] = "username";
constexpr char PasswordField[] = "password";
constexpr char ToField[] = "to";
constexpr char FromField[] = "from";
constexpr char TextField[] = "text";
constexpr char CharsetField[] = "charset";
constexpr char CodingField[] = "coding";
constexpr char SmscField[] = "smsc";
constexpr char DlrMaskField[] = "dlr-mask";
constexpr char DlrUrlField[] = "dlr-url";
constexpr char Utf8[] = "UTF-8";
// sendsms's coding: 0 the GSM 7-bit alphabet (the default), 2 UCS-2.
constexpr int CodingUcs2 = 2;

// The names sendsms takes a user and a password by, in either spelling.
bool isCredential(const QByteArray& encodedName) {
    QByteArray name = encodedName;
    name.replace('+', ' ');
    name = QByteArray::fromPercentEncoding(name).trimmed().toLower();
    return name == "username" || name == "user" || name == "password" || name == "pass";
}

// The value is percent-encoded as UTF-8, so a '&', '=' or '+' in it cannot be taken for query
// syntax: "+79" goes out as "%2B79", where a bare '+' would arrive as a space. The name is written
// as it is and must need no encoding.
QByteArray pair(const char* name, const QString& value) {
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// A phone number Kannel takes as one recipient: a space would make it several.
bool phoneNumber(const QString& to) {
    const qsizetype digitsFrom = to.startsWith(u'+') ? 1 : 0;
    // The limit of 21 characters counts the plus sign. A lone "+" has size 1 with digitsFrom 1 and
    // is refused here, as is an empty string.
    if (to.size() <= digitsFrom || to.size() > 21) {
        return false;
    }
    for (qsizetype i = digitsFrom; i < to.size(); ++i) {
        // Compares with the ASCII digits on purpose: QChar::isDigit() would also let through
        // digits of other scripts.
        if (to.at(i) < u'0' || to.at(i) > u'9') {
            return false;
        }
    }
    return true;
}

// An SMSC id or a sender: short, printable, without spaces.
bool plainName(const QString& value) {
    // An empty value passes, which is what lets a reply leave out its SMSC or its sender;
    // requestQuery() then omits the parameter.
    if (value.size() > 64) {
        return false;
    }
    for (const QChar c : value) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}

// Keeps a rejected value from swelling the error message: beyond 32 characters it is cut and ends
// in an ellipsis.
QString shown(const QString& value) {
    return value.size() > 32 ? value.left(32) + u'…' : value;
}

// "host:port" of a URL, without its user info: the Host header, and where a failure happened.
QString hostAndPort(const QUrl& url) {
    QString host = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without its brackets, and a colon can only come from such an
    // address. The brackets go back on so that the port stays distinct: "::1" with port 13013
    // gives "[::1]:13013".
    if (host.contains(u':')) {
        host = u'[' + host + u']';
    }
    return url.port() < 0 ? host : host + u':' + QString::number(url.port());
}

// Up to three significant digits and no trailing zeros: 30000 gives "30", 1500 gives "1.5".
QString seconds(int milliseconds) {
    return QString::number(milliseconds / 1000.0, 'g', 3);
}

} // namespace

// The send URL is parsed strictly and not judged here: a malformed one is left invalid, and
// refusal() then turns down each reply with a reason.
KannelSender::KannelSender(const GatewaySettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings),
      m_sendUrl(settings.sendUrl.trimmed(), QUrl::StrictMode) {
    // Kannel fetches its reports from the endpoint; an endpoint on every address is reached at
    // the loopback one.
    QString host = settings.address.trimmed();
    const QHostAddress address(host);
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::Any) {
        host = QStringLiteral("127.0.0.1");
    } else if (address == QHostAddress::AnyIPv6) {
        // Must be tested before the general IPv6 case below, which would otherwise produce "[::]",
        // an address to listen on and not one to connect to. A host name parses as no address and
        // is used unchanged.
        host = QStringLiteral("[::1]");
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        host = u'[' + address.toString() + u']';
    }
    m_reportEndpoint = QStringLiteral("http://%1:%2").arg(host).arg(settings.port);
}

KannelSender::~KannelSender() {
    // What is open is dropped unanswered: the caller that deletes the sender has gone.
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        // Disconnecting comes first because abort() can emit disconnected() at once; that would
        // reach finish(), which erases from m_requests while this loop walks it.
        it.key()->disconnect(this);
        it.key()->abort();
    }
}

// Filters the query in its encoded form and joins the kept items again untouched, so the log shows
// them as they were sent: "username=a&password=b&to=%2B79" becomes "to=%2B79". An item without '='
// is tested as a whole.
QString KannelSender::loggableUrl(const QUrl& url) {
    QUrl out = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    QList<QByteArray> kept;
    for (const QByteArray& item : url.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        const qsizetype eq = item.indexOf('=');
        if (!item.isEmpty() && !isCredential(eq < 0 ? item : item.left(eq))) {
            kept.append(item);
        }
    }
    if (kept.isEmpty()) {
        out.setQuery(QString());
    } else {
        out.setQuery(QString::fromLatin1(kept.join('&')), QUrl::StrictMode);
    }
    return out.toString(QUrl::FullyEncoded);
}

// Checks the settings first and then the reply, and returns the first reason found. send() relies
// on it having passed: the later steps build and connect without checking host, number or text
// again.
QString KannelSender::refusal(const OutgoingSms& sms) const {
    const QString notSent = QStringLiteral("Ответ через Kannel не отправлен: ");
    if (m_settings.sendUrl.trimmed().isEmpty()) {
        return notSent + QStringLiteral("не задан SendUrl в разделе [Gateway] файла Quorvel.ini.");
    }
    // Only http will do, since start() opens a plain TCP socket without TLS.
    if (!m_sendUrl.isValid() || m_sendUrl.scheme() != u"http" || m_sendUrl.host().isEmpty()) {
        return notSent + QStringLiteral("SendUrl в разделе [Gateway] файла Quorvel.ini — не "
                                        "адрес вида http://127.0.0.1:13013/cgi-bin/sendsms.");
    }
    if (m_settings.sendUser.isEmpty()) {
        return notSent + QStringLiteral("не задан SendUser в разделе [Gateway] файла Quorvel.ini.");
    }
    if (!GatewayDeliveryReport::validId(sms.replyId)) {
        return notSent + QStringLiteral("код ответа «%1» не годится.").arg(shown(sms.replyId));
    }
    if (!phoneNumber(sms.to)) {
        return notSent + QStringLiteral("«%1» — не номер телефона.").arg(shown(sms.to));
    }
    if (sms.text.isEmpty()) {
        return notSent + QStringLiteral("текст пуст.");
    }
    // The limit is in UTF-8 bytes, not characters: a Cyrillic letter takes two, so 16384 bytes
    // hold 8192 of them.
    if (sms.text.toUtf8().size() > MaxTextBytes) {
        return notSent + QStringLiteral("текст длиннее %1 байт.").arg(MaxTextBytes);
    }
    if (!plainName(sms.smsc) || !plainName(sms.from)) {
        return notSent + QStringLiteral("имя SMSC или отправителя «%1» не годится.")
                             .arg(shown(plainName(sms.smsc) ? sms.from : sms.smsc));
    }
    return {};
}

// Parameters already in the configured URL stay in front, still encoded. The callback is itself a
// URL and is encoded as a single value, so its own '&' and '=' do not split the outer query.
QByteArray KannelSender::requestQuery(const OutgoingSms& sms, const QString& reference) const {
    QList<QByteArray> query;
    const QByteArray given = m_sendUrl.query(QUrl::FullyEncoded).toLatin1();
    if (!given.isEmpty()) {
        query.append(given);
    }
    query.append(pair(UserField, m_settings.sendUser));
    query.append(pair(PasswordField, m_settings.sendPassword));
    query.append(pair(ToField, sms.to));
    if (!sms.from.isEmpty()) {
        query.append(pair(FromField, sms.from));
    }
    query.append(pair(TextField, sms.text));
    query.append(pair(CharsetField, QString::fromLatin1(Utf8)));
    // The coding is named only when the text does not fit the GSM alphabet; otherwise Kannel's
    // default applies.
    if (!GsmAlphabet::fits(sms.text)) {
        query.append(pair(CodingField, QString::number(CodingUcs2)));
    }
    if (!sms.smsc.isEmpty()) {
        query.append(pair(SmscField, sms.smsc));
    }
    // Without a secret the endpoint does not listen, and no report could come back.
    const QString callback = GatewayDeliveryReport::callbackUrl(
        m_reportEndpoint, sms.replyId, reference, m_settings.secret.toUtf8());
    if (!callback.isEmpty()) {
        query.append(pair(DlrMaskField, QString::number(DeliveryMask)));
        query.append(pair(DlrUrlField, callback));
    }
    return query.join('&');
}

void KannelSender::send(const OutgoingSms& sms) {
    const QString reason = refusal(sms);
    if (!reason.isEmpty()) {
        // Queued so that the signal arrives after send() has returned. The id and reason are
        // captured by value because the caller's reply may be gone by then, and with the sender as
        // context the call is dropped if the sender is deleted first.
        QMetaObject::invokeMethod(
            this, [this, id = sms.replyId, reason] { emit failed(id, reason, false); },
            Qt::QueuedConnection);
        return;
    }
    Request request;
    request.replyId = sms.replyId;
    request.reference = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray query = requestQuery(sms, request.reference);
    request.target = m_sendUrl.path(QUrl::FullyEncoded).toLatin1();
    if (request.target.isEmpty()) {
        request.target = "/";
    }
    request.target += '?' + query;
    // The logged URL and the request target are built from the same query, so the log line
    // describes what was really sent, less what loggableUrl() removes.
    request.url = m_sendUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    request.url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    // With 32 requests open, the next one waits in m_waiting until finish() frees a place.
    if (m_requests.size() >= MaxInFlight) {
        m_waiting.push_back(std::move(request));
    } else {
        start(std::move(request));
    }
}

void KannelSender::start(Request request) {
    auto* socket = new QTcpSocket(this);
    // The entry must exist before any signal can arrive, because the handlers ignore a socket they
    // do not find in m_requests.
    m_requests.insert(socket, std::move(request));
    connect(socket, &QTcpSocket::connected, this, [this, socket] { onConnected(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onEnded(socket, {}); });
    connect(
        socket, &QTcpSocket::errorOccurred, this,
        [this, socket](QAbstractSocket::SocketError error) {
            const QString where = hostAndPort(m_sendUrl);
            switch (error) {
            case QAbstractSocket::RemoteHostClosedError:
                // A close by the peer is no failure in itself: without a Content-Length it is how
                // the answer ends. The empty error makes onEnded() judge what was received, and
                // the disconnected() that follows finds the request already finished.
                onEnded(socket, {});
                break;
            case QAbstractSocket::ConnectionRefusedError:
                onEnded(socket, QStringLiteral("Kannel недоступен: %1 не принимает "
                                               "соединений (smsbox не запущен?).")
                                    .arg(where));
                break;
            case QAbstractSocket::HostNotFoundError:
                onEnded(socket,
                        QStringLiteral("Kannel недоступен: адрес %1 не найден.").arg(where));
                break;
            default:
                onEnded(
                    socket,
                    QStringLiteral("Kannel недоступен: %1: %2.").arg(where, socket->errorString()));
                break;
            }
        });
    // Runs from the start of connecting, so it covers name lookup and connection but not the time
    // spent in m_waiting, and arriving data does not extend it. The socket is the timer's context,
    // so deleting the socket cancels it.
    QTimer::singleShot(m_timeoutMs, socket, [this, socket] {
        onEnded(socket, QStringLiteral("Kannel не ответил за %1 с; ушёл ли ответ, неизвестно.")
                            .arg(seconds(m_timeoutMs)));
    });
    socket->connectToHost(m_sendUrl.host(), quint16(m_sendUrl.port(80)));
}

void KannelSender::onConnected(QTcpSocket* socket) {
    const auto it = m_requests.constFind(socket);
    if (it == m_requests.cend()) {
        return;
    }
    const QByteArray host = hostAndPort(m_sendUrl).toLatin1();
    // From here on the reply may have gone out, so a failure counts as uncertain unless Kannel
    // answers with a refusal.
    m_requests[socket].written = true;
    socket->write("GET " + it->target + " HTTP/1.1\r\nHost: " + host +
                  "\r\nUser-Agent: Quorvel\r\nConnection: close\r\n\r\n");
}

void KannelSender::onReadyRead(QTcpSocket* socket) {
    const auto it = m_requests.find(socket);
    if (it == m_requests.end()) {
        return;
    }
    // Asks for one byte more than the limit, which is enough to notice an answer that is too long
    // without storing the rest: with 65000 bytes held, at most 537 more are read.
    it->answer.append(socket->read(MaxAnswerBytes + 1 - it->answer.size()));
    if (it->answer.size() > MaxAnswerBytes) {
        finish(
            socket, false,
            QStringLiteral("Kannel ответил непонятно: ответ длиннее %1 байт.").arg(MaxAnswerBytes));
        return;
    }
    // Whole once the body is there by its Content-Length; else when Kannel closes.
    const qsizetype headEnd = it->answer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return;
    }
    // The status line has no colon before a header name and is passed over; trimming removes the
    // '\r' that splitting at '\n' leaves behind.
    for (const QByteArray& line : it->answer.left(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            bool number = false;
            const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&number);
            // The 4 is the blank line's "\r\n\r\n": with headEnd at 60 and a length of 20, the
            // answer is whole at 84 bytes. onEnded() erases the entry, so `it` must not be used
            // after it.
            if (number && it->answer.size() >= headEnd + 4 + length) {
                onEnded(socket, {});
            }
            return;
        }
    }
}

// Gets either a transport error, which decides the outcome whatever was received, or an empty
// string, which means the collected answer is to be judged. Each path ends in finish(), after
// which `answer` refers to an erased entry.
void KannelSender::onEnded(QTcpSocket* socket, const QString& error) {
    const auto it = m_requests.constFind(socket);
    if (it == m_requests.cend()) {
        return;
    }
    if (!error.isEmpty()) {
        finish(socket, false, error);
        return;
    }
    QByteArray& answer = m_requests[socket].answer;
    // What came just before the close is read too.
    answer.append(socket->read(qMax<qint64>(0, MaxAnswerBytes - answer.size())));
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    const QList<QByteArray> status = answer.left(answer.indexOf("\r\n")).split(' ');
    bool number = false;
    // "HTTP/1.1 202 Accepted" splits into "HTTP/1.1", "202" and "Accepted", giving 202. value()
    // yields an empty string for a missing part, so a short status line fails the conversion and
    // does not read past the list.
    const int code = status.value(1).toInt(&number);
    if (headEnd < 0 || !status.value(0).startsWith("HTTP/1.") || !number) {
        finish(socket, false,
               answer.isEmpty()
                   ? QStringLiteral("Kannel закрыл соединение, не ответив; ушёл ли ответ, "
                                    "неизвестно.")
                   : QStringLiteral("Kannel ответил непонятно; ушёл ли ответ, неизвестно."));
        return;
    }
    const QByteArray body = answer.mid(headEnd + 4);
    const qsizetype lineEnd = body.indexOf('\n');
    const QString firstLine =
        QString::fromUtf8(body.left(lineEnd < 0 ? body.size() : lineEnd).left(200)).trimmed();
    if (code >= 200 && code < 300) {
        finish(socket, true, QStringLiteral("%1 %2").arg(code).arg(firstLine));
    } else {
        // Set before finish(), which reads it to tell a definite refusal from an unknown outcome.
        m_requests[socket].refused = true;
        finish(socket, false,
               QStringLiteral("Kannel отказал: %1 %2")
                   .arg(code)
                   .arg(firstLine.isEmpty() ? QString::fromLatin1(status.mid(2).join(' '))
                                            : firstLine));
    }
}

void KannelSender::finish(QTcpSocket* socket, bool ok, const QString& result) {
    const auto it = m_requests.find(socket);
    if (it == m_requests.end()) {
        return;
    }
    // Copied because the signals below need the request after its entry is erased. Erasing first
    // also makes any later event for this socket find nothing, so the result is emitted once.
    const Request request = *it;
    m_requests.erase(it);
    socket->disconnect(this);
    socket->abort();
    // Deferred because this usually runs inside one of the socket's own signals.
    socket->deleteLater();
    emit requestLogged(
        QStringLiteral("sendsms %1 (reply %2, reference %3): %4")
            .arg(loggableUrl(request.url), request.replyId, request.reference, result));
    // A slot may delete the sender.
    const QPointer<KannelSender> self(this);
    if (ok) {
        emit sent(request.replyId, request.reference);
    } else {
        // A refused connection was never written, giving false; a timeout after connecting gives
        // true; an answer of 403 was written but refused, giving false.
        emit failed(request.replyId, result, request.written && !request.refused);
    }
    if (self) {
        startWaiting();
    }
}

// Starts requests in the order they were queued. Each is taken out of the queue before it is
// started, so it is never in both containers and pending() counts it once.
void KannelSender::startWaiting() {
    while (!m_waiting.empty() && m_requests.size() < MaxInFlight) {
        Request next = std::move(m_waiting.front());
        m_waiting.pop_front();
        start(std::move(next));
    }
}
