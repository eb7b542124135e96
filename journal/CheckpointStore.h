#pragma once

#include "journal/MerkleTree.h"
#include "journal/NoteKey.h"

#include <optional>
#include <QList>
#include <QString>

// The signed checkpoints of a journal, one file each in the folder checkpoints/ beside it,
// named after the size they sign: 000000001234.note. Written whole or not at all.
namespace CheckpointStore {

inline const QString FolderName = QStringLiteral("checkpoints");
inline const QString Suffix = QStringLiteral(".note");
inline constexpr int NameDigits = 12;

QString folderBeside(const QString& journalPath);
QString fileName(qint64 size);
// The size a file name stands for; nothing for any other name (a temporary file among them).
std::optional<qint64> sizeOf(const QString& fileName);

// The note into folder (created when missing) under the name of its size; the reason when it
// could not be written.
std::optional<QString> write(const QString& folder, qint64 size, const QByteArray& note);

// The tree's state signed as a checkpoint of origin and written into folder.
std::optional<QString> writeCheckpoint(const TreeState& state, const QString& origin,
                                       const SigningKey& key, const QString& folder);

struct Entry {
    qint64 size;
    QString path;
};
struct Listing {
    bool folderExists = false;
    QList<Entry> entries; // in size order
};
Listing list(const QString& folder);

} // namespace CheckpointStore
