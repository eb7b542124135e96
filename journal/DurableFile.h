#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

// A file that is either there whole, on disk, or not changed at all: written to a temporary
// name beside it with its permissions from the start, flushed to disk, renamed over the old
// one, and the folder flushed so that the new name survives a crash too.
namespace DurableFile {

inline constexpr unsigned OwnerOnly = 0600;
inline constexpr unsigned Readable = 0644;

// The reason, with the path, when it could not be written; the old file is left as it was.
std::optional<QString> write(const QString& path, const QByteArray& bytes, unsigned mode);

} // namespace DurableFile
