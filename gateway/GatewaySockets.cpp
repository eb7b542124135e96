/*
 * Serves many non-blocking sockets from one epoll set, whose descriptor a single QSocketNotifier
 * watches in the Qt event loop. adopt takes a descriptor and gives back an id; onReady turns
 * events into readyRead, drained and broken, and the owner answers by calling read, write, finish
 * or close with that id. write sends at once what the kernel takes and keeps the rest for the next
 * writable event. watch keeps the registered events in step with each socket's state. An owner may
 * close sockets inside a signal, so ids are looked up again after one.
 */
#include "gateway/GatewaySockets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QMetaObject>
#include <QSocketNotifier>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Events taken from the set per wake-up; what is left is reported on the next one.
constexpr int EventsPerWake = 256;
constexpr qsizetype ReadChunk = 16 * 1024;

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace

GatewaySockets::GatewaySockets(QObject* parent) : QObject(parent) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &GatewaySockets::onReady);
}

GatewaySockets::~GatewaySockets() {
    closeAll();
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    if (m_epoll >= 0) {
        ::close(m_epoll);
    }
}

// Takes ownership of the descriptor even on failure: it is closed and 0 returned, so the caller
// must not close it again.
GatewaySockets::Id GatewaySockets::adopt(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (m_epoll < 0 || flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(descriptor);
        return 0;
    }
    const Id id = m_nextId++;
    epoll_event event{};
    event.events = EPOLLIN;
    // The id, not a pointer, goes into the event, so one reported for a socket already closed
    // finds nothing.
    event.data.u64 = id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        ::close(descriptor);
        return 0;
    }
    Socket& socket = m_sockets[id];
    socket.fd = descriptor;
    socket.events = EPOLLIN;
    return id;
}

void GatewaySockets::close(Id id) {
    const auto it = m_sockets.find(id);
    if (it == m_sockets.end()) {
        return;
    }
    // Closing the descriptor takes it out of the set.
    ::close(it->fd);
    m_sockets.erase(it);
}

void GatewaySockets::closeAll() {
    for (const Socket& socket : std::as_const(m_sockets)) {
        ::close(socket.fd);
    }
    m_sockets.clear();
}

GatewaySockets::Input GatewaySockets::read(Id id, QByteArray& into, qint64 max) {
    const auto it = m_sockets.find(id);
    if (it == m_sockets.end() || it->failed) {
        return Input::Failed;
    }
    while (max > 0) {
        const qsizetype at = into.size();
        const qsizetype chunk = qsizetype(std::min<qint64>(max, ReadChunk));
        into.resize(at + chunk);
        const ssize_t n = ::recv(it->fd, into.data() + at, size_t(chunk), 0);
        // Takes back the unused part of the chunk; on an error n is -1 and the buffer returns to
        // its old size.
        into.resize(at + std::max<qsizetype>(0, n));
        if (n == 0) {
            return Input::Ended;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return wouldBlock() ? Input::Open : Input::Failed;
        }
        max -= n;
        if (n < chunk) {
            break; // all there was; the next wake-up tells of more
        }
    }
    return Input::Open;
}

GatewaySockets::Input GatewaySockets::discard(Id id) {
    QByteArray dropped;
    Input input = Input::Open;
    do {
        dropped.clear();
        input = read(id, dropped, ReadChunk);
    } while (input == Input::Open && dropped.size() == ReadChunk);
    return input;
}

void GatewaySockets::write(Id id, const QByteArray& bytes) {
    const auto it = m_sockets.find(id);
    if (it == m_sockets.end() || it->failed || bytes.isEmpty()) {
        return;
    }
    // A sent prefix is dropped here rather than after each partial send, which would move the rest
    // each time: with 100 bytes queued and 60 sent, 40 stay in front of the new ones.
    if (it->sent > 0) {
        it->out.remove(0, it->sent);
        it->sent = 0;
    }
    it->out += bytes;
    flush(id, *it);
}

qint64 GatewaySockets::bytesToWrite(Id id) const {
    const auto it = m_sockets.constFind(id);
    return it == m_sockets.cend() ? 0 : it->out.size() - it->sent;
}

void GatewaySockets::finish(Id id) {
    const auto it = m_sockets.find(id);
    if (it == m_sockets.end()) {
        return;
    }
    // The write side closes once the queue is empty, which may be at once; the read side stays
    // open.
    it->finishing = true;
    flush(id, *it);
}

void GatewaySockets::setReading(Id id, bool reading) {
    const auto it = m_sockets.find(id);
    if (it == m_sockets.end() || it->reading == reading) {
        return;
    }
    it->reading = reading;
    watch(id, *it);
}

void GatewaySockets::flush(Id id, Socket& socket) {
    while (!socket.failed && socket.sent < socket.out.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the process.
        const ssize_t n =
            ::send(socket.fd, socket.out.constData() + socket.sent,
                   size_t(socket.out.size() - socket.sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (!wouldBlock()) {
                fail(id, socket);
            }
            break;
        }
        socket.sent += n;
    }
    if (socket.sent == socket.out.size()) {
        socket.out.clear();
        socket.sent = 0;
        if (socket.finishing && !socket.failed) {
            ::shutdown(socket.fd, SHUT_WR);
        }
    }
    watch(id, socket);
}

void GatewaySockets::watch(Id id, Socket& socket) {
    // EPOLLOUT is asked for only while bytes wait: the set is level-triggered, and an idle
    // writable socket would wake the loop without end.
    quint32 events = socket.reading && !socket.failed ? quint32(EPOLLIN) : 0;
    if (!socket.out.isEmpty() && !socket.failed) {
        events |= EPOLLOUT;
    }
    if (events == socket.events) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, socket.fd, &event) == 0) {
        // Noted only when the change took, so the next call tries again.
        socket.events = events;
    }
}

// A send that failed: nothing more goes out, and the owner hears of it from the event loop,
// never from inside its own write.
void GatewaySockets::fail(Id id, Socket& socket) {
    socket.failed = true;
    socket.out.clear();
    socket.sent = 0;
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (m_sockets.contains(id)) {
                emit broken(id);
            }
        },
        Qt::QueuedConnection);
}

void GatewaySockets::onReady() {
    epoll_event events[EventsPerWake];
    // Timeout 0: take what is ready and never block the event loop.
    const int count = ::epoll_wait(m_epoll, events, EventsPerWake, 0);
    for (int i = 0; i < count; ++i) {
        const Id id = events[i].data.u64;
        const quint32 what = events[i].events;
        // Each one looked up again: handling the ones before may have closed it.
        auto it = m_sockets.find(id);
        if (it == m_sockets.end()) {
            continue;
        }
        if (what & EPOLLOUT) {
            flush(id, *it);
            if (it->out.isEmpty() && !it->failed) {
                emit drained(id);
                // The drained handler may have closed this socket, which makes the iterator stale.
                it = m_sockets.find(id);
                if (it == m_sockets.end()) {
                    continue;
                }
            }
        }
        if (!(what & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
            continue;
        }
        // EPOLLHUP and EPOLLERR arrive even when not asked for, so a socket whose reading is
        // paused is reported as broken instead.
        if (it->reading && !it->failed) {
            emit readyRead(id); // the read finds the end or the failure
        } else if (what & (EPOLLHUP | EPOLLERR)) {
            emit broken(id);
        }
    }
}
