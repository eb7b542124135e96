/*
 * Writes an inclusion proof as text and reads it back. The two directions mirror each other:
 * text() joins the note and the entries, and parse() walks the same lines with one index,
 * accepting a proof only when that index stops exactly on the closing line. parse() checks the
 * form alone; whether signatures and hashes are right is not decided here.
 */
#include "tools/verify/ProofFile.h"

#include "journal/SignedNote.h"

namespace {

const QByteArray Tag = QByteArrayLiteral("quorvel-inclusion-proof 1");
const QByteArray CheckpointLine = QByteArrayLiteral("checkpoint");
const QByteArray EntryWord = QByteArrayLiteral("entry");
const QByteArray PathWord = QByteArrayLiteral("path");
const QByteArray EndLine = QByteArrayLiteral("end");
// A path longer than this cannot belong to a tree that fits in a journal.
constexpr qsizetype MaxPath = 64;
constexpr qsizetype MaxProofSize = 64 * 1024 * 1024;

// Accepts only the spelling that QByteArray::number would write, so each number has one form: "7"
// passes, while "07", "+7" and "-0" are refused.
bool number(const QByteArray& text, qint64& value) {
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= 0 && QByteArray::number(value) == text;
}

} // namespace

QByteArray ProofFile::text() const {
    // Nothing is put between the note and the first entry, so the note must end with its own LF,
    // as one built by parse() does.
    QByteArray out = Tag + '\n' + CheckpointLine + '\n' + note;
    for (const Entry& entry : entries) {
        out += EntryWord + ' ' + QByteArray::number(entry.leafIndex) + ' ' +
               QByteArray::number(entry.lineNumber) + '\n' + entry.line + '\n' + PathWord;
        // Each hash brings its own leading space, so an empty path is the bare word, which parse()
        // splits into one part and reads as no hashes.
        for (const TreeHash::Hash& hash : entry.path) {
            out += ' ' + TreeHash::toBase64(hash);
        }
        out += '\n';
    }
    return out + EndLine + '\n';
}

ParsedProof ProofFile::parse(const QByteArray& bytes) {
    const auto bad = [](const QString& why) { return ParsedProof{std::nullopt, why}; };
    if (bytes.size() > MaxProofSize) {
        return bad(QStringLiteral("too large to be a proof"));
    }
    if (!bytes.endsWith('\n')) {
        return bad(QStringLiteral("cut short: its last line is not ended"));
    }
    // The final LF is taken off first, otherwise split would add an empty line after "end".
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    if (lines.size() < 3 || lines[0] != Tag || lines[1] != CheckpointLine) {
        return bad(QStringLiteral("does not begin with \"%1\" and \"checkpoint\"")
                       .arg(QString::fromLatin1(Tag)));
    }
    ProofFile proof;
    qsizetype at = 2;
    // The note: its text up to the empty line, then its signature lines.
    while (at < lines.size() && !lines[at].isEmpty()) {
        proof.note += lines[at++] + '\n';
    }
    if (at == lines.size()) {
        return bad(QStringLiteral("its checkpoint has no signature"));
    }
    proof.note += lines[at++] + '\n';
    while (at < lines.size() && lines[at].startsWith(Note::SignaturePrefix)) {
        proof.note += lines[at++] + '\n';
    }
    while (at < lines.size() && lines[at] != EndLine) {
        const QList<QByteArray> head = lines[at].split(' ');
        Entry entry;
        // The count is tested before head is indexed, and an entry needs its two following lines
        // to exist. Messages number lines from 1: the entry is at + 1, its path at + 3.
        if (head.size() != 3 || head[0] != EntryWord || !number(head[1], entry.leafIndex) ||
            !number(head[2], entry.lineNumber) || at + 2 >= lines.size()) {
            return bad(QStringLiteral("line %1 is not \"entry LEAF LINE\"").arg(at + 1));
        }
        // Taken whole and skipped by position, so a journal line that reads "end" does not stop
        // the loop.
        entry.line = lines[at + 1];
        const QList<QByteArray> path = lines[at + 2].split(' ');
        if (path[0] != PathWord || path.size() - 1 > MaxPath) {
            return bad(QStringLiteral("line %1 is not \"path HASH ...\"").arg(at + 3));
        }
        for (qsizetype i = 1; i < path.size(); ++i) {
            const auto hash = TreeHash::fromBase64(path[i]);
            if (!hash) {
                return bad(QStringLiteral("line %1: \"%2\" is not a hash")
                               .arg(at + 3)
                               .arg(QString::fromLatin1(path[i].left(64))));
            }
            entry.path.append(*hash);
        }
        proof.entries.append(entry);
        at += 3;
    }
    // With 10 lines, "end" must be at index 9; if the loop ran out of lines, at is 10 and the
    // proof is refused.
    if (at != lines.size() - 1) {
        return bad(QStringLiteral("no \"end\" line, or lines after it"));
    }
    if (proof.entries.isEmpty()) {
        return bad(QStringLiteral("it proves no line"));
    }
    return {proof, QString()};
}
