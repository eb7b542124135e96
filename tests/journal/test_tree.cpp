// The tree's hashes, roots and proofs against Certificate Transparency's published values, and
// the incremental tree, the proofs and a journal file's leaves against the recursive definition.
#include "journal/InclusionProof.h"
#include "journal/JournalFormat.h"
#include "journal/JournalTree.h"
#include "journal/MerkleTree.h"
#include "journal/TreeHash.h"
#include "journal/TreeLevels.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace {

using TreeHash::Hash;

// The leaves of the reference implementation's tests (RFC 6962's merkle_tree_test), in hex.
const QList<QByteArray> ReferenceLeaves{"",
                                        "00",
                                        "10",
                                        "2021",
                                        "3031",
                                        "40414243",
                                        "5051525354555657",
                                        "606162636465666768696a6b6c6d6e6f"};
// Its roots of the first 1..8 leaves.
const QList<QByteArray> ReferenceRoots{
    "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d",
    "fac54203e7cc696cf0dfcb42c92a1d9dbaf70ad9e621f4bd8d98662f00e3c125",
    "aeb6bcfe274b70a14fb067a5e5578264db0fa9b51af5e0ba159158f329e06e77",
    "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7",
    "4e3bbb1f7b478dcfe71fb631631519a3bca12c9aefca1612bfce4c13a86264d4",
    "76e67dadbcdf1e10e1b74ddc608abd2f98dfb16fbce75277b5232a127f2087ef",
    "ddb89be403809e325750d3d263cd78929c2942b7942a34b77e122c9594a74c8c",
    "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328"};
// The root of a tree without leaves. It differs from ReferenceRoots[0], which is the root over one
// leaf that happens to be empty.
const QByteArray EmptyRoot = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The index counts from 0, and the path runs from the leaf's sibling up to the hash just below the
// root.
struct ReferenceProof {
    qint64 index;
    qint64 size;
    QList<QByteArray> path;
};
// Eight leaves need three hashes. For leaf 5 they are leaf 4, the subtree of leaves 6 and 7, and
// the subtree of leaves 0 to 3; the last is the same value as ReferenceRoots[3], the root over
// four leaves.
const QList<ReferenceProof> ReferenceProofs{
    {0,
     8,
     {"96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7",
      "5f083f0a1a33ca076a95279832580db3e0ef4584bdff1f54c8a360f50de3031e",
      "6b47aaf29ee3c2af9af889bc1fb9254dabd31177f16232dd6aab035ca39bf6e4"}},
    {5,
     8,
     {"bc1a0643b12e4d2d7c77918f44e0f4f79a838b6cf9ec5b5c283e1f4d88599e6b",
      "ca854ea128ed050b41b35ffc1b87b8eb2bde461e9e3b5596ece6b9d5975a0ae0",
      "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7"}},
};

// Dereferences the result unchecked, so it is for the well-formed constants above and not for
// input that may fail to decode.
Hash hex(const QByteArray& text) {
    return *TreeHash::fromHex(text);
}

// Leaves are decoded from hex first, as the hashes are over raw bytes; the empty first entry still
// counts as a leaf.
QList<Hash> referenceLeafHashes() {
    QList<Hash> hashes;
    for (const QByteArray& leaf : ReferenceLeaves) {
        hashes.append(TreeHash::leaf(QByteArray::fromHex(leaf)));
    }
    return hashes;
}

// Each leaf holds its own number as text, so no two are alike and a proof tried with a neighbour's
// leaf has to fail.
QList<Hash> numberedLeaves(int n) {
    QList<Hash> hashes;
    for (int i = 0; i < n; ++i) {
        hashes.append(TreeHash::leaf(QByteArray::number(i)));
    }
    return hashes;
}

// Index n in the table is the root over n + 1 leaves, so the comparison comes after the append.
// The tree that grows leaf by leaf and the recursive rootOf are both held to the same published
// value.
TEST(TreeHash, ReferenceRootsAtEverySize) {
    MerkleTree tree;
    EXPECT_EQ(TreeHash::toHex(tree.root()), EmptyRoot);
    const QList<Hash> leaves = referenceLeafHashes();
    for (qsizetype n = 0; n < leaves.size(); ++n) {
        tree.append(leaves[n]);
        EXPECT_EQ(TreeHash::toHex(tree.root()), ReferenceRoots[n]) << "size " << n + 1;
        EXPECT_EQ(TreeHash::toHex(TreeHash::rootOf(leaves, 0, n + 1)), ReferenceRoots[n]);
    }
}

// The path built must equal the published one hash for hash, and the published one must verify.
// Checking both keeps a builder and a verifier that share a mistake from passing together.
TEST(TreeHash, ReferenceInclusionProofs) {
    const TreeLevels levels(referenceLeafHashes());
    for (const ReferenceProof& p : ReferenceProofs) {
        QList<Hash> expected;
        for (const QByteArray& h : p.path) {
            expected.append(hex(h));
        }
        EXPECT_EQ(InclusionProof::path(levels, p.index, p.size), expected) << p.index;
        EXPECT_TRUE(InclusionProof::verify(p.index, p.size, referenceLeafHashes()[p.index],
                                           expected, hex(ReferenceRoots[p.size - 1])));
    }
}

TEST(TreeHash, Base64IsStrict) {
    const Hash h = hex(ReferenceRoots[7]);
    const QByteArray text = TreeHash::toBase64(h);
    EXPECT_EQ(TreeHash::fromBase64(text), h);
    // A hash of 32 bytes takes 44 characters, the last one padding. Forty-four exclamation marks
    // have the right length but the wrong alphabet. Character 42 carries four bits of the hash and
    // two spare bits that must be zero; d stands for 29, binary 011101, and sets one of them.
    for (const QByteArray& bad :
         {text.chopped(1), text + "=", text + "A", QByteArray(" ") + text, QByteArray(),
          QByteArray(44, '!'), QByteArray(text).replace(42, 1, "d")}) {
        EXPECT_FALSE(TreeHash::fromBase64(bad)) << bad.constData();
    }
}

// Every size up to past two powers of two: the incremental root is the defined one, every
// leaf's proof from the levels verifies, and a proof bent in any way does not.
TEST(MerkleTree, RootsAndProofsAgreeWithTheDefinition) {
    // Seventy goes past 64, where the tree folds into one subtree and then starts another. At 70 =
    // 64 + 4 + 2 it holds three subtree roots.
    constexpr int MaxLeaves = 70;
    const QList<Hash> leaves = numberedLeaves(MaxLeaves);
    // Built once over all 70 leaves, yet asked for roots and paths at every smaller size, so later
    // leaves must not leak into an earlier tree.
    const TreeLevels levels(leaves);
    MerkleTree tree;
    for (int n = 1; n <= MaxLeaves; ++n) {
        tree.append(leaves[n - 1]);
        const Hash root = TreeHash::rootOf(leaves, 0, n);
        ASSERT_EQ(tree.root(), root) << n;
        ASSERT_EQ(levels.rootOf(0, n), root) << n;
        // At most one subtree per bit of the size.
        EXPECT_EQ(tree.subtreeRoots().size(), std::popcount(quint64(n)));
        for (int i = 0; i < n; ++i) {
            const QList<Hash> path = InclusionProof::path(levels, i, n);
            ASSERT_TRUE(InclusionProof::verify(i, n, leaves[i], path, root)) << i << "/" << n;
            // The neighbour wraps at MaxLeaves and not at n, so it may lie outside the tree, and
            // for n = 1 it is still a different leaf.
            EXPECT_FALSE(InclusionProof::verify(i, n, leaves[(i + 1) % MaxLeaves], path, root));
            // With one leaf the path is empty: there is no hash to drop or bend, and (i + 1) % 1
            // would give the right index again.
            if (n > 1) {
                EXPECT_FALSE(InclusionProof::verify((i + 1) % n, n, leaves[i], path, root));
                EXPECT_FALSE(InclusionProof::verify(i, n, leaves[i], path.mid(1), root));
                QList<Hash> bent = path;
                // Flips one bit in the hash nearest the root; the path keeps its length, so the
                // failure must come from the computed root.
                bent.last()[0] ^= 1;
                EXPECT_FALSE(InclusionProof::verify(i, n, leaves[i], bent, root));
            }
            // Extra hashes must be refused, not ignored, which also holds for the empty path of a
            // single leaf.
            EXPECT_FALSE(InclusionProof::verify(i, n, leaves[i], path + QList<Hash>{root}, root));
        }
        // Valid indexes run from 0 to n - 1, so n and -1 are the nearest ones outside.
        EXPECT_FALSE(InclusionProof::verify(n, n, leaves[0], {}, root));
        EXPECT_FALSE(InclusionProof::verify(-1, n, leaves[0], {}, root));
    }
}

class JournalLeaves : public testing::Test {
protected:
    // Uses EXPECT_TRUE because ASSERT_TRUE can't be used in a function that returns a value. The
    // file is closed on return, so a tree given the path finds all the bytes.
    QString write(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("Received.txt"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // To be called before the first readMore, or the leaves read by then are missed. The callback
    // holds this fixture's address, so the tree must not outlive it; toByteArray gives the list
    // bytes of its own.
    void watch(JournalTree& tree) {
        tree.setLeafSeen([this](const JournalTree::Leaf& leaf, const MerkleTree&) {
            m_leaves.append(leaf.bytes.toByteArray());
            m_lineNumbers.append(leaf.lineNumber);
        });
    }

    // Grows over successive reads and is not cleared, so a test can look at the later leaves with
    // mid.
    QList<QByteArray> m_leaves;
    QList<qint64> m_lineNumbers;
    QTemporaryDir m_dir;
};

// The header is no leaf; every other line ended by LF is, whatever it holds; a last line
// without its LF becomes one once it is ended, whether read back or handed over.
TEST_F(JournalLeaves, LinesEndedByLfAfterTheHeader) {
    const QByteArray header = JournalFormat::headerLine();
    const QByteArray body = "M\ta\t.\n\nnot a record\n#quorvel-journal\t2\nR\tx\t.\n";
    const QString path = write(header + body + "M\tcut");
    JournalTree tree(path);
    watch(tree);
    ASSERT_TRUE(tree.readMore());
    EXPECT_EQ(m_leaves,
              (QList<QByteArray>{"M\ta\t.", "", "not a record", "#quorvel-journal\t2", "R\tx\t."}));
    EXPECT_EQ(m_lineNumbers, (QList<qint64>{2, 3, 4, 5, 6}));
    EXPECT_EQ(tree.unendedBytes(), 5);

    // The next append ends the cut line first, as the journal's writer does.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The leading line feed completes M\tcut, which must then appear as one leaf joined from two
    // reads, followed by the new line's own leaf.
    file.write("\nE\ty\t.\n");
    file.close();
    ASSERT_TRUE(tree.readMore());
    EXPECT_EQ(m_leaves.mid(5), (QList<QByteArray>{"M\tcut", "E\ty\t."}));
    EXPECT_EQ(tree.unendedBytes(), 0);

    QList<Hash> hashes;
    for (const QByteArray& leaf : m_leaves) {
        hashes.append(TreeHash::leaf(leaf));
    }
    // The leaves are hashed without their line feeds, and the five from the first read plus two
    // from the second give size 7.
    EXPECT_EQ(tree.state().root, TreeHash::rootOf(hashes));
    EXPECT_EQ(tree.state().size, 7);
}

// Read in one go (several read chunks, hashed in parallel), handed over byte by byte or in
// odd pieces: the same tree.
TEST_F(JournalLeaves, PiecesGiveTheSameTree) {
    QByteArray bytes = JournalFormat::headerLine();
    // Line bodies run from 0 to 299 bytes, which makes about 9.3 MB in all and lets chunk borders
    // fall at many places within a line.
    for (int i = 0; i < 60000; ++i) {
        bytes += "M\t" + QByteArray(i % 300, char('a' + i % 26)) + "\t.\n";
    }
    JournalTree whole(write(bytes));
    ASSERT_TRUE(whole.readMore());
    EXPECT_EQ(whole.size(), 60000);

    JournalTree pieces;
    // The steps go 1, 8, 57, 400, 2801, 9635 and so on; adding 1 after the remainder keeps them
    // from reaching 0, which would never end the loop. The first piece already splits the header,
    // and std::min trims the last to what is left.
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step * 7 % 9973 + 1) {
        pieces.append(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
    }
    EXPECT_EQ(pieces.state(), whole.state());
    JournalTree bytewise;
    // A short prefix is enough for single bytes; it is compared with the same prefix handed over
    // whole, not with the full tree.
    const QByteArray small = bytes.first(5000);
    for (const char c : small) {
        bytewise.append(QByteArrayView(&c, 1));
    }
    JournalTree smallWhole;
    smallWhole.append(small);
    EXPECT_EQ(bytewise.state(), smallWhole.state());
    // The offset counts every byte handed over, the header and any unended tail included, not just
    // those in finished leaves.
    EXPECT_EQ(bytewise.offset(), small.size());
}

TEST_F(JournalLeaves, MissingFileIsEmptyUnreadableFails) {
    JournalTree missing(m_dir.filePath(QStringLiteral("none.txt")));
    EXPECT_TRUE(missing.readMore());
    EXPECT_EQ(missing.state(), TreeState{});
    // A folder exists but can't be read as a file, so unlike the missing journal it must fail and
    // give a reason.
    JournalTree folder(m_dir.path());
    EXPECT_FALSE(folder.readMore());
    EXPECT_FALSE(folder.errorString().isEmpty());
}

} // namespace
