/*
 * Stores signed checkpoints as files whose names carry the tree size. writeCheckpoint checks the
 * origin, signs the text and hands the note to write; list goes the other way and takes the sizes
 * from the names without opening the files.
 */
#include "journal/CheckpointStore.h"

#include "journal/Checkpoint.h"
#include "journal/DurableFile.h"
#include "journal/SignedNote.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>

namespace CheckpointStore {

QString folderBeside(const QString& journalPath) {
    return QFileInfo(journalPath).absoluteDir().filePath(FolderName);
}

// Zeros pad the number to the fixed width that sizeOf expects. A longer number is not cut, and
// sizeOf would refuse the resulting name.
QString fileName(qint64 size) {
    return QStringLiteral("%1").arg(size, NameDigits, 10, QChar(u'0')) + Suffix;
}

std::optional<qint64> sizeOf(const QString& name) {
    // The exact length leaves room for nothing but the digits before the suffix, and keeps first()
    // within the name.
    if (name.size() != NameDigits + Suffix.size() || !name.endsWith(Suffix)) {
        return std::nullopt;
    }
    const QStringView digits = QStringView(name).first(NameDigits);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    return digits.toLongLong();
}

std::optional<QString> write(const QString& folder, qint64 size, const QByteArray& note) {
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("%1: the folder cannot be made").arg(folder);
    }
    return DurableFile::write(QDir(folder).filePath(fileName(size)), note, DurableFile::Readable);
}

std::optional<QString> writeCheckpoint(const TreeState& state, const QString& origin,
                                       const SigningKey& key, const QString& folder) {
    // Checked before signing, so that no note is signed over a text that parse would refuse.
    if (!Checkpoint::isValidOrigin(origin)) {
        return QStringLiteral("\"%1\" cannot be a checkpoint's origin").arg(origin);
    }
    const auto note = Note::sign(Checkpoint{origin, state}.text(), key);
    if (!note) {
        return QStringLiteral("the checkpoint could not be signed");
    }
    return write(folder, state.size, *note);
}

Listing list(const QString& folder) {
    Listing listing;
    const QDir dir(folder);
    // Lets the caller tell a missing folder from an empty one, as both give no entries.
    listing.folderExists = dir.exists();
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (const auto size = sizeOf(file.fileName())) {
            listing.entries.append({*size, file.filePath()});
        }
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return a.size < b.size; });
    return listing;
}

} // namespace CheckpointStore
