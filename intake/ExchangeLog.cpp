/*
 * Appends timestamped lines to a log file and moves it aside once the next line would not fit.
 * append() builds the line, then rotates, writes and flushes under one mutex. All ExchangeLog
 * objects share that mutex, so two of them on one path take turns.
 */
#include "intake/ExchangeLog.h"

#include "files/LineText.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Every phone's worker appends to the one log.txt, and the gateway's refusals to theirs: one
// writer at a time, so that a rotation never races another thread's append.
QMutex appendLock;

} // namespace

ExchangeLog::ExchangeLog(QString path, qint64 rotateBytes)
    : m_path(std::move(path)), m_rotateBytes(rotateBytes) {}

QByteArray ExchangeLog::line(Direction direction, const QString& text, const QDateTime& at) {
    // The fixed offset makes the ISO text carry its "+03:00"; a plain local-time value would print
    // none.
    const QString stamp = at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
    return (stamp + u'\t' +
            (direction == Direction::Sent ? QStringLiteral("sent") : QStringLiteral("received")) +
            u'\t' + LineText::escaped(text) + u'\n')
        .toUtf8();
}

std::optional<QString> ExchangeLog::append(Direction direction, const QString& text,
                                           const QDateTime& at) {
    const QByteArray bytes = line(direction, text, at);
    const QMutexLocker locked(&appendLock);
    const QFileInfo info(m_path);
    // An empty file is not rotated, so an overlong line still gets written. At a limit of 100, 90
    // bytes plus 10 stay, and 90 plus 11 rotate.
    if (info.exists() && info.size() > 0 && info.size() + bytes.size() > m_rotateBytes) {
        const QString old = m_path + oldSuffix();
        // QFile::rename() does not overwrite, so the older file must go first.
        if (QFile::exists(old) && !QFile::remove(old)) {
            return QStringLiteral("%1: the old log cannot be removed").arg(old);
        }
        if (!QFile::rename(m_path, old)) {
            return QStringLiteral("%1: cannot be renamed to %2").arg(m_path, old);
        }
    }
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return m_path + QStringLiteral(": ") + file.errorString();
    }
    // write() may only fill the buffer; flush() brings out an error such as a full disk here.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = m_path + QStringLiteral(": ") + file.errorString();
        file.close();
        return why;
    }
    return std::nullopt;
}
