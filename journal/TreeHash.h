#pragma once

#include <array>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// The hashes of the record's Merkle tree, as Certificate Transparency defines them: SHA-256,
// a 0x00 byte before a leaf's bytes, a 0x01 byte before two child hashes, so that a leaf can
// never pass for a node.
namespace TreeHash {

inline constexpr qsizetype Size = 32;
using Hash = std::array<quint8, Size>;

inline constexpr quint8 LeafPrefix = 0x00;
inline constexpr quint8 NodePrefix = 0x01;

Hash leaf(QByteArrayView bytes);
Hash node(const Hash& left, const Hash& right);
// The root of a tree of no leaves: the hash of nothing.
Hash empty();

// The largest power of two below n (n >= 2): where a tree of n leaves splits.
qint64 splitPoint(qint64 n);

// The root of the leaves [begin, end) by the recursive definition; the reference the
// incremental tree and the proofs are checked against.
Hash rootOf(const QList<Hash>& leaves, qsizetype begin, qsizetype end);
inline Hash rootOf(const QList<Hash>& leaves) {
    return rootOf(leaves, 0, leaves.size());
}

// Standard base64 with padding, as a checkpoint writes a root.
QByteArray toBase64(const Hash& hash);
// Only the exact base64 of 32 bytes; anything else (other lengths, stray characters, a
// non-canonical last character) gives nothing.
std::optional<Hash> fromBase64(QByteArrayView text);
QByteArray toHex(const Hash& hash);
std::optional<Hash> fromHex(QByteArrayView text);

} // namespace TreeHash
