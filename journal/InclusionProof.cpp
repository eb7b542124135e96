/*
 * Builds audit paths from stored tree levels and checks them by folding the hashes back into a
 * root. path() walks from the root down to the leaf but adds siblings on the way back, so they
 * come leaf first, the order verify() consumes them in.
 */
#include "journal/InclusionProof.h"

namespace InclusionProof {

namespace {

void collect(const TreeLevels& levels, qint64 index, qint64 begin, qint64 end,
             QList<TreeHash::Hash>& into) {
    const qint64 n = end - begin;
    if (n <= 1) {
        return;
    }
    const qint64 k = TreeHash::splitPoint(n);
    if (index < begin + k) {
        collect(levels, index, begin, begin + k, into);
        into.append(levels.rootOf(begin + k, end));
    } else {
        collect(levels, index, begin + k, end, into);
        into.append(levels.rootOf(begin, begin + k));
    }
}

} // namespace

QList<TreeHash::Hash> path(const TreeLevels& levels, qint64 index, qint64 size) {
    QList<TreeHash::Hash> hashes;
    // Arguments out of range give an empty list, as does the single leaf of a tree of one.
    if (index >= 0 && index < size && size <= levels.size()) {
        collect(levels, index, 0, size, hashes);
    }
    return hashes;
}

bool verify(qint64 index, qint64 size, const TreeHash::Hash& leafHash,
            const QList<TreeHash::Hash>& path, const TreeHash::Hash& root) {
    if (index < 0 || index >= size) {
        return false;
    }
    quint64 fn = quint64(index);
    quint64 sn = quint64(size - 1);
    TreeHash::Hash r = leafHash;
    for (const TreeHash::Hash& p : path) {
        if (sn == 0) {
            return false;
        }
        if ((fn & 1) != 0 || fn == sn) {
            r = TreeHash::node(p, r);
            // A last leaf without a sibling skips levels: for index 2 of 3, fn = sn = 2 drops to 1
            // here and to 0 below, so one hash suffices.
            while ((fn & 1) == 0 && fn != 0) {
                fn >>= 1;
                sn >>= 1;
            }
        } else {
            r = TreeHash::node(r, p);
        }
        fn >>= 1;
        sn >>= 1;
    }
    return sn == 0 && r == root;
}

} // namespace InclusionProof
