#pragma once

#include "journal/MerkleTree.h"

#include <functional>
#include <QByteArray>
#include <QString>

// The tree of a journal file. Its leaves are the file's lines that end in LF, in file order,
// each without its LF, all but the journal's header line (the first line that is exactly the
// header; a journal of the first format has it where the current format begins): a line cut by a
// crash becomes a leaf once the next append ends it. Built by reading the file (run that off the
// window thread), then kept up to date by reading what the file gained, or by being handed the
// bytes appended.
class JournalTree {
public:
    struct Leaf {
        qint64 index;      // from 0
        qint64 lineNumber; // in the file, from 1 (the header is line 1)
        QByteArrayView bytes;
        const TreeHash::Hash& hash;
    };
    // Told every leaf once it is in the tree (tree() then has index + 1 leaves).
    using LeafSeen = std::function<void(const Leaf& leaf, const MerkleTree& tree)>;

    explicit JournalTree(QString path = QString());

    QString path() const { return m_path; }
    void setLeafSeen(LeafSeen leafSeen) { m_leafSeen = std::move(leafSeen); }

    // Reads what the file gained since the last read (the whole file the first time); a file
    // not there yet is an empty journal. False, with errorString(), when it cannot be read.
    bool readMore();
    QString errorString() const { return m_error; }
    // The bytes appended to the journal, exactly as written, instead of reading them back.
    void append(QByteArrayView bytes);

    const MerkleTree& tree() const { return m_tree; }
    qint64 size() const { return m_tree.size(); }
    TreeState state() const { return m_tree.state(); }
    // Bytes taken in, the unended last line included, and lines ended so far.
    qint64 offset() const { return m_offset; }
    qint64 lines() const { return m_lines; }
    // Bytes of a last line not ended yet.
    qint64 unendedBytes() const { return m_unended.size(); }

private:
    void takeLines(QByteArrayView whole);

    QString m_path;
    QString m_error;
    MerkleTree m_tree;
    LeafSeen m_leafSeen;
    QByteArray m_unended;
    qint64 m_offset = 0;
    qint64 m_lines = 0;
    bool m_headerSeen = false;
};
