#pragma once

#include <array>
#include <optional>
#include <QByteArray>
#include <QString>

// The keys that sign and check the record's notes: Ed25519, named, each known by a 4-byte hash
// of its name and public key, so that a note's signature line says which key made it.
namespace NoteKey {

inline constexpr quint8 Ed25519Algorithm = 0x01;
inline constexpr qsizetype PublicKeySize = 32;
inline constexpr qsizetype SeedSize = 32;
inline constexpr qsizetype SecretKeySize = 64;
inline constexpr qsizetype SignatureSize = 64;
inline constexpr qsizetype KeyHashSize = 4;
// "PRIVATE+KEY+" before a signing key's text form, as the verifier key has none.
inline const QByteArray PrivatePrefix = QByteArrayLiteral("PRIVATE+KEY+");

using PublicKey = std::array<quint8, PublicKeySize>;

// A key name is printable UTF-8 without spaces and without "+" (the text forms' separator);
// here also without a slash, since the verifier key's file is named after it.
bool isValidName(const QString& name);

// The first 4 bytes of SHA-256(name, LF, 0x01, public key), read big-endian.
quint32 keyHash(const QString& name, const PublicKey& publicKey);
// Lower-case hex of the key hash: 8 digits.
QByteArray keyHashHex(quint32 hash);

} // namespace NoteKey

// What checks a note: a name and an Ed25519 public key. Its text form is
// NAME+HEX8+BASE64(0x01 || public key).
struct VerifierKey {
    QString name;
    quint32 hash = 0;
    NoteKey::PublicKey publicKey{};

    QByteArray text() const;
    // The text form, strictly: name valid, hash agreeing with name and key, one algorithm byte
    // 0x01 and 32 key bytes. Surrounding white space (a file's last LF) is allowed.
    static std::optional<VerifierKey> parse(QByteArrayView text);
};

// What signs a note: the name and the Ed25519 key pair, from its 32-byte seed.
struct SigningKey {
    QString name;
    quint32 hash = 0;
    NoteKey::PublicKey publicKey{};
    std::array<quint8, NoteKey::SecretKeySize> secretKey{};

    VerifierKey verifier() const { return {name, hash, publicKey}; }
    // PRIVATE+KEY+NAME+HEX8+BASE64(0x01 || seed).
    QByteArray text() const;
    static std::optional<SigningKey> parse(QByteArrayView text);
    // A new key pair, or one from a given seed (for tests and vectors).
    static std::optional<SigningKey> generate(const QString& name);
    static std::optional<SigningKey> fromSeed(const QString& name,
                                              const std::array<quint8, NoteKey::SeedSize>& seed);
};
