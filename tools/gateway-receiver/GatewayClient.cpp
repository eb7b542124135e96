#include "tools/gateway-receiver/GatewayClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <QList>
#include <sys/socket.h>
#include <unistd.h>

GatewayClient::GatewayClient(quint16 port, int timeoutMs) : m_port(port), m_timeoutMs(timeoutMs) {}

GatewayClient::~GatewayClient() {
    closeConnection();
}

void GatewayClient::closeConnection() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool GatewayClient::connectIfNeeded() {
    // Only the descriptor is tested, so a peer that has hung up meanwhile shows in send, which
    // closes the socket and leaves the next request to reconnect.
    if (m_fd >= 0) {
        return true;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeConnection();
        return false;
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

QByteArray GatewayClient::encoded(const QByteArray& value) {
    return value.toPercentEncoding();
}

GatewayClient::Answer GatewayClient::get(const QByteArray& target) {
    return send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

GatewayClient::Answer GatewayClient::post(const QByteArray& target, const QByteArray& headers,
                                          const QByteArray& body) {
    return send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

GatewayClient::Answer GatewayClient::send(const QByteArray& request) {
    Answer answer;
    if (!connectIfNeeded()) {
        return answer;
    }
    const char* data = request.constData();
    qsizetype left = request.size();
    while (left > 0) {
        // The kernel may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(m_fd, data, size_t(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            closeConnection();
            return answer;
        }
        data += n;
        left -= n;
    }
    QByteArray in;
    qsizetype headerEnd = -1;
    qsizetype contentLength = -1;
    bool closeAfter = false;
    for (;;) {
        // With headerEnd 40 and a length of 10, 54 bytes must be in: the 4 are the blank line's CR
        // LF CR LF.
        if (headerEnd >= 0 && contentLength >= 0 && in.size() >= headerEnd + 4 + contentLength) {
            break;
        }
        pollfd p{m_fd, POLLIN, 0};
        // The time-out counts for each wait, not for the whole answer, so an answer that keeps
        // trickling in may take longer.
        if (::poll(&p, 1, m_timeoutMs) <= 0) {
            closeConnection();
            return answer;
        }
        char buffer[16384];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            closeConnection();
            if (headerEnd < 0) {
                return answer;
            }
            break;
        }
        in.append(buffer, n);
        if (headerEnd < 0 && (headerEnd = in.indexOf("\r\n\r\n")) >= 0) {
            // Splitting at LF leaves a CR on each line, which trimmed() removes below. "HTTP/1.1
            // 200 OK" gives 200; a missing field gives 0.
            const QList<QByteArray> lines = in.left(headerEnd).split('\n');
            const QList<QByteArray> statusLine = lines.value(0).split(' ');
            answer.status = statusLine.value(1).toInt();
            for (const QByteArray& line : lines) {
                const QByteArray lower = line.trimmed().toLower();
                if (lower.startsWith("content-length:")) {
                    contentLength = lower.mid(15).trimmed().toLongLong();
                } else if (lower == "connection: close") {
                    closeAfter = true;
                }
            }
            // Without a length the body counts as empty; otherwise the loop would wait on a
            // kept-alive connection until the time-out.
            if (contentLength < 0) {
                contentLength = 0;
            }
        }
    }
    answer.body = in.mid(headerEnd + 4, contentLength);
    if (closeAfter) {
        closeConnection();
    }
    return answer;
}
