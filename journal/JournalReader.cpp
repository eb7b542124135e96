#include "journal/JournalReader.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <QFile>
#include <QFileInfo>
#include <thread>
#include <vector>

namespace {

// Read in pieces so a large journal needs no more memory than its records.
constexpr qint64 ChunkBytes = 4 * 1024 * 1024;

} // namespace

JournalReader::JournalReader(QString path) : m_path(std::move(path)) {}

namespace {

// Below this much to read, one thread parses as it goes: the reads that follow a journal are
// small, and only a journal opened whole is worth the helpers.
constexpr qint64 ParallelBytes = 2 * ChunkBytes;

// One line of a chunk, parsed: its record, or whether it was blank or a comment (neither is
// damage) or looked cut by a crash.
struct ParsedLine {
    std::optional<JournalRecord> record;
    bool blankOrComment = false;
    bool cut = false;
};

using LineFilter = std::function<bool(QByteArrayView)>;

ParsedLine parseOne(QByteArrayView line, bool keepPdus, const LineFilter& filter) {
    ParsedLine parsed;
    if (filter && !filter(line)) {
        // Passed over unread: neither a record nor damage.
        parsed.blankOrComment = true;
        return parsed;
    }
    parsed.record = JournalFormat::parseLine(line, keepPdus);
    if (!parsed.record) {
        parsed.blankOrComment = line.isEmpty() || line.startsWith('#');
        parsed.cut = !parsed.blankOrComment && JournalFormat::looksCut(line);
    }
    return parsed;
}

// The whole lines of bytes up to and including lastEnd, parsed on as many threads as the
// machine has, each taking a run of lines in turn.
std::vector<ParsedLine> parseLines(const QByteArray& bytes, qsizetype lastEnd, bool keepPdus,
                                   const LineFilter& filter) {
    std::vector<QByteArrayView> lines;
    for (qsizetype start = 0; start <= lastEnd;) {
        const qsizetype end = bytes.indexOf('\n', start);
        lines.emplace_back(bytes.constData() + start, end - start);
        start = end + 1;
    }
    std::vector<ParsedLine> parsed(lines.size());
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    constexpr size_t Run = 256;
    const auto work = [&] {
        for (size_t from = next.fetch_add(Run); from < lines.size(); from = next.fetch_add(Run)) {
            for (size_t i = from; i < std::min(lines.size(), from + Run); ++i) {
                parsed[i] = parseOne(lines[i], keepPdus, filter);
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        helpers.emplace_back(work);
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return parsed;
}

} // namespace

bool JournalReader::readMore(const Sink& sink, qint64 upTo) {
    return readPieces(
        [&sink](Records& records) {
            for (const JournalRecord& record : records) {
                sink(record);
            }
        },
        upTo);
}

bool JournalReader::readPieces(const PieceSink& sink, qint64 upTo) {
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
    Records records;
    const auto take = [this, &records](ParsedLine& parsed) {
        ++m_lines;
        if (parsed.record) {
            ++m_records;
            records.push_back(std::move(*parsed.record));
        } else if (!parsed.blankOrComment) {
            ++m_damaged;
            if (!parsed.cut) {
                m_firstUnreadable = m_unreadable++ == 0 ? m_lines : m_firstUnreadable;
            }
        }
    };
    const qint64 end = upTo < 0 ? file.size() : std::min(upTo, file.size());
    const bool parallel = end - m_offset >= ParallelBytes;

    // The next piece of whole lines: read on this thread, in order, with the part of a line
    // the previous piece ended in.
    QByteArray pending;
    const auto readPiece = [&](qsizetype& lastEnd) {
        while (true) {
            const qint64 want =
                upTo < 0 ? ChunkBytes : std::min<qint64>(ChunkBytes, upTo - file.pos());
            QByteArray chunk = want > 0 ? file.read(want) : QByteArray();
            if (chunk.isEmpty()) {
                return QByteArray();
            }
            if (!pending.isEmpty()) {
                chunk.prepend(pending);
                pending.clear();
            }
            lastEnd = chunk.lastIndexOf('\n');
            if (lastEnd < 0) {
                pending = chunk;
                continue;
            }
            pending = chunk.mid(lastEnd + 1);
            return chunk;
        }
    };

    if (!parallel) {
        qsizetype lastEnd = 0;
        for (QByteArray chunk = readPiece(lastEnd); !chunk.isEmpty(); chunk = readPiece(lastEnd)) {
            for (qsizetype start = 0; start <= lastEnd;) {
                const qsizetype lineEnd = chunk.indexOf('\n', start);
                ParsedLine parsed =
                    parseOne(QByteArrayView(chunk.constData() + start, lineEnd - start), m_keepPdus,
                             m_filter);
                take(parsed);
                start = lineEnd + 1;
            }
            sink(records);
            records.clear();
            m_offset += lastEnd + 1;
            if (m_progress && !m_progress(m_offset)) {
                break;
            }
        }
    } else {
        // The next piece is parsed on the helpers while this thread hands on the records of
        // the one before, in file order.
        struct Piece {
            QByteArray bytes;
            qsizetype lastEnd = 0;
            std::vector<ParsedLine> lines;
        };
        const bool keepPdus = m_keepPdus;
        const LineFilter& filter = m_filter;
        const auto parsePiece = [&readPiece, keepPdus, &filter] {
            Piece piece;
            piece.bytes = readPiece(piece.lastEnd);
            if (!piece.bytes.isEmpty()) {
                piece.lines = parseLines(piece.bytes, piece.lastEnd, keepPdus, filter);
            }
            return piece;
        };
        std::future<Piece> ahead = std::async(std::launch::async, parsePiece);
        while (true) {
            Piece piece = ahead.get();
            if (piece.bytes.isEmpty()) {
                break;
            }
            ahead = std::async(std::launch::async, parsePiece);
            records.reserve(piece.lines.size());
            for (ParsedLine& line : piece.lines) {
                take(line);
            }
            sink(records);
            records.clear();
            m_offset += piece.lastEnd + 1;
            if (m_progress && !m_progress(m_offset)) {
                break;
            }
        }
        if (ahead.valid()) {
            // The piece read ahead is not handed on: the next read starts after the last one
            // that was.
            ahead.wait();
        }
    }
    if (file.error() != QFileDevice::NoError) {
        m_error = m_path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}
