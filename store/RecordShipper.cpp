/*
 * Brings a node's key and checkpoint notes into the database, remembering in memory what is
 * already there so that a quiet round costs no statement. ship() first settles the key, then
 * decides by folder time and age whether to list, and sends each note whose size is not in the
 * remembered set. That memory holds for one connection's view of the database, so forget() has to
 * be called when the connection is replaced.
 */
#include "store/RecordShipper.h"

#include "journal/CheckpointStore.h"
#include "journal/NoteKey.h"
#include "journal/SignedNote.h"
#include "store/Pg.h"

#include <QFile>
#include <QFileInfo>

RecordShipper::RecordShipper(QString journalPath) : m_journalPath(std::move(journalPath)) {}

void RecordShipper::forget() {
    m_keyKnown = false;
    m_notesKnown = false;
}

bool RecordShipper::ship(Pg::Connection& db, const QByteArray& node, const QByteArray& keyText) {
    if (!m_keyKnown || keyText != m_keyShipped) {
        // An empty key is written as NULL. The node's row must exist beforehand, since an UPDATE
        // that matches no row also succeeds.
        if (!db.run("UPDATE quorvel_nodes SET verifier_key = $2 WHERE node = $1",
                    {node, keyText.isEmpty() ? Pg::Param() : keyText})) {
            return false;
        }
        m_keyShipped = keyText;
        m_keyKnown = true;
    }
    // Without a key the node signs nothing, and files beside its journal are not its own.
    const std::optional<VerifierKey> verifier = VerifierKey::parse(keyText);
    if (!verifier) {
        return true;
    }
    const QString folder = CheckpointStore::folderBeside(m_journalPath);
    // Taken before the listing, so a file added while the loop runs leaves the folder with a later
    // time and is found by the next call.
    const QDateTime folderTime = QFileInfo(folder).lastModified();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_notesKnown && folderTime == m_folderTime && now - m_listedMs < NotesEveryMs) {
        return true;
    }
    if (!m_notesKnown) {
        const Pg::Result held =
            db.exec("SELECT size FROM quorvel_checkpoints WHERE node = $1", {node});
        if (!held.ok()) {
            return false;
        }
        m_notesShipped.clear();
        for (int r = 0; r < held.rows(); ++r) {
            m_notesShipped.insert(held.number(r, 0));
        }
        m_notesKnown = true;
    }
    m_listedMs = now;
    for (const CheckpointStore::Entry& entry : CheckpointStore::list(folder).entries) {
        // Checkpoints are told apart by size alone.
        if (m_notesShipped.contains(entry.size)) {
            continue;
        }
        QFile file(entry.path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Not remembered as shipped, so a file that cannot be opened now is tried again at the
            // next listing.
            continue;
        }
        // As the file holds it, damaged or not: the auditor's check is what judges it. Only
        // another key's note stays behind (another journal's, in the same folder).
        const QByteArray note = file.read(Note::MaxSize + 1);
        const Note::Parsed parsed = Note::parse(note);
        if (parsed.note && Note::verify(*parsed.note, *verifier) == Note::Check::NotSignedByKey) {
            // Remembered although it was not sent, which saves reading and verifying it at each
            // listing.
            m_notesShipped.insert(entry.size);
            continue;
        }
        // The note goes as hex text because parameters are sent as text, where a zero byte would
        // end the value.
        if (!db.run("INSERT INTO quorvel_checkpoints (node, size, note) "
                    "VALUES ($1, $2, $3::bytea) "
                    "ON CONFLICT (node, size) DO UPDATE SET note = EXCLUDED.note",
                    {node, QByteArray::number(entry.size), "\\x" + note.toHex()})) {
            return false;
        }
        m_notesShipped.insert(entry.size);
    }
    // Reached only when no statement failed; after a failure the older time stays.
    m_folderTime = folderTime;
    return true;
}
