/*
 * Puts new bytes under a path by filling a temporary file in the same folder and renaming it over
 * the target. Once that file exists, a failure up to and including the rename unlinks it and
 * returns a reason. The reason is built from errno, so it is taken before cleanup calls can change
 * errno. After the rename the result is success, whatever the folder flush returns.
 */
#include "journal/DurableFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace DurableFile {

namespace {

QString failure(const QString& path, const char* what) {
    return QStringLiteral("%1: %2: %3")
        .arg(path, QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

// A write may take only some of the bytes, so the loop goes on from where it stopped; an
// interrupted call is repeated.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

std::optional<QString> write(const QString& path, const QByteArray& bytes, unsigned mode) {
    const QByteArray name = QFile::encodeName(path);
    QByteArray temporary = name + ".tmp-XXXXXX";
    // mkstemp makes the file for its owner only; a readable file is opened up afterwards.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return failure(path, "create");
    }
    const auto fail = [&](const char* what) {
        const QString reason = failure(path, what);
        ::close(fd);
        ::unlink(temporary.constData());
        return reason;
    };
    if (::fchmod(fd, mode) != 0) {
        return fail("chmod");
    }
    if (!writeAll(fd, bytes.constData(), size_t(bytes.size()))) {
        return fail("write");
    }
    // Flushed before the rename, or a crash could leave the new name on incomplete contents.
    if (::fsync(fd) != 0) {
        return fail("fsync");
    }
    // fail() is not used from here on: it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const QString reason = failure(path, "close");
        ::unlink(temporary.constData());
        return reason;
    }
    if (::rename(temporary.constData(), name.constData()) != 0) {
        const QString reason = failure(path, "rename");
        ::unlink(temporary.constData());
        return reason;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return std::nullopt;
}

} // namespace DurableFile
