#pragma once

#include "journal/TakenMessage.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP request as the gateway endpoint received it, before anything is decided about it.
struct GatewayHttpRequest {
    enum class Method { Get, Post, Other };
    Method method = Method::Get;
    QByteArray path;
    QByteArray query; // percent-encoded, as it came after "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// What the endpoint makes of one request in the form an SMS gateway's service sends it (Kannel's
// sms-service, GET with every field in the query, or POST with the text as the body and the
// fields in X-Kannel-* headers).
struct GatewayVerdict {
    enum class Kind {
        Message,   // a message to journal: 200 once it is on disk
        Rejected,  // the right secret but no message: journalled as rejected, 400
        TooLarge,  // journalled as rejected, 413
        Forbidden, // no or a wrong secret: logged only, 403
        NotFound,  // not the endpoint's path: 404
        BadMethod, // neither GET nor POST: 405
    };
    Kind kind = Kind::Rejected;
    QString reason; // for the log and the answer's body; never holds the secret
    // For Message, Rejected and TooLarge: what came in (takenAt and votingName left for the
    // caller).
    TakenMessage message;
};

namespace GatewayRequest {

inline constexpr char Path[] = "/sms";
// A text of a long message joined by the gateway stays far below this; a request past it is
// not a message.
inline constexpr qsizetype MaxTextBytes = 16 * 1024;
inline constexpr qsizetype MaxFieldBytes = 256; // sender, recipient, id, SMSC, time, charset
// A message's data coding as the gateway names it (GSM 03.38 coding groups).
inline constexpr int CodingSevenBit = 0;
inline constexpr int CodingEightBit = 1;
inline constexpr int CodingUcs2 = 2;

// The HTTP status a verdict is answered with.
int statusFor(GatewayVerdict::Kind kind);

// secret: the Secret setting, in either form.
GatewayVerdict read(const GatewayHttpRequest& request, const QByteArray& secret);

// The bytes of a field value: '+' is a space, %XX a byte.
QByteArray formDecoded(const QByteArray& value);

// The Secret setting holds the secret itself, or "sha256:" and the hex SHA-256 of it, so that
// Quorvel.ini need not keep it in the clear.
inline constexpr char SecretDigestPrefix[] = "sha256:";
inline constexpr qsizetype SecretDigestBytes = 32;

// The digest to compare with; empty (nothing matches) for an empty or malformed setting.
QByteArray secretDigest(const QByteArray& setting);

// True when the secret given matches the setting, in a time that does not depend on where they
// differ or on their lengths.
bool sameSecret(const QByteArray& given, const QByteArray& setting);

} // namespace GatewayRequest
