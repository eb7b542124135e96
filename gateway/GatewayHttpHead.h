#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

// The head of one HTTP/1.x request (request line and header block) as the gateway endpoint reads
// it: strictly, so that a request whose framing cannot be trusted is refused whole instead of
// being guessed at. Only what a gateway's sms-service sends is taken: origin-form targets, a
// body framed by one Content-Length, no transfer codings.
class GatewayHttpHead {
public:
    // Protocol limits. The request line holds a whole message's fields in a GET, so it may
    // take most of a request.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    static constexpr qsizetype MaxHeaderLineBytes = 8 * 1024;
    static constexpr int MaxHeaders = 100;
    static constexpr int MaxContentLengthDigits = 18;

    enum class State {
        Incomplete, // more bytes are needed
        Complete,   // headBytes() bytes make a well-formed head
        Bad,        // refused with status() and reason()
    };
    enum class Method { Get, Post, Other };

    // The reason phrase of an answer's status line.
    static QByteArray statusPhrase(int status);

    // Reads the head at the start of bytes.
    static GatewayHttpHead parse(QByteArrayView bytes);

    State state() const { return m_state; }
    int status() const { return m_status; }
    QString reason() const { return m_reason; }
    qsizetype headBytes() const { return m_headBytes; }

    Method method() const { return m_method; }
    const QByteArray& path() const { return m_path; }
    const QByteArray& query() const { return m_query; } // percent-encoded, after "?"
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    qint64 contentLength() const { return m_contentLength; }
    // Whether the connection ends after the answer: "Connection: close", or HTTP/1.0 without
    // "Connection: keep-alive".
    bool closeAfter() const { return m_close; }
    bool isHttp10() const { return m_http10; }
    bool expectsContinue() const { return m_expectContinue; }

private:
    GatewayHttpHead& refuse(int status, const QString& reason);
    bool readRequestLine(QByteArrayView line);
    bool readHeader(QByteArrayView line);

    State m_state = State::Incomplete;
    int m_status = 0;
    QString m_reason;
    qsizetype m_headBytes = 0;
    Method m_method = Method::Other;
    QByteArray m_path;
    QByteArray m_query;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_contentLength = 0;
    bool m_haveContentLength = false;
    bool m_close = false;
    bool m_keepAlive = false;
    bool m_http10 = false;
    bool m_expectContinue = false;
};
