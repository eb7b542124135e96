#pragma once

#include "journal/JournalFormat.h"

#include <functional>
#include <QList>
#include <QString>
#include <vector>

// Reads the journal's records in file order, and later the ones appended since: it keeps its
// place after the last whole line, so a line still being written (or cut by a crash and not
// yet closed) is read once it is whole. Damaged lines are skipped and counted.
class JournalReader {
public:
    using Sink = std::function<void(const JournalRecord&)>;
    // The records of one piece of the file at a time, in file order; the sink may move them
    // out (a reader of millions keeps them without a copy, and may look ahead within a piece).
    using Records = std::vector<JournalRecord>;
    using PieceSink = std::function<void(Records& records)>;

    explicit JournalReader(QString path);

    QString path() const { return m_path; }
    // Records without their PDUs, for readers that only count.
    void setKeepPdus(bool keep) { m_keepPdus = keep; }
    // Only the lines it accepts are read; the others are passed over unread, damaged or not
    // (a reader that wants a few kinds of record among millions).
    void setLineFilter(std::function<bool(QByteArrayView line)> filter) {
        m_filter = std::move(filter);
    }
    // Told the bytes taken so far after each piece read, for a progress bar; false from it
    // stops the reading there (what was read stays read).
    void setProgress(std::function<bool(qint64 bytes)> progress) {
        m_progress = std::move(progress);
    }

    // Every whole record line after the last one read. A missing journal has no records;
    // false, with errorString(), when the file cannot be read (what was read stays read).
    // upTo: stop at that offset (a place an earlier reader reached); -1 reads to the end.
    bool readMore(const Sink& sink, qint64 upTo = -1);
    // The same, a piece at a time.
    bool readPieces(const PieceSink& sink, qint64 upTo = -1);
    QString errorString() const { return m_error; }

    // Bytes taken so far, and lines that held no record.
    qint64 offset() const { return m_offset; }
    qint64 damagedLines() const { return m_damaged; }
    // Records read so far; lines that held no record and were no record cut by a crash either
    // (another program's lines, binary data), and the file's line number of the first of them
    // (the first line is 1; 0 when there is none).
    qint64 records() const { return m_records; }
    qint64 unreadableLines() const { return m_unreadable; }
    qint64 firstUnreadableLine() const { return m_firstUnreadable; }

private:
    QString m_path;
    QString m_error;
    qint64 m_offset = 0;
    qint64 m_damaged = 0;
    qint64 m_records = 0;
    qint64 m_unreadable = 0;
    qint64 m_firstUnreadable = 0;
    qint64 m_lines = 0; // whole lines taken so far
    bool m_keepPdus = true;
    std::function<bool(qint64)> m_progress;
    std::function<bool(QByteArrayView)> m_filter;
};
