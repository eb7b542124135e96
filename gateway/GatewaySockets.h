#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The endpoint's connections as plain sockets in one epoll set. The event loop of the
// endpoint's thread waits on that single descriptor however many connections are open, and a
// wake-up costs what is ready, not what is open: a thousand slow connections beside the gateway's
// own do not slow each request down.
//
// Level-triggered: a connection stays ready until it is read, so one whose reading is paused
// (its request handed on) must say so with setReading(false), or it is reported again and
// again. Lives on the thread that creates it.
class GatewaySockets : public QObject {
    Q_OBJECT

public:
    using Id = quint64; // never reused, unlike a descriptor

    enum class Input {
        Open,   // what had come is read; more may come
        Ended,  // the peer sends no more (what came before the end is read)
        Failed, // the connection broke
    };

    explicit GatewaySockets(QObject* parent = nullptr);
    ~GatewaySockets() override; // closes every socket

    // False, with errorString(), when the epoll set could not be had.
    bool isValid() const { return m_epoll >= 0; }
    QString errorString() const { return m_error; }

    // Takes over a connected socket and watches it for reading; 0 (the socket closed) when it
    // cannot be watched.
    Id adopt(int descriptor);
    // Closes at once; what was not sent yet is dropped.
    void close(Id id);
    void closeAll();
    bool contains(Id id) const { return m_sockets.contains(id); }

    // Appends to `into` what has come, up to `max` bytes.
    Input read(Id id, QByteArray& into, qint64 max);
    // Reads and drops what has come.
    Input discard(Id id);
    // Sends at once as much as the system takes; the rest goes as the connection drains.
    void write(Id id, const QByteArray& bytes);
    // What was written and is not sent yet.
    qint64 bytesToWrite(Id id) const;
    // Ends the sending side once everything written is sent.
    void finish(Id id);
    void setReading(Id id, bool reading);

signals:
    // Something came (or the end): read() it, or setReading(false).
    void readyRead(Id id);
    // The connection broke or was closed while not being read: close() it.
    void broken(Id id);
    // Everything written that had to wait is sent now.
    void drained(Id id);

private:
    struct Socket {
        int fd = -1;
        QByteArray out; // not sent yet, from `sent` on
        qsizetype sent = 0;
        bool reading = true;
        bool finishing = false;
        bool failed = false;
        quint32 events = 0; // as the epoll set has them
    };

    void onReady();
    void flush(Id id, Socket& socket);
    void watch(Id id, Socket& socket);
    void fail(Id id, Socket& socket);

    int m_epoll = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<Id, Socket> m_sockets;
    Id m_nextId = 1;
    QString m_error;
};
