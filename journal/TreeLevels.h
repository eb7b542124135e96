#pragma once

#include "journal/TreeHash.h"

#include <QList>

// Every perfect, aligned subtree of a list of leaves, level by level (about two hashes a leaf):
// what proofs for any leaf at any size are taken from without hashing the leaves again.
class TreeLevels {
public:
    explicit TreeLevels(QList<TreeHash::Hash> leaves);

    qint64 size() const { return m_levels.isEmpty() ? 0 : m_levels.first().size(); }
    // The root of the leaves [begin, end), where begin is a multiple of the largest power of two
    // not above end - begin (every subtree a proof names is such a range).
    TreeHash::Hash rootOf(qint64 begin, qint64 end) const;

private:
    QList<QList<TreeHash::Hash>> m_levels;
};
