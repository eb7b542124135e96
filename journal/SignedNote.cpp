/*
 * Signs texts and takes signed notes apart again: the text, an empty line, then one line per
 * signature with a key name and the base64 of key hash and signature. sign and parse hold the text
 * to the same rules through checkText. parse settles only the form; whether a signature matches
 * the text is decided by verify, with a key the caller supplies.
 */
#include "journal/SignedNote.h"

#include "journal/Sodium.h"

#include <QStringDecoder>

namespace Note {

namespace {

constexpr char LineEnd = '\n';
constexpr char Delete = 0x7F;

// libsodium is told no buffer size and writes a full signature, so the array must have its length
// beforehand. sign checks that the library is ready before calling this.
QByteArray signatureOf(QByteArrayView text, const SigningKey& key) {
    QByteArray signature(NoteKey::SignatureSize, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(text.data()), quint64(text.size()),
                         key.secretKey.data());
    return signature;
}

// Most significant byte first, the order in which signatureLine shifts the bytes back into
// keyHash.
QByteArray hashBytes(quint32 hash) {
    QByteArray bytes(NoteKey::KeyHashSize, Qt::Uninitialized);
    for (int i = 0; i < NoteKey::KeyHashSize; ++i) {
        bytes[i] = char(hash >> (8 * (NoteKey::KeyHashSize - 1 - i)));
    }
    return bytes;
}

bool isUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    // Encoding the text again catches input that the decoder accepts but changes, such as a
    // leading byte order mark, which it drops.
    return !decoder.hasError() && text.toUtf8() == bytes;
}

std::optional<NoteSignature> signatureLine(QByteArrayView line, Error& error) {
    if (!line.startsWith(SignaturePrefix)) {
        error = Error::BadSignatureLine;
        return std::nullopt;
    }
    const QByteArrayView rest = line.sliced(SignaturePrefix.size());
    const qsizetype space = rest.indexOf(' ');
    if (space <= 0 || rest.indexOf(' ', space + 1) >= 0) {
        error = Error::BadSignatureLine;
        return std::nullopt;
    }
    NoteSignature signature;
    signature.name = QString::fromUtf8(rest.first(space));
    if (!NoteKey::isValidName(signature.name)) {
        error = Error::BadSignatureName;
        return std::nullopt;
    }
    const QByteArray base64 = rest.sliced(space + 1).toByteArray();
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again must give the same characters, so a signature has one spelling: "QR=="
    // decodes to the same byte as "QQ==" but is refused. At least one byte must follow the key
    // hash; the exact length is left to verify.
    if (!decoded || decoded.decoded.size() <= NoteKey::KeyHashSize ||
        decoded.decoded.toBase64() != base64) {
        error = Error::BadSignatureBase64;
        return std::nullopt;
    }
    for (int i = 0; i < NoteKey::KeyHashSize; ++i) {
        signature.keyHash = signature.keyHash << 8 | quint8(decoded.decoded[i]);
    }
    signature.signature = decoded.decoded.sliced(NoteKey::KeyHashSize);
    return signature;
}

} // namespace

QString describe(Error error) {
    switch (error) {
    case Error::None:
        return QStringLiteral("no error");
    case Error::TooLarge:
        return QStringLiteral("too large to be a note");
    case Error::NotUtf8:
        return QStringLiteral("not UTF-8 text");
    case Error::ControlCharacter:
        return QStringLiteral("a control character in the note");
    case Error::TextNotEnded:
        return QStringLiteral("the note's text does not end in a line end");
    case Error::NoSignatures:
        return QStringLiteral("no empty line and signature after the text");
    case Error::BadSignatureLine:
        return QStringLiteral("a signature line not of the form \"— NAME SIGNATURE\"");
    case Error::BadSignatureName:
        return QStringLiteral("a signature line with an invalid key name");
    case Error::BadSignatureBase64:
        return QStringLiteral("a signature that is not valid base64 of a key hash and signature");
    case Error::TooManySignatures:
        return QStringLiteral("too many signatures");
    }
    return QString();
}

Error checkText(QByteArrayView text) {
    if (text.size() > MaxSize) {
        return Error::TooLarge;
    }
    if (!isUtf8(text)) {
        return Error::NotUtf8;
    }
    for (const char c : text) {
        // The cast keeps the bytes of multi-byte characters, 0x80 and up, from comparing as
        // negative where char is signed. TAB and CR are refused too.
        if ((quint8(c) < 0x20 && c != LineEnd) || c == Delete) {
            return Error::ControlCharacter;
        }
    }
    if (text.isEmpty() || !text.endsWith(LineEnd)) {
        return Error::TextNotEnded;
    }
    return Error::None;
}

std::optional<QByteArray> sign(QByteArrayView text, const SigningKey& key) {
    if (checkText(text) != Error::None || !Sodium::ready()) {
        return std::nullopt;
    }
    const QByteArray signature = hashBytes(key.hash) + signatureOf(text, key);
    // The text already ends in a line end, so one more makes the empty line that parse looks for.
    return text.toByteArray() + LineEnd + SignaturePrefix + key.name.toUtf8() + ' ' +
           signature.toBase64() + LineEnd;
}

Parsed parse(QByteArrayView bytes) {
    if (bytes.size() > MaxSize) {
        return {std::nullopt, Error::TooLarge};
    }
    if (!isUtf8(bytes)) {
        return {std::nullopt, Error::NotUtf8};
    }
    // The last empty line divides, so the text may hold empty lines of its own. In "a\n\nREST"
    // split is 1: the text is "a\n" and the signatures start at 3.
    const qsizetype split = bytes.lastIndexOf("\n\n");
    if (split < 0) {
        return {std::nullopt, Error::NoSignatures};
    }
    SignedNote note;
    note.text = bytes.first(split + 1).toByteArray();
    if (const Error error = checkText(note.text); error != Error::None) {
        return {std::nullopt, error};
    }
    QByteArrayView signatures = bytes.sliced(split + 2);
    if (signatures.isEmpty()) {
        return {std::nullopt, Error::NoSignatures};
    }
    if (!signatures.endsWith(LineEnd)) {
        return {std::nullopt, Error::BadSignatureLine};
    }
    // The check above guarantees that indexOf finds a line end in each round: what remains after a
    // line is either empty or ends in one as well.
    while (!signatures.isEmpty()) {
        const qsizetype end = signatures.indexOf(LineEnd);
        Error error = Error::None;
        const auto signature = signatureLine(signatures.first(end), error);
        if (!signature) {
            return {std::nullopt, error};
        }
        if (note.signatures.size() == MaxSignatures) {
            return {std::nullopt, Error::TooManySignatures};
        }
        note.signatures.append(*signature);
        signatures = signatures.sliced(end + 1);
    }
    return {note, Error::None};
}

Check verify(const SignedNote& note, const VerifierKey& key) {
    bool named = false;
    for (const NoteSignature& signature : note.signatures) {
        // Name and hash only pick the candidates. One that fails does not end the search, since a
        // later line may carry a good signature by the same key.
        if (signature.name != key.name || signature.keyHash != key.hash) {
            continue;
        }
        named = true;
        // The length is tested first because libsodium reads a fixed number of signature bytes. If
        // the library is not ready, a matching line ends as BadSignature, not as Verified.
        if (Sodium::ready() && signature.signature.size() == NoteKey::SignatureSize &&
            crypto_sign_verify_detached(
                reinterpret_cast<const unsigned char*>(signature.signature.constData()),
                reinterpret_cast<const unsigned char*>(note.text.constData()),
                quint64(note.text.size()), key.publicKey.data()) == 0) {
            return Check::Verified;
        }
    }
    return named ? Check::BadSignature : Check::NotSignedByKey;
}

} // namespace Note
