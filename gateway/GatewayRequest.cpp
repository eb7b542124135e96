/*
 * Turns one received HTTP request into a verdict: a message to journal, a rejection that still
 * carries a record, or a refusal with no message. read drives it: path, secret and method are
 * checked first, then the fields are gathered from the query or the headers, then they are
 * validated before the text is decoded. It keeps no state between calls, so a verdict depends on
 * the request and the secret setting alone. Query values are form-decoded once, in queryFields;
 * the raw query is used again only for a rejected request's record, with the secret taken out.
 */
#include "gateway/GatewayRequest.h"

#include <optional>
#include <QCryptographicHash>
#include <QHash>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

// Query fields of the sms-service's get-url.
constexpr char SecretField[] = "secret";
constexpr char FromField[] = "from";
constexpr char ToField[] = "to";
constexpr char TextField[] = "text";
constexpr char CodingField[] = "coding";
constexpr char CharsetField[] = "charset";
constexpr char TimeField[] = "time";
constexpr char IdField[] = "id";
constexpr char SmscField[] = "smsc";

// Headers of the sms-service's post-url.
constexpr char FromHeader[] = "x-kannel-from";
constexpr char ToHeader[] = "x-kannel-to";
constexpr char TimeHeader[] = "x-kannel-time";
constexpr char SmscHeader[] = "x-kannel-smsc";
constexpr char CodingHeader[] = "x-kannel-coding";
constexpr char ContentTypeHeader[] = "content-type";

// Fields whose value is kept out of anything the endpoint writes down.
bool isSecretField(const QByteArray& name) {
    // Compared after decoding, so a name written as "%73ecret" is kept out as well.
    return GatewayRequest::formDecoded(name) == SecretField;
}

struct Fields {
    QHash<QByteArray, QByteArray> values; // decoded bytes by field name
    bool duplicate = false;
};

// Splits on '&' and '=' before decoding, so an encoded separator such as %26 stays inside its
// value. A name without '=' gets an empty value. For "a=1&a=2" the last value stays and duplicate
// is set, which read rejects.
Fields queryFields(const QByteArray& query) {
    Fields fields;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = GatewayRequest::formDecoded(eq < 0 ? pair : pair.left(eq));
        const QByteArray value =
            eq < 0 ? QByteArray() : GatewayRequest::formDecoded(pair.mid(eq + 1));
        if (fields.values.contains(name)) {
            fields.duplicate = true;
        }
        fields.values.insert(name, value);
    }
    return fields;
}

// The first header of that name wins. An absent header and an empty one both give an empty value;
// hasHeader tells them apart.
QByteArray headerValue(const GatewayHttpRequest& request, const char* name) {
    for (const auto& [key, value] : request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value.trimmed();
        }
    }
    return {};
}

bool hasHeader(const GatewayHttpRequest& request, const char* name) {
    for (const auto& header : request.headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The charset parameter of a Content-Type value, with or without quotes.
QByteArray contentTypeCharset(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset=")) {
            QByteArray value = p.mid(int(sizeof("charset=") - 1)).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value.trimmed();
        }
    }
    return {};
}

// The query without its secret, for a rejected request's record.
QByteArray queryWithoutSecret(const QByteArray& query) {
    QList<QByteArray> kept;
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (!pair.isEmpty() && !isSecretField(eq < 0 ? pair : pair.left(eq))) {
            kept.append(pair);
        }
    }
    return kept.join('&');
}

struct DecodedText {
    bool ok = false;
    QString text;
    QString error;
};

DecodedText strictly(QStringDecoder decoder, const QByteArray& bytes, const QByteArray& charset) {
    DecodedText out;
    if (!decoder.isValid()) {
        out.error = QStringLiteral("unknown charset \"%1\"").arg(QString::fromLatin1(charset));
        return out;
    }
    // The conversion to QString does the decoding, so it has to come before hasError is asked.
    out.text = decoder.decode(bytes);
    if (decoder.hasError()) {
        out.error = QStringLiteral("text is not valid %1").arg(QString::fromLatin1(charset));
        out.text.clear();
        return out;
    }
    // A lone surrogate decodes without an error in UTF-16 but is no character.
    for (qsizetype i = 0; i < out.text.size(); ++i) {
        const QChar c = out.text.at(i);
        // A high surrogate followed by a low one is one character, so both are stepped over; any
        // other surrogate fails the text.
        if (c.isHighSurrogate() && i + 1 < out.text.size() && out.text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out.error = QStringLiteral("text is not valid %1: an unpaired surrogate")
                            .arg(QString::fromLatin1(charset));
            out.text.clear();
            return out;
        }
    }
    out.ok = true;
    return out;
}

// A field's text: UTF-8, strictly; nullopt when it is not.
std::optional<QString> utf8Field(const QByteArray& value) {
    // Stateless makes a sequence cut off at the end an error instead of one waiting for more
    // bytes: a lone C3 byte gives nullopt.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(value);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The text in the charset the gateway names; without a name, by the data coding: UCS-2 is
// UTF-16BE (the gateway passes it on raw unless it recodes), anything else UTF-8.
DecodedText decodeText(const QByteArray& bytes, const QByteArray& charsetName, int coding) {
    QByteArray charset = charsetName.trimmed().toUpper();
    if (charset.isEmpty()) {
        charset = coding == GatewayRequest::CodingUcs2 ? "UTF-16BE" : "UTF-8";
    }
    if (charset == "UTF-8" || charset == "UTF8") {
        return strictly(QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless),
                        bytes, charset);
    }
    if (charset == "UTF-16BE" || charset == "UCS-2" || charset == "UCS-2BE" ||
        charset == "UTF-16" || charset == "UCS2") {
        // UTF-16 takes two bytes a unit, so 3 bytes cannot be whole text; this is caught before
        // the decoder, with a reason of its own.
        if (bytes.size() % 2 != 0) {
            return {false,
                    {},
                    QStringLiteral("text of odd length in %1").arg(QString::fromLatin1(charset))};
        }
        // UTF-16 without a byte-order mark is big-endian; a mark is not part of the text.
        return strictly(
            QStringDecoder(QStringConverter::Utf16BE, QStringConverter::Flag::Stateless), bytes,
            charset);
    }
    if (charset == "ISO-8859-1" || charset == "LATIN1" || charset == "ISO8859-1") {
        return {true, QString::fromLatin1(bytes), {}};
    }
    return strictly(QStringDecoder(charset.constData(), QStringConverter::Flag::Stateless), bytes,
                    charset);
}

// An empty value passes, so a required field needs its own check. Bytes from 0x80 up pass too,
// since UTF-8 text needs them; 256 bytes are accepted, 257 not.
bool validField(const QByteArray& value) {
    if (value.size() > GatewayRequest::MaxFieldBytes) {
        return false;
    }
    for (const char c : value) {
        // Without the cast, where char is signed, a byte such as 0xC3 would be negative and count
        // as a control character.
        if (uchar(c) < 0x20 || uchar(c) == 0x7f) {
            return false;
        }
    }
    return true;
}

// %T is seconds since 1970 (UTC); the POST header carries "YYYY-MM-DD HH:MM:SS" in UTC.
QDateTime gatewayTime(const QByteArray& value) {
    if (value.isEmpty()) {
        return {};
    }
    bool number = false;
    // A plain number is tried first, as seconds: "86400" is one day after the epoch. Zero and
    // negative numbers give an invalid time, which read rejects.
    const qint64 seconds = value.toLongLong(&number);
    if (number) {
        return seconds > 0 ? QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()) : QDateTime();
    }
    QDateTime time =
        QDateTime::fromString(QString::fromLatin1(value), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (time.isValid()) {
        time.setTimeZone(QTimeZone::utc());
    }
    return time;
}

} // namespace

namespace GatewayRequest {

QByteArray formDecoded(const QByteArray& value) {
    QByteArray spaced = value;
    // Pluses go before the percent decoding; the other way round a %2B would end up as a space.
    // "a+b%2Bc" gives "a b+c".
    spaced.replace('+', ' ');
    return QByteArray::fromPercentEncoding(spaced);
}

QByteArray secretDigest(const QByteArray& setting) {
    if (setting.startsWith(SecretDigestPrefix)) {
        const QByteArray hex = setting.mid(qsizetype(sizeof(SecretDigestPrefix) - 1)).trimmed();
        const QByteArray digest = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so the byte count alone proves little:
        // 64 digits with a stray character among them still give 32 bytes. The text must therefore
        // be exactly 64 characters long too.
        return digest.size() == SecretDigestBytes && hex.size() == 2 * SecretDigestBytes
                   ? digest
                   : QByteArray();
    }
    return setting.isEmpty() ? QByteArray()
                             : QCryptographicHash::hash(setting, QCryptographicHash::Sha256);
}

bool sameSecret(const QByteArray& given, const QByteArray& setting) {
    const QByteArray expected = secretDigest(setting);
    if (expected.isEmpty()) {
        return false;
    }
    // Digests of equal length, compared without an early exit.
    const QByteArray digest = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    // diff gathers every bit in which the two digests differ, so it stays zero only when all 32
    // bytes agree.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < SecretDigestBytes; ++i) {
        diff |= uchar(digest.at(i)) ^ uchar(expected.at(i));
    }
    return diff == 0;
}

int statusFor(GatewayVerdict::Kind kind) {
    // No default case, so a compiler can point out a Kind added without a status; the return after
    // the switch answers a value outside the enum.
    switch (kind) {
    case GatewayVerdict::Kind::Message:
        return 200;
    case GatewayVerdict::Kind::Rejected:
        return 400;
    case GatewayVerdict::Kind::TooLarge:
        return 413;
    case GatewayVerdict::Kind::Forbidden:
        return 403;
    case GatewayVerdict::Kind::NotFound:
        return 404;
    case GatewayVerdict::Kind::BadMethod:
        return 405;
    }
    return 400;
}

GatewayVerdict read(const GatewayHttpRequest& request, const QByteArray& secret) {
    GatewayVerdict verdict;
    // The first three checks return with message left untouched, so their verdicts carry nothing
    // to journal. The secret comes before the method: a wrong secret with an odd method is
    // Forbidden, not BadMethod.
    if (request.path != Path) {
        verdict.kind = GatewayVerdict::Kind::NotFound;
        verdict.reason = QStringLiteral("no such path");
        return verdict;
    }
    const Fields fields = queryFields(request.query);
    if (!sameSecret(fields.values.value(SecretField), secret)) {
        verdict.kind = GatewayVerdict::Kind::Forbidden;
        verdict.reason = fields.values.contains(SecretField) ? QStringLiteral("wrong secret")
                                                             : QStringLiteral("no secret");
        return verdict;
    }
    if (request.method == GatewayHttpRequest::Method::Other) {
        verdict.kind = GatewayVerdict::Kind::BadMethod;
        verdict.reason = QStringLiteral("only GET and POST");
        return verdict;
    }

    const bool post = request.method == GatewayHttpRequest::Method::Post;
    // A POST names its fields in headers; the id (and anything not in a header) in the query.
    auto field = [&](const char* queryName, const char* header) {
        // A header that is present wins even when empty; the query is asked only when it is
        // absent. A null header name means the query alone.
        if (post && header && hasHeader(request, header)) {
            return headerValue(request, header);
        }
        return fields.values.value(queryName);
    };
    const QByteArray rawText = post ? request.body : fields.values.value(TextField);
    const QByteArray id = field(IdField, nullptr);
    const QByteArray from = field(FromField, FromHeader);
    const QByteArray to = field(ToField, ToHeader);
    const QByteArray smsc = field(SmscField, SmscHeader);
    const QByteArray time = field(TimeField, TimeHeader);
    const QByteArray codingValue = field(CodingField, CodingHeader);
    const QByteArray charset = post ? contentTypeCharset(headerValue(request, ContentTypeHeader))
                                    : fields.values.value(CharsetField);

    // Filled in before the checks so that a rejected record still carries the fields that could be
    // read; one that fails its own test stays empty.
    TakenMessage& message = verdict.message;
    message.source = TakenMessage::Source::Gateway;
    message.identity = validField(id) ? QString::fromLatin1(id) : QString();
    const std::optional<QString> sender = utf8Field(from);
    const std::optional<QString> origin = utf8Field(smsc);
    message.sender = validField(from) ? sender.value_or(QString()) : QString();
    message.origin = validField(smsc) ? origin.value_or(QString()) : QString();
    message.serviceCentreTime = validField(time) ? gatewayTime(time) : QDateTime();

    auto reject = [&](GatewayVerdict::Kind kind, const QString& reason) {
        verdict.kind = kind;
        verdict.reason = reason;
        message.content = TakenMessage::Content::Rejected;
        // What came, as it came (percent-encoded, so any bytes fit a line), less the secret.
        QByteArray raw = queryWithoutSecret(request.query);
        if (post) {
            // The body is cut before encoding, as one byte can become three characters: 16384
            // bytes may give 49152. The second cut holds the record to 32768 characters, and since
            // the query comes first, the body's end is lost first.
            raw += "\nbody=" + request.body.left(MaxTextBytes).toPercentEncoding();
        }
        message.text = QString::fromLatin1(raw.left(2 * MaxTextBytes));
        return verdict;
    };

    // Checked first, because with two values under one name every later check would see only the
    // last one.
    if (fields.duplicate) {
        return reject(GatewayVerdict::Kind::Rejected, QStringLiteral("a field given twice"));
    }
    if (id.isEmpty()) {
        return reject(GatewayVerdict::Kind::Rejected, QStringLiteral("no message id"));
    }
    if (!validField(id) || !validField(from) || !validField(to) || !validField(smsc) ||
        !validField(time) || !validField(codingValue) || !validField(charset)) {
        return reject(GatewayVerdict::Kind::Rejected,
                      QStringLiteral("a field too long or with control characters"));
    }
    // The recipient is only checked; the message does not keep it.
    if (!sender || !origin || !utf8Field(to)) {
        return reject(GatewayVerdict::Kind::Rejected,
                      QStringLiteral("a field (sender, recipient, SMSC) not valid UTF-8"));
    }
    // No time at all is accepted and leaves serviceCentreTime unset; one that was given must
    // parse.
    if (!time.isEmpty() && !message.serviceCentreTime.isValid()) {
        return reject(GatewayVerdict::Kind::Rejected, QStringLiteral("time not understood"));
    }
    int coding = CodingSevenBit;
    if (!codingValue.isEmpty()) {
        bool number = false;
        coding = codingValue.toInt(&number);
        // 0 to 2 are accepted: "3", "-1" and "x" are rejected, while an empty value keeps the
        // seven-bit default.
        if (!number || coding < CodingSevenBit || coding > CodingUcs2) {
            return reject(GatewayVerdict::Kind::Rejected, QStringLiteral("coding not understood"));
        }
    }
    // Measured on the raw bytes, before the hex or the decoding below can enlarge them.
    if (rawText.size() > MaxTextBytes) {
        return reject(GatewayVerdict::Kind::TooLarge, QStringLiteral("text too long"));
    }
    if (coding == CodingEightBit && charset.isEmpty()) {
        // Binary data (a ringtone, a configuration), not text: on record, never a vote.
        verdict.kind = GatewayVerdict::Kind::Message;
        message.content = TakenMessage::Content::Undecodable;
        message.text = QString::fromLatin1(rawText.toHex());
        return verdict;
    }
    const DecodedText decoded = decodeText(rawText, charset, coding);
    if (!decoded.ok) {
        return reject(GatewayVerdict::Kind::Rejected, decoded.error);
    }
    verdict.kind = GatewayVerdict::Kind::Message;
    message.text = decoded.text;
    // An empty text is still a Message, journalled and answered with 200; only its content is
    // marked Empty.
    message.content =
        decoded.text.isEmpty() ? TakenMessage::Content::Empty : TakenMessage::Content::Text;
    return verdict;
}

} // namespace GatewayRequest
