#pragma once

#include "journal/TreeHash.h"

#include <QList>

// The size and root of a tree at one moment: what a checkpoint signs.
struct TreeState {
    qint64 size = 0;
    TreeHash::Hash root = TreeHash::empty();
    bool operator==(const TreeState&) const = default;
};

// A Merkle tree that only grows, kept as the roots of its perfect subtrees from the left (one
// for each bit set in its size): O(log n) hashes, whatever the number of leaves, and the root of
// the whole tree at any size from them alone.
class MerkleTree {
public:
    void append(const TreeHash::Hash& leafHash);
    void appendLeaf(QByteArrayView bytes) { append(TreeHash::leaf(bytes)); }

    qint64 size() const { return m_size; }
    TreeHash::Hash root() const;
    TreeState state() const { return {m_size, root()}; }
    // The perfect subtrees' roots, largest (leftmost) first.
    const QList<TreeHash::Hash>& subtreeRoots() const { return m_subtrees; }

private:
    qint64 m_size = 0;
    QList<TreeHash::Hash> m_subtrees;
};
