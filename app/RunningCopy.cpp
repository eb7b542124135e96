#include "app/RunningCopy.h"

#include <cerrno>
#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString LockName = QStringLiteral("quorvel.lock");
const QString SocketName = QStringLiteral("quorvel.socket");
// What a second copy sends to the running one.
const QByteArray ShowRequest = "show\n";
constexpr int AskTimeoutMs = 1000;

// Opens (creating it when missing) the marker file; -1 on a failure.
int openLock() {
    const QString folder = RunningCopy::folder();
    if (folder.isEmpty()) {
        return -1;
    }
    return ::open(QFile::encodeName(RunningCopy::lockPath()).constData(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

} // namespace

QString RunningCopy::folder() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        // Without a runtime folder, one of our own that nobody else may enter.
        runtime = QDir::tempPath() + QStringLiteral("/quorvel-") + QString::number(::getuid());
        if (!QDir().mkpath(runtime) ||
            !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner)) {
            return {};
        }
    }
    return runtime;
}

QString RunningCopy::lockPath() {
    return folder() + u'/' + LockName;
}

QString RunningCopy::socketPath() {
    return folder() + u'/' + SocketName;
}

bool RunningCopy::isRunning() {
    const int fd = openLock();
    if (fd < 0) {
        return false;
    }
    // A lock of a description of our own conflicts with any holder, this process included.
    const bool running = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return running;
}

qint64 RunningCopy::runningProcessId() {
    QFile file(lockPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.read(32).trimmed().toLongLong();
}

bool RunningCopy::askToShow() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(AskTimeoutMs)) {
        return false;
    }
    socket.write(ShowRequest);
    const bool sent = socket.waitForBytesWritten(AskTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

RunningCopy::RunningCopy() {
    QObject::connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(ShowRequest.trimmed())) {
                    emit showRequested();
                }
                socket->disconnectFromServer();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

RunningCopy::~RunningCopy() {
    release();
}

RunningCopy::Taken RunningCopy::take() {
    if (isHeld()) {
        return Taken::Held;
    }
    const int fd = openLock();
    if (fd < 0) {
        return Taken::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Taken::Running : Taken::Failed;
    }
    m_fd = fd;
    // The process id, for the second copy's message.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd, pid.constData(), pid.size(), 0);
    }
    // Only the holder of the lock touches the socket, so a file left by a crash can go.
    QLocalServer::removeServer(socketPath());
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(socketPath());
    return Taken::Held;
}

void RunningCopy::release() {
    if (m_fd < 0) {
        return;
    }
    m_server.close();
    ::close(m_fd);
    m_fd = -1;
}
