/*
 * Compares a journal with the signed checkpoints in a folder and reports the first thing that does
 * not hold. It first reads every checkpoint and notes its problem without reporting it, then
 * passes once over the journal to collect the tree root at each signed size, and only then walks
 * the checkpoints in order. That way a changed line under an early checkpoint is named before a
 * damaged later checkpoint. One Report is filled along the way, and a failure returns it with
 * whatever it holds by then.
 */
#include "tools/verify/RecordCheck.h"

#include "journal/CheckpointStore.h"
#include "journal/JournalTree.h"
#include "journal/SignedNote.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace RecordCheck {

namespace {

// The key as name+hash in hex, so that two keys with the same name can be told apart in a message.
QString keyText(const QString& name, quint32 hash) {
    return name + u'+' + QString::fromLatin1(NoteKey::keyHashHex(hash));
}

// One checkpoint file with what its reading gave. An empty problem means that checkpoint is set;
// the reverse does not hold, since a checkpoint with the wrong size or origin has both.
struct Candidate {
    CheckpointStore::Entry entry;
    QString file;
    std::optional<Checkpoint> checkpoint;
    QString problem; // why it does not hold as a signed checkpoint
    QByteArray note;
};

// Journal lines from..to as a phrase.
QString lineRange(qint64 from, qint64 to) {
    return from == to ? QStringLiteral("line %1").arg(from)
                      : QStringLiteral("lines %1-%2").arg(from).arg(to);
}

} // namespace

Report check(const QString& journalPath, const QString& checkpointFolder, const VerifierKey& key) {
    Report report;
    // Writes into the shared report and returns a copy, so a late failure still carries the
    // leaves, the last checkpoint and the checked lines filled in before it.
    const auto fail = [&report](Status status, const QString& why) {
        report.status = status;
        report.failure = why;
        return report;
    };
    if (!QFileInfo(journalPath).isFile()) {
        return fail(Status::Unreadable, QStringLiteral("no journal %1").arg(journalPath));
    }
    const CheckpointStore::Listing listing = CheckpointStore::list(checkpointFolder);
    if (!listing.folderExists) {
        // A missing folder is Fails and not Unreadable: the journal is there, but no signature
        // covers it. An empty folder below is treated the same way.
        return fail(Status::Fails, QStringLiteral("no checkpoint folder %1: nothing in the "
                                                  "journal is signed")
                                       .arg(checkpointFolder));
    }
    if (listing.entries.isEmpty()) {
        return fail(Status::Fails, QStringLiteral("no checkpoints in %1: nothing in the journal "
                                                  "is signed")
                                       .arg(checkpointFolder));
    }

    // Every checkpoint read and its signature checked; the first that fails is named below,
    // once the tree tells whether an earlier one fails on its root.
    QList<Candidate> candidates;
    QString otherKey;
    int signedByKey = 0;
    for (const CheckpointStore::Entry& entry : listing.entries) {
        Candidate c{entry, QFileInfo(entry.path).fileName(), std::nullopt, QString(), {}};
        QFile file(entry.path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A file that cannot be opened ends the check at once, unlike a damaged one, because
            // nothing can be said about what it signs.
            return fail(Status::Unreadable, QStringLiteral("checkpoint %1 cannot be read: %2")
                                                .arg(entry.path, file.errorString()));
        }
        // One byte more than the limit, so that an oversized file still shows as too long to the
        // parser without being read whole.
        c.note = file.read(Note::MaxSize + 1);
        const Note::Parsed parsed = Note::parse(c.note);
        if (!parsed.note) {
            c.problem = QStringLiteral("checkpoint %1 is damaged: %2")
                            .arg(c.file, Note::describe(parsed.error));
        } else if (const Note::Check signature = Note::verify(*parsed.note, key);
                   signature == Note::Check::NotSignedByKey) {
            const NoteSignature& first = parsed.note->signatures.first();
            otherKey = keyText(first.name, first.keyHash);
            c.problem = QStringLiteral("checkpoint %1 is not signed by the key %2 but by %3: "
                                       "it was replaced")
                            .arg(c.file, keyText(key.name, key.hash), otherKey);
        } else if (signature == Note::Check::BadSignature) {
            // A bad signature still counts as signed by the key, because the note names this key.
            // An altered checkpoint is therefore not reported further down as a wrong key.
            ++signedByKey;
            c.problem = QStringLiteral("checkpoint %1: its signature does not match its text: "
                                       "the checkpoint was altered")
                            .arg(c.file);
        } else {
            ++signedByKey;
            const ParsedCheckpoint body = Checkpoint::parse(parsed.note->text);
            if (!body.checkpoint) {
                c.problem = QStringLiteral("checkpoint %1 is damaged: %2")
                                .arg(c.file, Checkpoint::describe(body.error));
            } else if (body.checkpoint->tree.size != entry.size) {
                // The size in the file name is what the journal pass below looks up, so it must
                // agree with the signed one before the root is compared.
                c.problem = QStringLiteral("checkpoint %1 signs %2 lines, not the %3 its name "
                                           "says: it was renamed or replaced")
                                .arg(c.file)
                                .arg(body.checkpoint->tree.size)
                                .arg(entry.size);
            } else if (!candidates.isEmpty() && candidates.first().checkpoint &&
                       body.checkpoint->origin != candidates.first().checkpoint->origin) {
                // The first checkpoint sets the origin for all the others. If it could not be
                // parsed there is nothing to compare with, and its own problem is reported first
                // anyway.
                c.problem = QStringLiteral("checkpoint %1 is of the record \"%2\", the ones "
                                           "before it of \"%3\": it was replaced")
                                .arg(c.file, body.checkpoint->origin,
                                     candidates.first().checkpoint->origin);
            }
            c.checkpoint = body.checkpoint;
        }
        candidates.append(c);
    }
    // Only when no note names the given key and at least one names another is the key itself
    // blamed. If all are merely damaged, otherKey is empty and the walk below names the first
    // damaged one.
    if (signedByKey == 0 && !otherKey.isEmpty()) {
        return fail(Status::Fails, QStringLiteral("none of the %1 checkpoints is signed by the "
                                                  "key %2 (they name %3): the wrong key")
                                       .arg(candidates.size())
                                       .arg(keyText(key.name, key.hash), otherKey));
    }

    // One pass over the journal: the root and the last line at every checkpoint's size.
    struct AtSize {
        TreeHash::Hash root;
        qint64 lastLine;
    };
    // Keyed by tree size and filled with the wanted sizes before the pass, so the callback asks
    // for a root only at those sizes and not at every leaf.
    QHash<qint64, AtSize> atSize;
    for (const Candidate& c : candidates) {
        atSize.insert(c.entry.size, {});
    }
    JournalTree tree(journalPath);
    // Has to be set before readMore, which drives it; a root at an earlier size is gone once the
    // tree has grown past it.
    tree.setLeafSeen([&atSize](const JournalTree::Leaf& leaf, const MerkleTree& merkle) {
        const auto found = atSize.find(merkle.size());
        if (found != atSize.end()) {
            *found = {merkle.root(), leaf.lineNumber};
        }
    });
    if (!tree.readMore()) {
        return fail(Status::Unreadable, QStringLiteral("the journal %1 cannot be read: %2")
                                            .arg(journalPath, tree.errorString()));
    }
    report.leaves = tree.size();
    // The walk and this value rely on the listing being ordered by growing size.
    const qint64 lastSigned = candidates.last().entry.size;
    const auto lastLineAt = [&](qint64 size) {
        return size == 0 ? qint64(1) : atSize.value(size).lastLine;
    };

    qint64 holdsUpTo = 0; // the size of the last checkpoint that holds, in order
    for (const Candidate& c : candidates) {
        const qint64 from = lastLineAt(holdsUpTo) + 1;
        // Must stay ahead of the root comparison: past this point checkpoint is known to be set,
        // and the code below dereferences it without asking.
        if (!c.problem.isEmpty()) {
            return fail(Status::Fails, c.problem);
        }
        // No root was collected for a size the journal does not reach, so this comes before the
        // comparison. The missing lines are counted up to the last checkpoint: with 90 lines and
        // checkpoints at 80, 100 and 120, the one at 100 is named and 30 lines are missing.
        if (c.entry.size > tree.size()) {
            return fail(Status::Fails,
                        QStringLiteral("the journal is cut short: it holds %1 lines, but "
                                       "checkpoint %2 signs %3: the last %4 lines are missing "
                                       "(after journal line %5)")
                            .arg(tree.size())
                            .arg(c.file)
                            .arg(c.entry.size)
                            .arg(lastSigned - tree.size())
                            .arg(tree.lines()));
        }
        if (c.checkpoint->tree.root != atSize.value(c.entry.size).root) {
            const qint64 to = lastLineAt(c.entry.size);
            const QString where =
                QStringLiteral("checkpoint %1 does not hold: journal %2 (after checkpoint %3, "
                               "which holds) are not what it signed")
                    .arg(c.file, lineRange(from, to),
                         holdsUpTo == 0 ? QStringLiteral("none")
                                        : CheckpointStore::fileName(holdsUpTo));
            QString how;
            // The root tells only that something differs; the total against the last signed size
            // suggests what. With 120 signed, 118 lines give "2 fewer" and 121 give "1 more".
            if (tree.size() < lastSigned) {
                how = QStringLiteral("the journal holds %1 lines, %2 fewer than the last "
                                     "checkpoint signs: lines were removed")
                          .arg(tree.size())
                          .arg(lastSigned - tree.size());
            } else if (tree.size() > lastSigned) {
                how = QStringLiteral("the journal holds %1 lines, %2 more than the last "
                                     "checkpoint signs: lines were inserted")
                          .arg(tree.size())
                          .arg(tree.size() - lastSigned);
            } else {
                how = QStringLiteral("as many lines as signed: a line was changed, or lines "
                                     "were reordered");
            }
            return fail(Status::Fails, where + QStringLiteral("; ") + how);
        }
        // Reached only when the root matched, so the next range starts after this checkpoint.
        holdsUpTo = c.entry.size;
    }

    const Candidate& last = candidates.last();
    // Filled before the two tests below, so that a report that fails only for its unsigned tail
    // still names the last checkpoint that holds.
    report.last = SignedSize{last.file, *last.checkpoint, lastLineAt(last.entry.size)};
    report.lastNote = QString::fromUtf8(last.note);
    // Not negative, as the walk has refused any checkpoint larger than the journal.
    report.unsigned_ = tree.size() - last.entry.size;
    report.checked << QStringLiteral("key: %1").arg(QString::fromUtf8(key.text()));
    report.checked << QStringLiteral("checkpoints: %1, each signed by the key, of the record "
                                     "\"%2\"")
                          .arg(candidates.size())
                          .arg(last.checkpoint->origin);
    report.checked << QStringLiteral("journal: %1 lines after its header, each checkpoint's "
                                     "root found at its size")
                          .arg(tree.size());
    report.checked << QStringLiteral("last checkpoint: %1 lines (up to journal line %2), root %3")
                          .arg(last.entry.size)
                          .arg(report.last->lastLine)
                          .arg(QString::fromLatin1(TreeHash::toBase64(last.checkpoint->tree.root)));
    if (report.unsigned_ > 0) {
        return fail(Status::Fails,
                    QStringLiteral("%1 journal lines after the last checkpoint (journal %2) are "
                                   "not yet signed; everything up to it holds")
                        .arg(report.unsigned_)
                        .arg(lineRange(report.last->lastLine + 1, tree.lines())));
    }
    // Bytes after the last line end are not a leaf and so are not in the count above; hence the
    // line number is one past tree.lines().
    if (tree.unendedBytes() > 0) {
        return fail(Status::Fails,
                    QStringLiteral("the journal's last line (line %1, %2 bytes) is not ended: "
                                   "cut off by a crash, it is not signed; everything up to the "
                                   "last checkpoint holds")
                        .arg(tree.lines() + 1)
                        .arg(tree.unendedBytes()));
    }
    return report;
}

} // namespace RecordCheck
