#include "journal/MerkleTree.h"

void MerkleTree::append(const TreeHash::Hash& leafHash) {
    m_subtrees.append(leafHash);
    // Each trailing one bit of the old size is a subtree of the new leaf's size to merge with.
    for (qint64 bits = m_size; bits & 1; bits >>= 1) {
        const TreeHash::Hash right = m_subtrees.takeLast();
        m_subtrees.last() = TreeHash::node(m_subtrees.last(), right);
    }
    ++m_size;
}

TreeHash::Hash MerkleTree::root() const {
    if (m_subtrees.isEmpty()) {
        return TreeHash::empty();
    }
    // A tree splits at its largest perfect subtree, so the root folds them from the right.
    TreeHash::Hash root = m_subtrees.last();
    for (qsizetype i = m_subtrees.size() - 2; i >= 0; --i) {
        root = TreeHash::node(m_subtrees[i], root);
    }
    return root;
}
