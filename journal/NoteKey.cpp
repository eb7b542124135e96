/*
 * Makes named Ed25519 keys and converts them to and from their text forms. Both parsers share
 * readKeyText, which accepts only the exact spelling that keyText writes, and then check the
 * stated hash against the key itself. A signing key's text holds just the seed, so parsing, like
 * generating, goes through fromSeed, which derives the key pair and the hash. A key is returned
 * only when every step succeeds.
 */
#include "journal/NoteKey.h"

#include "journal/Sha256.h"
#include "journal/Sodium.h"

#include <QList>

namespace NoteKey {

bool isValidName(const QString& name) {
    // An unpaired surrogate would not survive the conversion to UTF-8, and the name could not be
    // read back from the text form.
    if (name.isEmpty() || !name.isValidUtf16()) {
        return false;
    }
    for (const QChar c : name) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'+' || c == u'/' ||
            c == u'\\') {
            return false;
        }
    }
    return true;
}

quint32 keyHash(const QString& name, const PublicKey& publicKey) {
    Sha256 sha;
    sha.add(name.toUtf8());
    // A valid name holds no line feed, since that counts as a space, so this byte marks clearly
    // where the name ends.
    sha.add(quint8('\n'));
    sha.add(Ed25519Algorithm);
    sha.add(QByteArrayView(reinterpret_cast<const char*>(publicKey.data()), PublicKeySize));
    const Sha256::Digest digest = sha.result();
    // Widened before shifting, as a byte of 0x80 or more moved up 24 bits would not fit a signed
    // int. Bytes 12 34 ab cd give 0x1234abcd.
    return quint32(digest[0]) << 24 | quint32(digest[1]) << 16 | quint32(digest[2]) << 8 |
           quint32(digest[3]);
}

QByteArray keyHashHex(quint32 hash) {
    // Padded because number() drops leading zeros: 0xab12 becomes "0000ab12".
    return QByteArray::number(hash, 16).rightJustified(2 * KeyHashSize, '0');
}

} // namespace NoteKey

namespace {

struct KeyText {
    QString name;
    quint32 hash;
    // A public key or a seed, depending on which parser asked.
    QByteArray key; // without its algorithm byte
};

QByteArray keyText(const QString& name, quint32 hash, QByteArrayView key) {
    QByteArray algorithmAndKey(1, char(NoteKey::Ed25519Algorithm));
    algorithmAndKey += key;
    return name.toUtf8() + '+' + NoteKey::keyHashHex(hash) + '+' + algorithmAndKey.toBase64();
}

// NAME+HEX8+BASE64, the key after the algorithm byte exactly keySize bytes long.
std::optional<KeyText> readKeyText(QByteArrayView text, qsizetype keySize) {
    // The base64 may hold "+" too: only the first two separate.
    const QByteArray whole = text.trimmed().toByteArray();
    const qsizetype first = whole.indexOf('+');
    const qsizetype second = first < 0 ? -1 : whole.indexOf('+', first + 1);
    if (second < 0) {
        return std::nullopt;
    }
    const QByteArray parts[] = {whole.first(first), whole.mid(first + 1, second - first - 1),
                                whole.mid(second + 1)};
    const QString name = QString::fromUtf8(parts[0]);
    // Malformed UTF-8 is replaced while decoding, so a name that does not encode back to the same
    // bytes is refused.
    if (name.toUtf8() != parts[0] || !NoteKey::isValidName(name)) {
        return std::nullopt;
    }
    bool ok = false;
    const quint32 hash = parts[1].toUInt(&ok, 16);
    // toUInt also takes short or upper-case digits; "AB12" parses, but is refused here because it
    // would be written "0000ab12".
    if (!ok || parts[1] != NoteKey::keyHashHex(hash)) {
        return std::nullopt;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    // The size is checked before the first byte is looked at, so empty data stops here. For a
    // 32-byte key the decoded length must be 33.
    if (!decoded || decoded.decoded.size() != 1 + keySize ||
        quint8(decoded.decoded[0]) != NoteKey::Ed25519Algorithm ||
        decoded.decoded.toBase64() != parts[2]) {
        return std::nullopt;
    }
    return KeyText{name, hash, decoded.decoded.mid(1)};
}

} // namespace

QByteArray VerifierKey::text() const {
    return keyText(
        name, hash,
        QByteArrayView(reinterpret_cast<const char*>(publicKey.data()), NoteKey::PublicKeySize));
}

std::optional<VerifierKey> VerifierKey::parse(QByteArrayView text) {
    const auto read = readKeyText(text, NoteKey::PublicKeySize);
    if (!read) {
        return std::nullopt;
    }
    VerifierKey key;
    key.name = read->name;
    key.hash = read->hash;
    std::copy(read->key.cbegin(), read->key.cend(), key.publicKey.begin());
    // Ties the name to the key: changing either one in the text gives another hash.
    if (NoteKey::keyHash(key.name, key.publicKey) != key.hash) {
        return std::nullopt;
    }
    return key;
}

QByteArray SigningKey::text() const {
    // The seed is the first half of libsodium's secret key.
    return NoteKey::PrivatePrefix +
           keyText(
               name, hash,
               QByteArrayView(reinterpret_cast<const char*>(secretKey.data()), NoteKey::SeedSize));
}

std::optional<SigningKey> SigningKey::parse(QByteArrayView text) {
    const QByteArrayView trimmed = text.trimmed();
    if (!trimmed.startsWith(NoteKey::PrivatePrefix)) {
        return std::nullopt;
    }
    const auto read = readKeyText(trimmed.sliced(NoteKey::PrivatePrefix.size()), NoteKey::SeedSize);
    if (!read) {
        return std::nullopt;
    }
    std::array<quint8, NoteKey::SeedSize> seed{};
    std::copy(read->key.cbegin(), read->key.cend(), seed.begin());
    auto key = fromSeed(read->name, seed);
    // Wiped before the result is examined, so the failing path clears this array too.
    Sodium::wipe(seed.data(), seed.size());
    if (!key || key->hash != read->hash) {
        return std::nullopt;
    }
    return key;
}

std::optional<SigningKey> SigningKey::generate(const QString& name) {
    // libsodium has to be initialised before its random generator is used; fromSeed checks again
    // for callers that come to it directly.
    if (!Sodium::ready()) {
        return std::nullopt;
    }
    std::array<quint8, NoteKey::SeedSize> seed{};
    randombytes_buf(seed.data(), seed.size());
    auto key = fromSeed(name, seed);
    Sodium::wipe(seed.data(), seed.size());
    return key;
}

std::optional<SigningKey> SigningKey::fromSeed(const QString& name,
                                               const std::array<quint8, NoteKey::SeedSize>& seed) {
    if (!NoteKey::isValidName(name) || !Sodium::ready()) {
        return std::nullopt;
    }
    SigningKey key;
    key.name = name;
    // The same seed always yields the same pair, which is why storing the seed is enough. The hash
    // can only be computed once the public key is filled in.
    if (crypto_sign_seed_keypair(key.publicKey.data(), key.secretKey.data(), seed.data()) != 0) {
        return std::nullopt;
    }
    key.hash = NoteKey::keyHash(name, key.publicKey);
    return key;
}
