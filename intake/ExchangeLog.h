#pragma once

#include <optional>
#include <QDateTime>
#include <QString>

// The exchange log (log.txt): one UTF-8 line for each piece of the modem dialogue, with its
// local time (ISO 8601 with milliseconds and offset), its direction and its text, escaped so
// that one line is one piece. When the file would grow past its limit it becomes log.txt.1
// (replacing an older one) and a new log.txt starts, so the log never takes more than twice
// the limit. Appends from several threads of one program go one after the other.
class ExchangeLog {
public:
    enum class Direction { Sent, Received };

    static constexpr qint64 DefaultRotateBytes = 10 * 1024 * 1024;

    static QString fileName() { return QStringLiteral("log.txt"); }
    // The one old file kept: path() + ".1".
    static QString oldSuffix() { return QStringLiteral(".1"); }

    explicit ExchangeLog(QString path, qint64 rotateBytes = DefaultRotateBytes);

    QString path() const { return m_path; }

    // Appends one line; the reason it could not, nullopt once written.
    std::optional<QString> append(Direction direction, const QString& text,
                                  const QDateTime& at = QDateTime::currentDateTime());

    // "2026-03-01T10:05:07.250+03:00\treceived\tOK\r\n" becomes one line of the file.
    static QByteArray line(Direction direction, const QString& text, const QDateTime& at);

private:
    QString m_path;
    qint64 m_rotateBytes;
};
