/*
 * Makes the signed callback URL that goes out with a reply, and checks the query that comes back
 * when the gateway fetches it. Both directions compute the signature with the same helper from
 * reply id, reference and secret, so a change to that computation invalidates URLs already handed
 * out. Reading goes from splitting the fields to the ids, the signature, the type and then the
 * free fields, and the first failure ends it with a reason. No state is kept between calls.
 */
#include "gateway/GatewayDeliveryReport.h"

#include "gateway/GatewayRequest.h"

#include <QHash>
#include <QMessageAuthenticationCode>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

constexpr char ReplyField[] = "reply";
constexpr char ReferenceField[] = "ref";
constexpr char SignatureField[] = "sig";
constexpr char TypeField[] = "type";
constexpr char SmscField[] = "smsc";
constexpr char TimeField[] = "ts";
// What the gateway fills in: the report's value, the SMSC's id, the time (seconds since 1970).
constexpr char GatewayEscapes[] = "&type=%d&smsc=%i&ts=%T";

// 128 bits of the HMAC, in hex.
constexpr qsizetype SignatureHexLength = 32;

QByteArray signature(const QString& replyId, const QString& reference, const QByteArray& secret) {
    const QByteArray key = GatewayRequest::secretDigest(secret);
    // An empty digest means there is no usable key; the empty result makes callbackUrl() give no
    // URL and read() refuse the report.
    if (key.isEmpty()) {
        return {};
    }
    // The newline marks where one id ends. Without it "ab" with "c" and "a" with "bc" would share
    // a signature; validId() admits no newline, so the join is unambiguous.
    return QMessageAuthenticationCode::hash(replyId.toLatin1() + '\n' + reference.toLatin1(), key,
                                            QCryptographicHash::Sha256)
        .toHex()
        .left(SignatureHexLength);
}

// Compared without an early exit, so that the time taken tells nothing of where they differ.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // A differing bit stays set in diff, so one mismatch at any position leaves it non-zero.
        diff |= uchar(a.at(i)) ^ uchar(b.at(i));
    }
    return diff == 0;
}

// An empty value passes, which lets the SMSC and the time be absent.
bool plainField(const QByteArray& value) {
    if (value.size() > GatewayRequest::MaxFieldBytes) {
        return false;
    }
    for (const char c : value) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f) {
            return false;
        }
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() converts lazily: building the QString is what runs the decoder, so hasError() means
    // something only after this line.
    const QString text = decoder.decode(value);
    return !decoder.hasError();
}

GatewayReport refused(const QString& reason) {
    GatewayReport report;
    report.reason = reason;
    return report;
}

} // namespace

namespace GatewayDeliveryReport {

bool validId(const QString& id) {
    if (id.isEmpty() || id.size() > MaxIdLength) {
        return false;
    }
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' || u == u'_' ||
                        u == u':' || u == u'~';
        if (!ok) {
            return false;
        }
    }
    return true;
}

QString callbackUrl(const QString& endpoint, const QString& replyId, const QString& reference,
                    const QByteArray& secret) {
    const QByteArray sig = signature(replyId, reference, secret);
    if (sig.isEmpty() || !validId(replyId) || !validId(reference)) {
        return {};
    }
    return endpoint + QLatin1String(Path) + u'?' + QLatin1String(ReplyField) + u'=' + replyId +
           u'&' + QLatin1String(ReferenceField) + u'=' + reference + u'&' +
           QLatin1String(SignatureField) + u'=' + QString::fromLatin1(sig) +
           QLatin1String(GatewayEscapes);
}

GatewayReport read(const QByteArray& query, const QByteArray& secret) {
    QHash<QByteArray, QByteArray> fields;
    for (const QByteArray& pair : query.split('&')) {
        // Empty pieces, as in "a=1&&b=2", are skipped.
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = GatewayRequest::formDecoded(eq < 0 ? pair : pair.left(eq));
        // Names are compared after decoding, so "ref" and "re%66" count as the same field and the
        // second is refused.
        if (fields.contains(name)) {
            return refused(QStringLiteral("delivery report: a field given twice"));
        }
        // Only the first "=" separates: "a=b=c" gives a the value "b=c".
        fields.insert(name, eq < 0 ? QByteArray() : GatewayRequest::formDecoded(pair.mid(eq + 1)));
    }
    // Latin-1 maps each byte to one character, so a byte above 0x7F stays visible to validId() and
    // is refused there.
    const QString replyId = QString::fromLatin1(fields.value(ReplyField));
    const QString reference = QString::fromLatin1(fields.value(ReferenceField));
    if (!validId(replyId) || !validId(reference)) {
        return refused(QStringLiteral("delivery report: no reply or reference, or not an id"));
    }
    const QByteArray expected = signature(replyId, reference, secret);
    // The empty case must be tested by itself: a missing signature is also empty and would
    // otherwise compare equal.
    if (expected.isEmpty() || !sameBytes(fields.value(SignatureField), expected)) {
        return refused(QStringLiteral("delivery report: wrong signature"));
    }
    const QByteArray typeValue = fields.value(TypeField);
    bool number = false;
    const int type = typeValue.toInt(&number);
    // A report carries one value, not a mask: 3, which is Delivered and Undelivered together, is
    // refused.
    const bool known = type == GatewayReport::Delivered || type == GatewayReport::Undelivered ||
                       type == GatewayReport::Queued || type == GatewayReport::SmscAccepted ||
                       type == GatewayReport::SmscRejected;
    if (!number || !known) {
        // The received value is cut to 16 bytes and percent-encoded, so control characters in it
        // cannot break the log line.
        return refused(QStringLiteral("delivery report: type \"%1\" not understood")
                           .arg(QString::fromLatin1(typeValue.left(16).toPercentEncoding())));
    }
    const QByteArray smsc = fields.value(SmscField);
    const QByteArray time = fields.value(TimeField);
    if (!plainField(smsc) || !plainField(time)) {
        return refused(QStringLiteral("delivery report: a field too long or not text"));
    }
    GatewayReport report;
    // Without a time the report is still accepted and its time stays an invalid QDateTime.
    if (!time.isEmpty()) {
        bool seconds = false;
        const qint64 value = time.toLongLong(&seconds);
        if (!seconds || value <= 0) {
            return refused(QStringLiteral("delivery report: time not understood"));
        }
        report.time = QDateTime::fromSecsSinceEpoch(value, QTimeZone::utc());
    }
    // Set only after the last check; a refused report carries its reason and no ids.
    report.ok = true;
    report.replyId = replyId;
    report.reference = reference;
    report.type = type;
    report.smsc = QString::fromUtf8(smsc);
    return report;
}

} // namespace GatewayDeliveryReport
