/*
 * Computes the Merkle tree's hashes with SHA-256 and converts them to and from text. leaf and node
 * feed their prefix byte in first, and rootOf recurses through node down to single leaves, whose
 * hashes it takes as given. Both text readers check length and spelling before fromBytes copies
 * the bytes.
 */
#include "journal/TreeHash.h"

#include "journal/Sha256.h"

namespace TreeHash {

namespace {

// Any other length gives an all-zero hash, so callers check the size first.
Hash fromBytes(const QByteArray& bytes) {
    Hash hash{};
    if (bytes.size() == Size) {
        std::copy(bytes.cbegin(), bytes.cend(), hash.begin());
    }
    return hash;
}

} // namespace

Hash leaf(QByteArrayView bytes) {
    Sha256 sha;
    sha.add(LeafPrefix);
    sha.add(bytes);
    return sha.result();
}

Hash node(const Hash& left, const Hash& right) {
    Sha256 sha;
    sha.add(NodePrefix);
    sha.add(left);
    sha.add(right);
    return sha.result();
}

Hash empty() {
    return Sha256().result();
}

qint64 splitPoint(qint64 n) {
    qint64 k = 1;
    // Stays strictly below n, so that both sides of a split hold a leaf: 4 gives 2, 5 gives 4.
    while (k * 2 < n) {
        k *= 2;
    }
    return k;
}

Hash rootOf(const QList<Hash>& leaves, qsizetype begin, qsizetype end) {
    const qsizetype n = end - begin;
    if (n <= 0) {
        return empty();
    }
    if (n == 1) {
        return leaves[begin];
    }
    const qsizetype k = qsizetype(splitPoint(n));
    return node(rootOf(leaves, begin, begin + k), rootOf(leaves, begin + k, end));
}

QByteArray toBase64(const Hash& hash) {
    return QByteArray(reinterpret_cast<const char*>(hash.data()), Size).toBase64();
}

std::optional<Hash> fromBase64(QByteArrayView text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != Size) {
        return std::nullopt;
    }
    // Only one spelling of each hash, so that two checkpoints of one root read the same.
    if (decoded.decoded.toBase64() != text) {
        return std::nullopt;
    }
    return fromBytes(decoded.decoded);
}

QByteArray toHex(const Hash& hash) {
    return QByteArray(reinterpret_cast<const char*>(hash.data()), Size).toHex();
}

std::optional<Hash> fromHex(QByteArrayView text) {
    if (text.size() != 2 * Size) {
        return std::nullopt;
    }
    // QByteArray::fromHex skips characters that are not hex digits, and upper case would be a
    // second spelling of the same hash, so both are refused here.
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return fromBytes(QByteArray::fromHex(text.toByteArray()));
}

} // namespace TreeHash
