#pragma once

#include <QByteArray>

// A blocking HTTP/1.1 client over one loopback connection, kept alive between requests as an
// SMS gateway keeps it; usable from any thread (plain sockets, no event loop). The tests and the
// gateway benchmark drive the endpoint with it.
class GatewayClient {
public:
    struct Answer {
        int status = 0; // 0: no answer (connection refused, closed, timed out)
        QByteArray body;
    };

    explicit GatewayClient(quint16 port, int timeoutMs = 10000);
    ~GatewayClient();
    GatewayClient(const GatewayClient&) = delete;
    GatewayClient& operator=(const GatewayClient&) = delete;

    Answer get(const QByteArray& target);
    Answer post(const QByteArray& target, const QByteArray& headers, const QByteArray& body);
    // Any bytes as one request; reconnects first when the last answer closed the connection.
    Answer send(const QByteArray& request);

    // "%XX" for every byte but unreserved ones, as a gateway encodes a field value.
    static QByteArray encoded(const QByteArray& value);

private:
    bool connectIfNeeded();
    void closeConnection();

    quint16 m_port;
    int m_timeoutMs;
    int m_fd = -1;
};
