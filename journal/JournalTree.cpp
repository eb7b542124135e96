/*
 * Turns the bytes of a journal into Merkle tree leaves as they arrive. Bytes read from the file
 * and bytes handed over by a caller both pass through append, which cuts off the whole lines and
 * holds back the unended rest. takeLines then notes where each line lies, has the lines hashed,
 * and adds the hashes to the tree in file order. The offset counts the held-back bytes too, so a
 * later read continues right behind them and must not be given them twice.
 */
#include "journal/JournalTree.h"

#include "journal/JournalFormat.h"

#include <algorithm>
#include <QFile>
#include <thread>
#include <vector>

namespace {

constexpr qint64 ReadChunk = 2 * 1024 * 1024;
// Below this many lines a batch is hashed on the calling thread; above, hashing the leaves is
// most of the work and spreads over the cores.
constexpr qsizetype ParallelLines = 2048;
constexpr unsigned MaxHashThreads = 8;

struct LineSpan {
    qsizetype start;
    qsizetype length;
    qint64 lineNumber;
};

// The result is sized before any thread starts and each index belongs to one range, so the threads
// write without a lock and the order of the hashes follows the spans, not the timing.
void hashLeaves(QByteArrayView whole, const std::vector<LineSpan>& spans,
                std::vector<TreeHash::Hash>& hashes) {
    hashes.resize(spans.size());
    const auto hashRange = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            hashes[i] = TreeHash::leaf(whole.sliced(spans[i].start, spans[i].length));
        }
    };
    if (qsizetype(spans.size()) < ParallelLines) {
        hashRange(0, spans.size());
        return;
    }
    static const unsigned threads =
        std::min(MaxHashThreads, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    // Rounded up so that no line is left over: 2049 lines on 8 threads give slices of 257, the
    // last one 250. The calling thread takes the first slice itself.
    const size_t slice = (spans.size() + threads - 1) / threads;
    for (size_t from = slice; from < spans.size(); from += slice) {
        workers.emplace_back(hashRange, from, std::min(spans.size(), from + slice));
    }
    hashRange(0, std::min(spans.size(), slice));
    for (std::thread& worker : workers) {
        worker.join();
    }
}

} // namespace

JournalTree::JournalTree(QString path) : m_path(std::move(path)) {}

bool JournalTree::readMore() {
    m_error.clear();
    QFile file(m_path);
    if (!file.exists()) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset)) {
        m_error = file.errorString();
        return false;
    }
    QByteArray buffer;
    while (true) {
        buffer.resize(ReadChunk);
        const qint64 n = file.read(buffer.data(), ReadChunk);
        if (n < 0) {
            m_error = file.errorString();
            return false;
        }
        if (n == 0) {
            return true;
        }
        // append copies what it must keep beyond the call, so the buffer can be overwritten by the
        // next read.
        append(QByteArrayView(buffer.constData(), n));
    }
}

void JournalTree::append(QByteArrayView bytes) {
    m_offset += bytes.size();
    const qsizetype lastEnd = bytes.lastIndexOf('\n');
    if (lastEnd < 0) {
        m_unended += bytes;
        return;
    }
    if (m_unended.isEmpty()) {
        takeLines(bytes.first(lastEnd + 1));
    } else {
        // Only the line that began in an earlier piece is copied together.
        const qsizetype firstEnd = bytes.indexOf('\n');
        // With "ab" held back and "c\nd\nef" arriving, "abc\n" is taken first, then "d\n" straight
        // from the new bytes, and "ef" is held back.
        m_unended += bytes.first(firstEnd + 1);
        const QByteArray joined = std::exchange(m_unended, QByteArray());
        takeLines(joined);
        takeLines(bytes.sliced(firstEnd + 1, lastEnd - firstEnd));
    }
    m_unended = bytes.sliced(lastEnd + 1).toByteArray();
}

void JournalTree::takeLines(QByteArrayView whole) {
    static const QByteArray header = JournalFormat::headerLine().chopped(1);
    std::vector<LineSpan> spans;
    for (qsizetype start = 0; start < whole.size();) {
        const qsizetype end = whole.indexOf('\n', start);
        const QByteArrayView line = whole.sliced(start, end - start);
        // The header is counted as well, so line numbers match the file while leaf indexes do not.
        ++m_lines;
        // Only the header itself is no leaf: any other line, a changed header too, is one.
        if (!m_headerSeen && line == header) {
            m_headerSeen = true;
        } else {
            spans.push_back({start, end - start, m_lines});
        }
        start = end + 1;
    }
    std::vector<TreeHash::Hash> hashes;
    hashLeaves(whole, spans, hashes);
    // Appending stays on one thread because the root depends on leaf order. The leaf handed out
    // only views the line and its hash, so a callback that keeps them must copy.
    for (size_t i = 0; i < spans.size(); ++i) {
        m_tree.append(hashes[i]);
        if (m_leafSeen) {
            m_leafSeen({m_tree.size() - 1, spans[i].lineNumber,
                        whole.sliced(spans[i].start, spans[i].length), hashes[i]},
                       m_tree);
        }
    }
}
