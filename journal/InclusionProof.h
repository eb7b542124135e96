#pragma once

#include "journal/TreeHash.h"
#include "journal/TreeLevels.h"

#include <QList>

// The audit path of one leaf to the root of a tree of a given size: the sibling hashes from the
// leaf up, as Certificate Transparency defines them.
namespace InclusionProof {

// The path of leaf index in the tree of the first size leaves (index < size <= levels.size()).
QList<TreeHash::Hash> path(const TreeLevels& levels, qint64 index, qint64 size);

// Whether the path leads from leafHash at index to root in a tree of size leaves (the
// verification algorithm of RFC 9162, 2.1.3.2). A path too short or too long fails.
bool verify(qint64 index, qint64 size, const TreeHash::Hash& leafHash,
            const QList<TreeHash::Hash>& path, const TreeHash::Hash& root);

} // namespace InclusionProof
