#include "journal/JournalReader.h"

#include <algorithm>
#include <QFile>
#include <QFileInfo>

namespace {

// Read in pieces so a large journal needs no more memory than its records.
constexpr qint64 ChunkBytes = 4 * 1024 * 1024;

} // namespace

JournalReader::JournalReader(QString path) : m_path(std::move(path)) {}

bool JournalReader::readMore(const Sink& sink, qint64 upTo) {
    m_error.clear();
    const QFileInfo info(m_path);
    if (!info.exists()) {
        return true;
    }
    QFile file(m_path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        m_error = m_path + QStringLiteral(": ") +
                  (info.isFile() ? file.errorString() : QStringLiteral("not a file"));
        return false;
    }
    if (file.size() < m_offset) {
        // The file was replaced by a shorter one: start again from its beginning.
        m_offset = 0;
        m_lines = 0;
    }
    if (!file.seek(m_offset)) {
        m_error = m_path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QByteArray pending;
    while (true) {
        const qint64 want = upTo < 0 ? ChunkBytes : std::min<qint64>(ChunkBytes, upTo - file.pos());
        QByteArray chunk = want > 0 ? file.read(want) : QByteArray();
        if (chunk.isEmpty()) {
            break;
        }
        if (!pending.isEmpty()) {
            chunk.prepend(pending);
            pending.clear();
        }
        qsizetype start = 0;
        const qsizetype lastEnd = chunk.lastIndexOf('\n');
        if (lastEnd < 0) {
            pending = chunk;
            continue;
        }
        while (start <= lastEnd) {
            const qsizetype end = chunk.indexOf('\n', start);
            const QByteArrayView line(chunk.constData() + start, end - start);
            ++m_lines;
            if (const auto record = JournalFormat::parseLine(line, m_keepPdus)) {
                ++m_records;
                sink(*record);
            } else if (!line.isEmpty() && !line.startsWith('#')) {
                ++m_damaged;
                if (!JournalFormat::looksCut(line)) {
                    m_firstUnreadable = m_unreadable++ == 0 ? m_lines : m_firstUnreadable;
                }
            }
            start = end + 1;
        }
        m_offset += lastEnd + 1;
        pending = chunk.mid(lastEnd + 1);
        if (m_progress && !m_progress(m_offset)) {
            break;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        m_error = m_path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}
