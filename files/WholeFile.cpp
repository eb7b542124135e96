#include "files/WholeFile.h"

#include <QSaveFile>

namespace WholeFile {

std::optional<QString> replace(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // commit() can report success after a flush that failed part way (a full disk), so the
    // flush is checked first; a cancelled save leaves the old file as it was.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace WholeFile
