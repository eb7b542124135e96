#pragma once

#include "journal/TreeHash.h"

#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

struct ParsedProof;

// Proof that journal lines are in a signed checkpoint, checked without the journal:
//
//   quorvel-inclusion-proof 1
//   checkpoint
//   <the checkpoint's note, as stored: origin, size, root, empty line, signature lines>
//   entry LEAF-INDEX LINE-NUMBER
//   <the journal line's bytes, without its LF>
//   path HASH HASH ...          (base64, from the leaf up; none for a tree of one leaf)
//   ...                         (more entries)
//   end
struct ProofFile {
    struct Entry {
        qint64 leafIndex = 0;
        qint64 lineNumber = 0;
        QByteArray line;
        QList<TreeHash::Hash> path;
    };
    QByteArray note;
    QList<Entry> entries;

    QByteArray text() const;

    static ParsedProof parse(const QByteArray& bytes);
};

struct ParsedProof {
    std::optional<ProofFile> proof;
    QString error;
};
