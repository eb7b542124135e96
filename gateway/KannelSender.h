#pragma once

#include "gateway/GatewayDeliveryReport.h"
#include "gateway/GatewaySettings.h"

#include <deque>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpSocket;

// One reply to send through the gateway.
struct OutgoingSms {
    QString replyId; // the program's own id of the reply (GatewayDeliveryReport::validId)
    QString to;      // the voter's number: digits, "+" before them at most
    QString text;
    QString smsc; // the SMSC the answered message came in by, so the reply leaves by the same link
    QString from; // the sender to show; empty: the sendsms-user's default-sender
};

// Sends replies through Kannel's sendsms interface ([Gateway] SendUrl, SendUser, SendPassword),
// asking for delivery reports at the gateway endpoint's /dlr (GatewayDeliveryReport). Text goes
// as UTF-8; a text beyond the GSM 7-bit alphabet is sent as UCS-2 (coding=2). A text longer than
// one SMS is split by Kannel, up to the sendsms-user's max-messages.
//
// Each send() makes exactly one HTTP request, and nothing here ever repeats one: a request whose
// answer was lost may have been sent, and whether to try again is the caller's decision. The
// HTTP is spoken here, over a socket per request ("Connection: close"), so that no library can
// send a request again behind the caller's back.
//
// Lives on the thread that creates it (its event loop serves the requests); every send() is
// answered later by sent() or failed(), once, never from within send().
class KannelSender : public QObject {
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 30 * 1000;
    // Requests open at once; more wait their turn.
    static constexpr int MaxInFlight = 32;
    static constexpr qsizetype MaxTextBytes = 16 * 1024;
    static constexpr qsizetype MaxAnswerBytes = 64 * 1024;
    // Every report there is: whether the SMSC took it (8, 16), whether it was buffered (4), and
    // whether it reached the phone (1, 2).
    static constexpr int DeliveryMask = GatewayReport::AllTypes;

    explicit KannelSender(const GatewaySettings& settings, QObject* parent = nullptr);
    ~KannelSender() override;

    // From the first byte sent to the whole answer.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void send(const OutgoingSms& sms);
    // Requests open or waiting.
    int pending() const { return int(m_requests.size() + m_waiting.size()); }

    // The form of a request's URL that may be written down: without user info, user name and
    // password.
    static QString loggableUrl(const QUrl& url);

signals:
    // Kannel took the reply; reference: the request's own, which its delivery reports carry.
    void sent(const QString& replyId, const QString& reference);
    // mayHaveGone: the request reached Kannel and no answer said what became of it (none came
    // in time, the connection closed, the answer was garbled), so the reply may have been sent;
    // false when it never reached Kannel or Kannel refused it.
    void failed(const QString& replyId, const QString& reason, bool mayHaveGone);
    // A line for the log for each request, when it ended: its loggable URL and what came of it.
    void requestLogged(const QString& line);

private:
    struct Request {
        QString replyId;
        QString reference;
        QUrl url;          // for the log
        QByteArray target; // the request line's target, exactly as sent
        QByteArray answer;
        bool written = false; // the request went out to Kannel
        bool refused = false; // Kannel answered it with a refusal
    };

    // Why the reply or the settings cannot make a request; empty when they can.
    QString refusal(const OutgoingSms& sms) const;
    QByteArray requestQuery(const OutgoingSms& sms, const QString& reference) const;
    void start(Request request);
    void onConnected(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    void onEnded(QTcpSocket* socket, const QString& error);
    void finish(QTcpSocket* socket, bool ok, const QString& result);
    void startWaiting();

    const GatewaySettings m_settings;
    const QUrl m_sendUrl;
    QString m_reportEndpoint; // "http://ADDRESS:PORT" of the gateway endpoint
    int m_timeoutMs = DefaultTimeoutMs;
    QHash<QTcpSocket*, Request> m_requests;
    std::deque<Request> m_waiting;
};
