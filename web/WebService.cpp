/*
 * Runs the results server on its own thread and gives the owner plain calls that wait for it.
 * start() creates the server, moves it over and has it listen there; afterwards new results reach
 * it as queued signals, and stop() deletes it there before ending the thread. The listening flag,
 * port and address are copies kept on this side, so reading them never touches the server.
 */
#include "web/WebService.h"

#include "web/ResultsServer.h"

#include <QHostAddress>
#include <QNetworkInterface>

WebService::WebService(QObject* parent) : QObject(parent) {
    m_thread.setObjectName(QStringLiteral("web"));
}

WebService::~WebService() {
    stop();
}

bool WebService::start(const WebSettings& settings, const QByteArray& json) {
    stop();
    // No parent, because an object that has one cannot be moved to another thread.
    m_server = new ResultsServer(settings);
    connect(this, &WebService::resultsReady, m_server, &ResultsServer::setResults,
            Qt::QueuedConnection);
    connect(m_server, &ResultsServer::requestRefused, this, &WebService::requestRefused);
    m_server->moveToThread(&m_thread);
    m_thread.start();
    bool listening = false;
    quint16 port = 0;
    QString error;
    // The call blocks until the lambda has run, which keeps the captured locals alive; the results
    // go in before start(), so that the first request finds them.
    QMetaObject::invokeMethod(
        m_server,
        [server = m_server, &listening, &port, &error, json] {
            server->setResults(json);
            listening = server->start();
            port = server->port();
            error = server->errorString();
        },
        Qt::BlockingQueuedConnection);
    m_listening = listening;
    m_port = port;
    m_address = settings.address.trimmed();
    // stop() clears m_error, so the reason is stored after it.
    if (!m_listening) {
        stop();
        m_error = error;
    }
    return m_listening;
}

void WebService::stop() {
    // The deletion needs the thread's event loop, so it comes before quit(). Called from m_thread
    // itself, the blocking call would deadlock.
    if (m_server != nullptr) {
        // Deleted on its own thread, with its sockets.
        QMetaObject::invokeMethod(
            m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
        m_server = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
    m_listening = false;
    m_port = 0;
    m_error.clear();
}

QStringList WebService::baseAddresses() const {
    if (!m_listening) {
        return {};
    }
    const auto base = [this](const QHostAddress& address) {
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? u'[' + address.toString() + u']'
                                 : address.toString();
        return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
    };
    QHostAddress address;
    if (m_address.compare(u"localhost", Qt::CaseInsensitive) == 0 ||
        !address.setAddress(m_address)) {
        return {base(QHostAddress(QHostAddress::LocalHost))};
    }
    if (address != QHostAddress(QHostAddress::AnyIPv4) &&
        address != QHostAddress(QHostAddress::AnyIPv6) &&
        address != QHostAddress(QHostAddress::Any)) {
        return {base(address)};
    }
    // Listening on every address: the ones a screen in the hall can reach, loopback last.
    QStringList list;
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
        if (!own.isLoopback() && own.protocol() == QAbstractSocket::IPv4Protocol) {
            list.append(base(own));
        }
    }
    list.append(base(QHostAddress(QHostAddress::LocalHost)));
    return list;
}
