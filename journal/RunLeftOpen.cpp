/*
 * Replays the journal's start and end marks from front to back and names a voting whose start has
 * no later end. A start enters the voting in a table under a rising number, an end takes it out,
 * and the highest number left at the end wins.
 */
#include "journal/RunLeftOpen.h"

#include "journal/JournalFormat.h"

#include <QFile>
#include <QHash>

namespace {

constexpr qint64 ChunkBytes = 1 << 20;

// A mark's line starts with its tag and a TAB (a message's with "M").
bool isStartOrEndLine(QByteArrayView line) {
    return line.size() > 2 && (line[0] == 'S' || line[0] == 'E') && line[1] == '\t';
}

} // namespace

namespace RunLeftOpen {

std::optional<QString> votingName(const QString& journalPath) {
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QHash<QString, qint64> running; // voting → order of its start
    qint64 order = 0;
    QByteArray pending;
    for (;;) {
        const QByteArray chunk = file.read(ChunkBytes);
        if (chunk.isEmpty()) {
            break;
        }
        pending += chunk;
        qsizetype at = 0;
        // Only whole lines are parsed: the rest after the last line end waits in pending for the
        // next chunk. A final line without a line end is therefore not counted.
        for (qsizetype lf; (lf = pending.indexOf('\n', at)) >= 0; at = lf + 1) {
            QByteArrayView line = QByteArrayView(pending).sliced(at, lf - at);
            if (!line.isEmpty() && line.back() == '\r') {
                line.chop(1);
            }
            if (!isStartOrEndLine(line)) {
                continue;
            }
            const auto record = JournalFormat::parseLine(line, false);
            if (!record) {
                continue;
            }
            if (record->type == JournalRecord::Type::Start) {
                // A repeated start replaces the number: after starts of A, B and A again, A has 3
                // and B has 2, so A is returned.
                running.insert(record->message.votingName, ++order);
            } else if (record->type == JournalRecord::Type::End) {
                running.remove(record->message.votingName);
            }
        }
        pending.remove(0, at);
    }
    std::optional<QString> latest;
    qint64 latestOrder = 0;
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        if (it.value() > latestOrder) {
            latest = it.key();
            latestOrder = it.value();
        }
    }
    return latest;
}

} // namespace RunLeftOpen
