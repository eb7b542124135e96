#pragma once

#include "journal/NoteKey.h"

#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

// A signed note: a text of whole UTF-8 lines, an empty line, and one line per signature,
// "— NAME BASE64" (an em dash and a space first), BASE64 being the signing key's 4-byte hash
// and its signature of the text.
struct NoteSignature {
    QString name;
    quint32 keyHash = 0;
    QByteArray signature;
};

struct SignedNote {
    QByteArray text;
    QList<NoteSignature> signatures;
};

namespace Note {

// A note is small; anything larger is not one.
inline constexpr qsizetype MaxSize = 64 * 1024;
inline constexpr qsizetype MaxSignatures = 100;
inline const QByteArray SignaturePrefix = QByteArrayLiteral("\xE2\x80\x94 "); // "— "

enum class Error {
    None,
    TooLarge,
    NotUtf8,
    ControlCharacter,
    TextNotEnded,
    NoSignatures,
    BadSignatureLine,
    BadSignatureName,
    BadSignatureBase64,
    TooManySignatures,
};
QString describe(Error error);

// Whether text can be signed: valid UTF-8, non-empty, ending in LF, no control characters
// other than LF.
Error checkText(QByteArrayView text);

// The note with the key's signature; nothing when the text cannot be a note's.
std::optional<QByteArray> sign(QByteArrayView text, const SigningKey& key);

struct Parsed {
    std::optional<SignedNote> note;
    Error error = Error::None;
};
Parsed parse(QByteArrayView bytes);

enum class Check {
    Verified,       // signed by the key
    NotSignedByKey, // no signature names this key (another key signed it)
    BadSignature,   // a signature names this key but does not verify: text or signature changed
};
Check verify(const SignedNote& note, const VerifierKey& key);

} // namespace Note
