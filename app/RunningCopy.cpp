#include "RunningCopy.h"

#include <QLocalSocket>

bool RunningCopy::isRunning(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // A live server accepts at once, even while its copy is busy; a stale file refuses.
    const bool running = socket.waitForConnected(1000);
    socket.abort();
    return running;
}

RunningCopy::RunningCopy() {
    // Callers that only look for the marker are let go at once.
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
}

bool RunningCopy::hold(const QString& name) {
    if (m_server.isListening()) {
        return true;
    }
    if (m_server.listen(name)) {
        return true;
    }
    if (m_server.serverError() == QAbstractSocket::AddressInUseError && !isRunning(name)) {
        QLocalServer::removeServer(name);
        return m_server.listen(name);
    }
    return false;
}
