#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

namespace WholeFile {

// Replaces the file at path with bytes in one step: written to a temporary file beside it and
// renamed over it, so a failure (a full disk, a folder not writable) leaves the old file as it
// was. The reason it could not, as the system gives it; nullopt once replaced.
std::optional<QString> replace(const QString& path, const QByteArray& bytes);

} // namespace WholeFile
