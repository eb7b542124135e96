/*
 * Pairs the leaves upward until one hash is left, then answers rootOf from the stored levels,
 * where m_levels[l][i] covers the 2^l leaves from i * 2^l.
 */
#include "journal/TreeLevels.h"

#include <bit>

TreeLevels::TreeLevels(QList<TreeHash::Hash> leaves) {
    m_levels.append(std::move(leaves));
    while (m_levels.last().size() > 1) {
        const QList<TreeHash::Hash>& below = m_levels.last();
        QList<TreeHash::Hash> level;
        level.reserve(below.size() / 2);
        // An odd last hash is not carried up: 7 leaves give levels of 7, 3 and 1.
        for (qsizetype i = 0; i + 1 < below.size(); i += 2) {
            level.append(TreeHash::node(below[i], below[i + 1]));
        }
        m_levels.append(std::move(level));
    }
}

TreeHash::Hash TreeLevels::rootOf(qint64 begin, qint64 end) const {
    if (begin >= end || end > size()) {
        return TreeHash::empty();
    }
    // The range as perfect subtrees, largest first, folded from the right like MerkleTree's.
    QList<TreeHash::Hash> pieces;
    for (qint64 at = begin; at < end;) {
        int level = std::bit_width(quint64(end - at)) - 1;
        // A piece has to start at a multiple of its size: [0, 7) gives pieces of 4, 2 and 1,
        // folded as node(4, node(2, 1)).
        while (level > 0 && (at & ((qint64(1) << level) - 1)) != 0) {
            --level;
        }
        pieces.append(m_levels[level][at >> level]);
        at += qint64(1) << level;
    }
    TreeHash::Hash root = pieces.last();
    for (qsizetype i = pieces.size() - 2; i >= 0; --i) {
        root = TreeHash::node(pieces[i], root);
    }
    return root;
}
