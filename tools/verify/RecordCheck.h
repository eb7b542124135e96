#pragma once

#include "journal/Checkpoint.h"
#include "journal/NoteKey.h"

#include <optional>
#include <QList>
#include <QString>
#include <QStringList>

// Whether a journal is what its checkpoints signed: every checkpoint's signature by the key,
// and the root of the journal's first SIZE lines equal to each checkpoint's root.
namespace RecordCheck {

enum class Status { Holds, Fails, Unreadable };

struct SignedSize {
    QString file;
    Checkpoint checkpoint;
    qint64 lastLine = 0; // the journal line of its last leaf
};

struct Report {
    Status status = Status::Holds;
    QStringList checked;            // what was checked, a line each
    QString failure;                // why it fails or could not be read
    std::optional<SignedSize> last; // the last checkpoint, when it holds
    qint64 leaves = 0;
    qint64 unsigned_ = 0; // leaves after the last checkpoint
    QString lastNote;     // the last checkpoint's note as stored
};

Report check(const QString& journalPath, const QString& checkpointFolder, const VerifierKey& key);

} // namespace RecordCheck
