/*
 * Turns gateway messages into journal lines and reads them back. On the way out, entryFor maps a
 * message to the seven fields and appendBatch joins the formatted lines into one buffer for the
 * file. On the way back, gatewayRecords splits each line, keeps those of one voting that carry the
 * gateway marks, and rebuilds the messages; gatewayIdentities reduces them to a set of ids. Both
 * directions share the prefixes and marks below, so a changed one no longer matches lines already
 * on disk.
 */
#include "ReceivedJournalSink.h"

#include "LineText.h"

#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString GatewayMsgIdPrefix = QStringLiteral("gateway/");
const QString IdPrefix = QStringLiteral("id=");
const QString RepeatMark = QStringLiteral(";repeat");
const QString RejectedMark = QStringLiteral(";rejected");
// Positions in the order in which ReceivedJournal::formatLine joins the fields; a change there has
// to be made here too.
constexpr int JournalFields = 7;
constexpr int TakenAtField = 0;
constexpr int VotingField = 1;
constexpr int MsgIdField = 2;
constexpr int SenderField = 3;
constexpr int TimeField = 4;
constexpr int TextField = 5;
constexpr int PduField = 6;

#if defined(Q_OS_UNIX)
// Reads errno, so it has to run right after the failed call, before another system call can
// overwrite it.
QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

// The system may take only part of the data, so the loop goes on from the first unwritten byte: if
// 60 of 100 bytes are taken, the next call gets data + 60 and size 40. After a false return some
// bytes may already be in the file.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are tried again.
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

void syncFolder(const QString& filePath) {
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

// Undoes the escapes in a single pass, so an escaped backslash is used up as a pair: a, backslash,
// backslash, t gives a, backslash, t. Replacing one kind of escape after another could read the
// last two characters as a TAB.
QString unescaped(const QString& field) {
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        // A lone backslash at the end is kept as it is, which also keeps the read of the next
        // character within the field.
        if (c != u'\\' || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const QChar next = field.at(++i);
        out += next == u't'   ? QChar(u'\t')
               : next == u'r' ? QChar(u'\r')
               : next == u'n' ? QChar(u'\n')
                              : next;
    }
    return out;
}

} // namespace

ReceivedJournalSink::ReceivedJournalSink(const QString& path) : m_path(path) {}

JournalEntry ReceivedJournalSink::entryFor(const TakenMessage& message) {
    JournalEntry entry;
    entry.takenAt = message.takenAt;
    entry.votingName = message.votingName;
    entry.msgId = GatewayMsgIdPrefix + message.origin;
    entry.sender = message.sender;
    entry.timeStamp = LineText::isoWithOffset(message.serviceCentreTime);
    entry.text = message.text;
    entry.pdu = IdPrefix + message.identity;
    // Rejected wins over repeat, so a line carries one mark at most and gatewayRecords has one to
    // strip. A repeat with identity 17 is written as "id=17;repeat".
    if (message.content == TakenMessage::Content::Rejected) {
        entry.pdu += RejectedMark;
    } else if (message.repeat) {
        entry.pdu += RepeatMark;
    }
    return entry;
}

QList<TakenMessage> ReceivedJournalSink::gatewayRecords(const QString& path,
                                                        const QString& votingName) {
    QList<TakenMessage> records;
    QFile file(path);
    // A journal that cannot be opened gives an empty list, just like one without gateway lines.
    if (!file.open(QIODevice::ReadOnly)) {
        return records;
    }
    const QString voting = LineText::escaped(votingName);
    while (!file.atEnd()) {
        QByteArray raw = file.readLine();
        // The last line may lack its LF, and an unconditional chop would eat a character of its
        // last field.
        if (raw.endsWith('\n')) {
            raw.chop(1);
        }
        // A TAB inside a field is stored escaped, so each raw TAB is a separator; unescaping
        // before the split would break the field count.
        const QStringList fields = QString::fromUtf8(raw).split(u'\t');
        if (fields.size() != JournalFields || fields.at(VotingField) != voting ||
            !fields.at(MsgIdField).startsWith(GatewayMsgIdPrefix)) {
            continue;
        }
        QString pdu = unescaped(fields.at(PduField));
        if (!pdu.startsWith(IdPrefix)) {
            continue;
        }
        TakenMessage m;
        m.source = TakenMessage::Source::Gateway;
        m.takenAt = QDateTime::fromString(fields.at(TakenAtField), Qt::ISODate);
        m.votingName = votingName;
        m.origin = unescaped(fields.at(MsgIdField)).mid(GatewayMsgIdPrefix.size());
        m.sender = unescaped(fields.at(SenderField));
        m.serviceCentreTime = QDateTime::fromString(fields.at(TimeField), Qt::ISODate);
        m.text = unescaped(fields.at(TextField));
        // The line does not store the content kind: it follows from the text, and a rejected mark
        // then overrides it.
        m.content = m.text.isEmpty() ? TakenMessage::Content::Empty : TakenMessage::Content::Text;
        // The mark has to go before the identity is cut out: "id=17;repeat" becomes "id=17", then
        // "17".
        if (pdu.endsWith(RejectedMark)) {
            pdu.chop(RejectedMark.size());
            m.content = TakenMessage::Content::Rejected;
        } else if (pdu.endsWith(RepeatMark)) {
            pdu.chop(RepeatMark.size());
            m.repeat = true;
        }
        m.identity = pdu.mid(IdPrefix.size());
        records.append(m);
    }
    return records;
}

QSet<QString> ReceivedJournalSink::gatewayIdentities(const QString& path,
                                                     const QString& votingName) {
    QSet<QString> ids;
    for (const TakenMessage& m : gatewayRecords(path, votingName)) {
        // A rejected request gave no message, so its id must not make a later message look like a
        // repeat.
        if (m.content != TakenMessage::Content::Rejected) {
            ids.insert(m.identity);
        }
    }
    return ids;
}

#if defined(Q_OS_UNIX)

// The group succeeds or fails as a whole: true means that write, fsync and close all went through.
// The first failure is the one reported.
bool ReceivedJournalSink::appendBatch(const QList<TakenMessage>& messages, QString* error) {
    if (messages.isEmpty()) {
        return true;
    }
    // Past a file-size limit the write fails instead of ending the process.
    static const bool ignored = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    Q_UNUSED(ignored);
    QByteArray lines;
    for (const TakenMessage& message : messages) {
        lines += ReceivedJournal::formatLine(entryFor(message));
    }
    const QByteArray name = QFile::encodeName(m_path);
    // Asked before the open, since O_CREAT makes the file and the answer would then be lost.
    const bool existed = QFileInfo::exists(m_path);
    // Read access is needed for the look at the last byte; O_APPEND puts each write at the end of
    // the file.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    QString failure;
    if (fd < 0) {
        failure = systemError("open");
    } else {
        struct stat st {};
        // The length to return to after a failure. When it is unknown, -1 turns off both the look
        // at the last byte and the truncation.
        const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
        // A line cut by an earlier crash is closed first, so the group starts a line of its own.
        if (before > 0) {
            // Preset to LF, so a failed read adds no empty line.
            char last = '\n';
            if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') {
                lines.prepend('\n');
            }
        }
        if (!writeAll(fd, lines.constData(), size_t(lines.size()))) {
            failure = systemError("write");
        } else if (::fsync(fd) != 0) {
            failure = systemError("fsync");
        }
        if (!failure.isEmpty() && before >= 0 && ::ftruncate(fd, before) == 0) {
            // A half-written group must not look like messages on record.
            ::fsync(fd);
        }
        if (::close(fd) != 0 && failure.isEmpty()) {
            failure = systemError("close");
        }
    }
    if (failure.isEmpty() && !existed) {
        syncFolder(m_path);
    }
    if (!failure.isEmpty() && error) {
        *error = m_path + QStringLiteral(": ") + failure;
    }
    return failure.isEmpty();
}

#else

bool ReceivedJournalSink::appendBatch(const QList<TakenMessage>& messages, QString* error) {
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) {
            *error = m_path + QStringLiteral(": ") + file.errorString();
        }
        return false;
    }
    QByteArray lines;
    for (const TakenMessage& message : messages) {
        lines += ReceivedJournal::formatLine(entryFor(message));
    }
    // Counts as written only when the file took every byte and the flush succeeded.
    const bool ok = file.write(lines) == lines.size() && file.flush();
    if (!ok && error) {
        *error = m_path + QStringLiteral(": ") + file.errorString();
    }
    return ok;
}

#endif
