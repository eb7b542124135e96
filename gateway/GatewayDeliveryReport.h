#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A delivery report that the SMS gateway (Kannel) fetches from the endpoint for a reply it
// sent: the dlr-url given with the reply, with the gateway's escapes (%d, %i, %T) filled in.
// The URL names the reply and carries a signature made with the endpoint's secret, so that
// nothing but the gateway that was given the URL can report on a reply.
struct GatewayReport {
    // The gateway's delivery report values (its dlr-mask bits); one of them per report.
    enum Type {
        Delivered = 1,    // to the phone
        Undelivered = 2,  // to the phone
        Queued = 4,       // buffered by the SMSC
        SmscAccepted = 8, // delivered to the SMSC
        SmscRejected = 16,
    };
    static constexpr int AllTypes = Delivered | Undelivered | Queued | SmscAccepted | SmscRejected;

    bool ok = false;
    QString reason; // when not ok: for the log and the answer's body
    QString replyId;
    QString reference; // of the request that sent the reply
    int type = 0;
    QString smsc;   // the SMSC the report came by
    QDateTime time; // when the gateway had it
};

namespace GatewayDeliveryReport {

inline constexpr char Path[] = "/dlr";
// An id of a reply or a reference: letters, digits and "-._:~", so that it needs no escaping
// in the URL and cannot be mistaken for one of the gateway's escapes.
inline constexpr qsizetype MaxIdLength = 64;
bool validId(const QString& id);

// The dlr-url for a reply sent with the given reference, the gateway's escapes left for it to
// fill in. endpoint: "http://ADDRESS:PORT" of the endpoint; secret: the Secret setting.
QString callbackUrl(const QString& endpoint, const QString& replyId, const QString& reference,
                    const QByteArray& secret);

// What a report's query says; not ok for a wrong signature, a missing or unknown type, a field
// given twice or not understood.
GatewayReport read(const QByteArray& query, const QByteArray& secret);

} // namespace GatewayDeliveryReport
