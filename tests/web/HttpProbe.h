#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QTcpSocket>

// Raw HTTP over loopback from the test's thread, while the server runs on its own: what a
// browser, a script or a careless client would send, byte for byte.
struct HttpAnswer {
    int status = 0; // 0: no answer, the connection closed or timed out
    QByteArray headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : headers.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
                return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }
};

inline HttpAnswer parseAnswer(const QByteArray& raw) {
    HttpAnswer answer;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (!raw.startsWith("HTTP/1.1 ") || end < 0) {
        return answer;
    }
    answer.status = raw.mid(9, 3).toInt();
    answer.headers = raw.left(end);
    answer.body = raw.mid(end + 4);
    return answer;
}

// Sends the bytes and reads until the answer is whole (by its length), the server closes or
// timeoutMs pass.
inline HttpAnswer exchange(quint16 port, const QByteArray& request, int timeoutMs = 5000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs)) {
        return {};
    }
    socket.write(request);
    socket.waitForBytesWritten(timeoutMs);
    QByteArray raw;
    QElapsedTimer clock;
    clock.start();
    const bool head = request.startsWith("HEAD ");
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        if (socket.waitForReadyRead(100)) {
            raw += socket.readAll();
        }
        const HttpAnswer sofar = parseAnswer(raw);
        const QByteArray length = sofar.header("content-length");
        if (sofar.status != 0 && !length.isEmpty() &&
            (head || sofar.body.size() >= length.toLongLong())) {
            return sofar;
        }
    }
    raw += socket.readAll();
    return parseAnswer(raw);
}

inline HttpAnswer get(quint16 port, const QByteArray& target, const QByteArray& extra = {}) {
    return exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                              "Connection: close\r\n\r\n");
}

// The events of a stream, read as they come.
class EventStream {
public:
    explicit EventStream(quint16 port, const QByteArray& target = "/api/events") {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (m_socket.waitForConnected(5000)) {
            m_socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
    }
    // Waits up to timeoutMs for the next event's data.
    QByteArray next(int timeoutMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const qsizetype start = m_buffer.indexOf("data: ");
            const qsizetype end = start < 0 ? -1 : m_buffer.indexOf("\n\n", start);
            if (end >= 0) {
                const QByteArray data = m_buffer.mid(start + 6, end - start - 6);
                m_buffer.remove(0, end + 2);
                return data;
            }
            if (clock.elapsed() > timeoutMs ||
                m_socket.state() != QAbstractSocket::ConnectedState) {
                return {};
            }
            if (m_socket.waitForReadyRead(50)) {
                m_buffer += m_socket.readAll();
            }
        }
    }
    // Every event that arrives within ms.
    QList<QByteArray> during(int ms) {
        QList<QByteArray> events;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const QByteArray data = next(int(std::max<qint64>(1, ms - clock.elapsed())));
            if (!data.isEmpty()) {
                events.append(data);
            }
        }
        return events;
    }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};
