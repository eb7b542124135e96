#include "journal/ReceivedJournal.h"

#include "files/LineText.h"
#include "files/ProgramFolder.h"
#include "files/SystemError.h"

#include <algorithm>
#include <mutex>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), systemErrorText(errno));
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Past a file-size limit the system ends the process on the next write; the write failing
// instead lets the journal report it and leave the message on the phone.
void failWritesPastTheSizeLimit() {
    static const bool ignored = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    Q_UNUSED(ignored);
}

// A new file's name must reach the disk too, or a crash can lose the whole journal.
void syncFolder(const QString& filePath) {
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

} // namespace

ReceivedJournal::ReceivedJournal() : m_path(ProgramFolder::file(fileName())) {}

ReceivedJournal::ReceivedJournal(const QString& path) : m_path(path) {}

bool ReceivedJournal::append(const TakenMessage& message) {
    JournalRecord record;
    record.message = message;
    return write(JournalFormat::formatRecord(record));
}

bool ReceivedJournal::appendReset(const QString& votingName, const QDateTime& at) {
    return write(JournalFormat::formatRecord(JournalRecord::reset(votingName, at)));
}

bool ReceivedJournal::append(const JournalRecord& record) {
    return write(JournalFormat::formatRecord(record));
}

bool ReceivedJournal::append(const QList<JournalRecord>& records) {
    QByteArray lines;
    for (const JournalRecord& record : records) {
        lines += JournalFormat::formatRecord(record);
    }
    return lines.isEmpty() || write(lines);
}

#if defined(Q_OS_UNIX)

namespace {

std::mutex& appendLock() {
    static std::mutex lock;
    return lock;
}

// The last whole line of a file that does not end in the middle of one we are about to close.
QByteArray lastLine(int fd, off_t size) {
    constexpr off_t Tail = 64 * 1024;
    const off_t from = std::max<off_t>(0, size - Tail);
    QByteArray tail(size - from, Qt::Uninitialized);
    if (::pread(fd, tail.data(), size_t(tail.size()), from) != tail.size()) {
        return {};
    }
    if (tail.endsWith('\n')) {
        tail.chop(1);
    } else {
        // A line cut by a crash: the one before it tells the format.
        const qsizetype end = tail.lastIndexOf('\n');
        tail.truncate(end < 0 ? 0 : end);
    }
    return tail.mid(tail.lastIndexOf('\n') + 1);
}

bool hasOutgoingLine(const QByteArray& lines) {
    for (qsizetype start = 0; start < lines.size();) {
        if (JournalFormat::isOutgoingLine(QByteArrayView(lines).sliced(start))) {
            return true;
        }
        const qsizetype end = lines.indexOf('\n', start);
        start = end < 0 ? lines.size() : end + 1;
    }
    return false;
}

// Whether the file already says the current version: the line a journal gets before its first
// outgoing record. Read once per file.
bool saysCurrentVersion(int fd) {
    const QByteArray line = '\n' + JournalFormat::currentVersionLine();
    constexpr off_t Piece = 4 * 1024 * 1024;
    QByteArray piece(Piece + line.size(), Qt::Uninitialized);
    for (off_t at = 0;; at += Piece) {
        const ssize_t n = ::pread(fd, piece.data(), size_t(piece.size()), at);
        if (n <= 0) {
            return false;
        }
        if (QByteArrayView(piece.constData(), n).indexOf(line) >= 0) {
            return true;
        }
        if (n < piece.size()) {
            return false;
        }
    }
}

bool startsWithHeader(int fd) {
    const QByteArray header = JournalFormat::headerLine();
    QByteArray first(header.size(), Qt::Uninitialized);
    return ::pread(fd, first.data(), size_t(first.size()), 0) == first.size() &&
           JournalFormat::isHeaderLine(first);
}

} // namespace

bool ReceivedJournal::write(const QByteArray& lines) {
    const std::lock_guard<std::mutex> locked(appendLock());
    m_error.clear();
    failWritesPastTheSizeLimit();
    QByteArray bytes = lines;
    const QByteArray name = QFile::encodeName(m_path);
    const bool existed = QFileInfo::exists(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = m_path + QStringLiteral(": ") + systemError("open");
        return false;
    }
    struct stat st {};
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    const bool checked =
        before > 0 && quint64(st.st_dev) == m_checkedDevice && quint64(st.st_ino) == m_checkedInode;
    if (before == 0) {
        bytes.prepend(JournalFormat::headerLine());
    } else if (before > 0 && !checked && !startsWithHeader(fd) &&
               !JournalFormat::isVersion2Line(lastLine(fd, before))) {
        // A journal of the first format goes on in the current one.
        bytes.prepend(JournalFormat::headerLine());
    }
    if (!checked) {
        m_outgoingChecked = false;
    }
    if (!m_outgoingChecked && hasOutgoingLine(lines)) {
        // The journal says version 3 before its first outgoing record, on a line of its own:
        // nothing written before moves, and the line is signed with the rest.
        m_outgoingChecked = before > 0 && saysCurrentVersion(fd);
        if (!m_outgoingChecked) {
            const qsizetype at = bytes.startsWith(JournalFormat::headerLine())
                                     ? JournalFormat::headerLine().size()
                                     : 0;
            bytes.insert(at, JournalFormat::currentVersionLine());
        }
    }
    // A line cut by an earlier crash is closed first, so this record starts a line of its own.
    if (before > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') {
            bytes.prepend('\n');
        }
    }
    bool ok = writeAll(fd, bytes.constData(), size_t(bytes.size()));
    if (!ok) {
        m_error = systemError("write");
    } else if (::fsync(fd) != 0) {
        m_error = systemError("fsync");
        ok = false;
    }
    if (!ok && before >= 0) {
        // Take back half-written lines rather than leave a fragment that looks like a record.
        if (::ftruncate(fd, before) == 0) {
            ::fsync(fd);
        }
    }
    if (ok && before >= 0) {
        m_outgoingChecked = m_outgoingChecked || hasOutgoingLine(lines);
        m_checkedDevice = quint64(st.st_dev);
        m_checkedInode = quint64(st.st_ino);
    }
    if (::close(fd) != 0 && ok) {
        m_error = systemError("close");
        ok = false;
    }
    if (ok && !existed) {
        syncFolder(m_path);
    }
    if (!ok) {
        m_error = m_path + QStringLiteral(": ") + m_error;
    }
    return ok;
}

#else

bool ReceivedJournal::write(const QByteArray& lines) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> locked(lock);
    m_error.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        m_error = m_path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QByteArray bytes = lines;
    if (file.size() == 0) {
        bytes.prepend(JournalFormat::headerLine());
    }
    bool ok = file.write(bytes) == bytes.size() && file.flush();
#if defined(Q_OS_WIN)
    ok = ok && ::_commit(file.handle()) == 0;
#endif
    if (!ok) {
        m_error = m_path + QStringLiteral(": ") + file.errorString();
    }
    return ok;
}

#endif
