#include "ReceivedJournal.h"

#include "LineText.h"
#include "ProgramFolder.h"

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
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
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

QByteArray ReceivedJournal::formatLine(const JournalEntry& entry) {
    const QStringList fields{
        LineText::isoWithOffset(entry.takenAt), LineText::escaped(entry.votingName),
        LineText::escaped(entry.msgId),         LineText::escaped(entry.sender),
        LineText::escaped(entry.timeStamp),     LineText::escaped(entry.text),
        LineText::escaped(entry.pdu),
    };
    return fields.join(u'\t').toUtf8() + '\n';
}

#if defined(Q_OS_UNIX)

bool ReceivedJournal::append(const JournalEntry& entry) {
    // Several phones' workers write the same journal: one line at a time, so that closing a
    // cut line or taking back a failed one never meets another thread's line.
    static std::mutex writes;
    const std::lock_guard lock(writes);
    m_error.clear();
    failWritesPastTheSizeLimit();
    QByteArray line = formatLine(entry);
    const QByteArray name = QFile::encodeName(m_path);
    const bool existed = QFileInfo::exists(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = m_path + QStringLiteral(": ") + systemError("open");
        return false;
    }
    struct stat st {};
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    // A line cut by an earlier crash is closed first, so this message starts a line of its own.
    if (before > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') {
            line.prepend('\n');
        }
    }
    bool ok = writeAll(fd, line.constData(), size_t(line.size()));
    if (!ok) {
        m_error = systemError("write");
    } else if (::fsync(fd) != 0) {
        m_error = systemError("fsync");
        ok = false;
    }
    if (!ok && before >= 0) {
        // Take back a half-written line rather than leave a fragment that looks like a message.
        if (::ftruncate(fd, before) == 0) {
            ::fsync(fd);
        }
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

bool ReceivedJournal::append(const JournalEntry& entry) {
    // Several phones' workers write the same journal: one line at a time, so that closing a
    // cut line or taking back a failed one never meets another thread's line.
    static std::mutex writes;
    const std::lock_guard lock(writes);
    m_error.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_error = m_path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QByteArray line = formatLine(entry);
    bool ok = file.write(line) == line.size() && file.flush();
#if defined(Q_OS_WIN)
    ok = ok && ::_commit(file.handle()) == 0;
#endif
    if (!ok) {
        m_error = m_path + QStringLiteral(": ") + file.errorString();
    }
    return ok;
}

#endif
