#include "store/JournalShipper.h"

#include "journal/JournalFormat.h"
#include "store/Pg.h"
#include "store/StoreSchema.h"

#include <chrono>
#include <cstring>
#include <pthread.h>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>

namespace {

// How long a failed connection waits before the next attempt, and the journal's tick.
constexpr int RetryMs = 1000;
constexpr int TickMs = 200;
// A caught-up node commits at most every CommitEveryMs, so that a line is in the other nodes'
// counts soon; one taking in more than BusyLinesPerSecond commits at most every
// BusyCommitEveryMs. Every commit costs the database a flush and a rewrite of its last log page
// whatever it carries, and on a disk shared with the journal those writes slow the journal's
// flushes, which the intake's answers wait for.
constexpr int CommitEveryMs = 50;
constexpr int BusyCommitEveryMs = 200;
constexpr qint64 BusyLinesPerSecond = 10000;
// The node's memory of what it shipped is written at most this often (and when it stops).
constexpr qint64 MemoryEveryMs = 1000;
// Every shipping transaction takes this lock before its lines get their seq, so the database's
// order of lines is the order of commits and a reader never finds a gap filled later.
constexpr const char* OrderLock = "SELECT pg_advisory_xact_lock(7462532)";

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QByteArray number(qint64 n) {
    return QByteArray::number(n);
}

// The number of LF in the file's bytes [from, to); -1 when it cannot be read.
qint64 countLines(const QString& path, qint64 from, qint64 to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        return -1;
    }
    qint64 lines = 0;
    qint64 left = to - from;
    QByteArray chunk;
    while (left > 0) {
        chunk = file.read(std::min<qint64>(left, 4 * 1024 * 1024));
        if (chunk.isEmpty()) {
            return -1;
        }
        lines += chunk.count('\n');
        left -= chunk.size();
    }
    return lines;
}

bool isText(QByteArrayView line) {
    return std::memchr(line.data(), 0, size_t(line.size())) == nullptr && line.isValidUtf8();
}

char kindLetter(JournalRecord::Type type) {
    switch (type) {
    case JournalRecord::Type::Message:
        return 'M';
    case JournalRecord::Type::Reset:
        return 'R';
    case JournalRecord::Type::Start:
        return 'S';
    case JournalRecord::Type::End:
        return 'E';
    case JournalRecord::Type::Outgoing:
        return 'O';
    case JournalRecord::Type::OutgoingState:
        return 'U';
    }
    return 'M';
}

// The columns counting filters by, beside the line: kind, voting, identity (COPY text, no line
// end). A line of the current format is only split, as the shipper must keep up with the intake;
// one of the first format is read whole. Counting reads the line itself again.
void appendParsedFields(QByteArray& copy, QByteArrayView line) {
    if (!isText(line)) {
        copy += "\\N\t\\N\t\\N";
        return;
    }
    if (JournalFormat::isVersion2Line(line) && !JournalFormat::isHeaderLine(line)) {
        // M, taken at, voting, source, origin, MsgID, identity, ...; marks: R|S|E, when, voting.
        QByteArrayView fields[7];
        qsizetype n = 0;
        qsizetype start = 0;
        while (n < 7) {
            const qsizetype tab = line.indexOf('\t', start);
            fields[n++] = line.sliced(start, (tab < 0 ? line.size() : tab) - start);
            if (tab < 0) {
                break;
            }
            start = tab + 1;
        }
        const bool whole = line.endsWith("\t.");
        const QByteArrayView kind = fields[0];
        const bool mark = kind == "R" || kind == "S" || kind == "E";
        if (whole && n >= 3 && (mark || (kind == "M" && n == 7))) {
            copy += kind;
            copy += '\t';
            Pg::appendCopyField(copy, JournalFormat::unescaped(fields[2]).toUtf8());
            copy += '\t';
            if (mark) {
                copy += "\\N";
                return;
            }
            TakenMessage m;
            m.source = fields[3] == "gateway"     ? TakenMessage::Source::Gateway
                       : fields[3] == "simulated" ? TakenMessage::Source::Simulated
                                                  : TakenMessage::Source::Phone;
            m.identity = JournalFormat::unescaped(fields[6]);
            Pg::appendCopyField(copy, m.recordKey().toUtf8());
            return;
        }
    }
    const std::optional<JournalRecord> record = JournalFormat::parseLine(line, false);
    if (!record) {
        copy += "\\N\t\\N\t\\N";
        return;
    }
    copy += kindLetter(record->type);
    copy += '\t';
    Pg::appendCopyField(
        copy,
        (record->isOutgoing() ? record->outgoing.votingName : record->message.votingName).toUtf8());
    copy += '\t';
    // What the program sent is no message: it has no identity among them.
    if (!record->isMessage()) {
        copy += "\\N";
    } else {
        Pg::appendCopyField(copy, record->message.recordKey().toUtf8());
    }
}

} // namespace

JournalShipper::JournalShipper(StoreSettings settings, QString journalPath)
    : m_settings(std::move(settings)), m_node(m_settings.nodeName()),
      m_journalPath(std::move(journalPath)), m_record(m_journalPath) {
    m_lastShippedMs = nowMs();
}

JournalShipper::~JournalShipper() {
    stop();
}

void JournalShipper::start() {
    if (m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { run(); });
}

void JournalShipper::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void JournalShipper::nudge() {
    {
        std::lock_guard lock(m_mutex);
        m_nudged = true;
    }
    m_wake.notify_all();
}

void JournalShipper::setOpenVoting(const QString& votingName) {
    {
        std::lock_guard lock(m_mutex);
        m_openVoting = votingName;
        m_nudged = true;
    }
    m_wake.notify_all();
}

void JournalShipper::setVerifierKey(const QByteArray& keyText) {
    {
        std::lock_guard lock(m_mutex);
        m_verifierKey = keyText;
        m_nudged = true;
    }
    m_wake.notify_all();
}

bool JournalShipper::shipRecord() {
    QByteArray key;
    {
        std::lock_guard lock(m_mutex);
        key = m_verifierKey;
    }
    return m_record.ship(*m_db, m_node.toUtf8(), key);
}

void JournalShipper::exchangeVotings() {
    std::optional<QString> open;
    {
        std::lock_guard lock(m_mutex);
        open = m_openVoting;
    }
    if (open && m_db->run("UPDATE quorvel_nodes SET open_voting = $2 WHERE node = $1",
                          {m_node.toUtf8(), open->isEmpty() ? Pg::Param() : open->toUtf8()})) {
        std::lock_guard lock(m_mutex);
        if (m_openVoting == open) {
            m_openVoting.reset();
        }
    }
    if (nowMs() - m_votingsReadMs < RetryMs) {
        return;
    }
    m_votingsReadMs = nowMs();
    const Pg::Result r = m_db->exec(
        "SELECT open_voting FROM quorvel_nodes WHERE role = 'control' AND open_voting IS NOT NULL "
        "ORDER BY shipped_at DESC NULLS LAST, node LIMIT 1");
    if (r.ok()) {
        std::lock_guard lock(m_mutex);
        m_status.controlVoting = r.rows() == 1 ? r.text(0, 0) : QString();
    }
}

StoreStatus JournalShipper::status() const {
    std::lock_guard lock(m_mutex);
    StoreStatus s = m_status;
    s.secondsStalled = s.behind() > 0 ? (nowMs() - m_lastShippedMs) / 1000 : 0;
    return s;
}

bool JournalShipper::pause(int ms) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_nudged; });
    m_nudged = false;
    return !m_stop;
}

void JournalShipper::setProblem(StoreStatus::Problem problem, const QString& detail,
                                int newerVersion) {
    std::lock_guard lock(m_mutex);
    m_status.problem = problem;
    m_status.detail = detail;
    m_status.newerVersion = newerVersion;
    m_status.connected = m_db != nullptr;
}

void JournalShipper::dropConnection(StoreStatus::Problem problem, const QString& detail) {
    m_db.reset();
    setProblem(problem, detail);
}

void JournalShipper::loadMemory() {
    QFile file(memoryPath(m_journalPath));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QList<QByteArray> fields = file.readLine().trimmed().split('\t');
    if (fields.size() == 3 && QString::fromUtf8(fields[0]) == m_node) {
        m_memory.lines = fields[1].toLongLong();
        m_memory.bytes = fields[2].toLongLong();
    }
}

void JournalShipper::saveMemory() {
    // Only a hint for noticing a restored database: no flush to disk is waited for.
    QSaveFile file(memoryPath(m_journalPath));
    file.setDirectWriteFallback(false);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(m_node.toUtf8() + '\t' + number(m_memory.lines) + '\t' + number(m_memory.bytes) +
                   '\n');
        file.commit();
    }
    m_savedAtMs = nowMs();
}

void JournalShipper::run() {
    // Its own name in top -H and /proc, beside the intake's threads.
    pthread_setname_np(pthread_self(), "quorvel-shipper");
    loadMemory();
    if (const QString problem = m_settings.problem(); !problem.isEmpty()) {
        setProblem(StoreStatus::Problem::Settings, problem);
        while (pause(TickMs)) {
            countJournal();
        }
        return;
    }
    while (true) {
        countJournal();
        if (m_db && m_resync && !syncPosition()) {
            m_db.reset();
        }
        if (!m_db && !connect()) {
            if (!pause(RetryMs)) {
                break;
            }
            continue;
        }
        exchangeVotings();
        bool shipped = false;
        bool ok = shipBatch(&shipped);
        if (ok && !shipped && !shipRecord()) {
            ok = false;
            if (PQstatus(m_db->get()) != CONNECTION_OK) {
                dropConnection(StoreStatus::Problem::Unreachable, m_db->lastError());
            } else {
                setProblem(StoreStatus::Problem::Failed, m_db->lastError());
            }
        }
        if (ok && shipped) {
            // Caught up: the next commit waits a little, so that a busy intake's groups go in a
            // few commits a second rather than one each (the database's writes cost the disk
            // the journal is flushed to as well).
            if (m_lastBatchLines < BatchLines) {
                const bool busy = m_lastBatchLines * 1000 >= BusyLinesPerSecond * m_lastBatchMs;
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock,
                                std::chrono::milliseconds(busy ? BusyCommitEveryMs : CommitEveryMs),
                                [this] { return m_stop; });
            }
            std::lock_guard lock(m_mutex);
            if (m_stop) {
                break;
            }
            continue;
        }
        if (!pause(ok ? TickMs : RetryMs)) {
            break;
        }
    }
    if (m_memory.lines > 0) {
        saveMemory();
    }
    // The checkpoint signed as the program ends goes too (a single row; its lines, when some
    // are still waiting, go at the next start).
    if (m_db) {
        m_record.lookAgain();
        shipRecord();
    }
    m_db.reset();
}

bool JournalShipper::countJournal() {
    const qint64 size = QFile(m_journalPath).size();
    if (size < m_countedBytes) {
        // Replaced by a shorter file (set aside, a new journal begun): counted afresh.
        m_countedBytes = 0;
        m_resync = true;
        std::lock_guard lock(m_mutex);
        m_status.journalLines = 0;
    }
    if (size == m_countedBytes) {
        return true;
    }
    // Only whole lines count: the last one may still be being written.
    QFile file(m_journalPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_countedBytes)) {
        return false;
    }
    const QByteArray tail = file.read(size - m_countedBytes);
    const qsizetype lastEnd = tail.lastIndexOf('\n');
    if (lastEnd < 0) {
        return true;
    }
    const qint64 lines = QByteArrayView(tail.constData(), lastEnd + 1).count('\n');
    m_countedBytes += lastEnd + 1;
    std::lock_guard lock(m_mutex);
    m_status.journalLines += lines;
    if (m_status.behind() == 0) {
        m_lastShippedMs = nowMs();
    }
    return true;
}

bool JournalShipper::connect() {
    auto db = std::make_unique<Pg::Connection>(m_settings.url);
    if (!db->ok()) {
        setProblem(db->passwordRefused() ? StoreStatus::Problem::Password
                                         : StoreStatus::Problem::Unreachable,
                   db->errorString());
        return false;
    }
    const StoreSchema::Outcome schema = StoreSchema::prepare(*db);
    if (!schema.ok) {
        setProblem(schema.newerVersion > 0 ? StoreStatus::Problem::NewerSchema
                                           : StoreStatus::Problem::Failed,
                   schema.error, schema.newerVersion);
        return false;
    }
    const QByteArray role = StoreSettings::roleName(m_settings.role).toUtf8();
    if (!db->run("INSERT INTO quorvel_nodes (node, role) VALUES ($1, $2) "
                 "ON CONFLICT (node) DO UPDATE SET role = EXCLUDED.role",
                 {m_node.toUtf8(), role})) {
        setProblem(StoreStatus::Problem::Failed, db->lastError());
        return false;
    }
    m_db = std::move(db);
    m_record.forget();
    if (!syncPosition()) {
        m_db.reset();
        return false;
    }
    setProblem(StoreStatus::Problem::None, QString());
    return true;
}

bool JournalShipper::syncPosition() {
    const Pg::Result r =
        m_db->exec("SELECT shipped_lines, shipped_bytes FROM quorvel_nodes WHERE node = $1",
                   {m_node.toUtf8()});
    if (!r.ok() || r.rows() != 1) {
        setProblem(StoreStatus::Problem::Failed, m_db->lastError());
        return false;
    }
    const Position db{r.number(0, 0), r.number(0, 1)};
    // The database's place must be the end of that many whole lines of this journal.
    const qint64 size = QFile(m_journalPath).size();
    bool agrees = db.bytes <= size;
    if (agrees && db.bytes > 0) {
        QFile file(m_journalPath);
        agrees = file.open(QIODevice::ReadOnly) && file.seek(db.bytes - 1) &&
                 file.read(1) == "\n" && countLines(m_journalPath, 0, db.bytes) == db.lines;
    }
    if (!agrees || db.lines < 0) {
        setProblem(StoreStatus::Problem::ForeignJournal,
                   QStringLiteral("the database holds %1 lines of node %2 that its journal %3 "
                                  "does not: another journal under the same node name; name "
                                  "this node anew ([Store] Node)")
                       .arg(db.lines)
                       .arg(m_node, m_journalPath));
        return false;
    }
    if (db.lines < m_memory.lines) {
        // Restored from an older state: what it lost goes again, and the counting nodes are told
        // to count afresh with the first batch.
        m_restoredPending = true;
        std::lock_guard lock(m_mutex);
        m_status.restoredLines += m_memory.lines - db.lines;
    }
    m_pos = db;
    m_resync = false;
    std::lock_guard lock(m_mutex);
    m_status.shippedLines = db.lines;
    return true;
}

bool JournalShipper::shipBatch(bool* shippedSome) {
    *shippedSome = false;
    QFile file(m_journalPath);
    const qint64 size = file.size();
    if (size <= m_pos.bytes) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_pos.bytes)) {
        setProblem(StoreStatus::Problem::Failed, file.errorString());
        return false;
    }
    const QByteArray chunk = file.read(std::min<qint64>(size - m_pos.bytes, BatchBytes));
    const QByteArray node = m_node.toUtf8();
    const char* control = m_settings.role == StoreSettings::Role::Control ? "t" : "f";
    QByteArray copy;
    copy.reserve(chunk.size() + chunk.size() / 2);
    qsizetype start = 0;
    qint64 lines = 0;
    while (lines < BatchLines) {
        const qsizetype end = chunk.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        const QByteArrayView line(chunk.constData() + start, end - start);
        ++lines;
        copy += node;
        copy += '\t' + number(m_pos.lines + lines) + '\t' + control + '\t';
        appendParsedFields(copy, line);
        copy += '\t';
        if (isText(line)) {
            Pg::appendCopyField(copy, line);
            copy += "\t\\N\n";
        } else {
            copy += "\\N\t\\\\x" + line.toByteArray().toHex() + '\n';
        }
        start = end + 1;
    }
    if (lines == 0) {
        return true;
    }
    const Position next{m_pos.lines + lines, m_pos.bytes + start};

    auto failed = [this]() {
        const QString error = m_db->lastError();
        if (PQstatus(m_db->get()) != CONNECTION_OK) {
            dropConnection(StoreStatus::Problem::Unreachable, error);
        } else {
            m_db->run("ROLLBACK");
            setProblem(StoreStatus::Problem::Failed, error);
        }
        return false;
    };
    if (!m_db->run("BEGIN")) {
        return failed();
    }
    const Pg::Result held = m_db->exec(
        "SELECT shipped_lines, shipped_bytes FROM quorvel_nodes WHERE node = $1 FOR UPDATE",
        {node});
    if (!held.ok()) {
        return failed();
    }
    if (held.rows() != 1 || held.number(0, 0) != m_pos.lines || held.number(0, 1) != m_pos.bytes) {
        // Someone else moved this node's place (a restore, a second copy under the same name):
        // read it again before shipping anything.
        m_db->run("ROLLBACK");
        if (!syncPosition()) {
            m_db.reset();
            return false;
        }
        *shippedSome = true;
        return true;
    }
    if (m_restoredPending && !m_db->run("UPDATE quorvel_state SET restored = restored + 1")) {
        return failed();
    }
    if (!m_db->run(OrderLock) ||
        !m_db->copyIn("COPY quorvel_lines (node, line, control, kind, voting, identity, raw, "
                      "raw_bytes) FROM STDIN",
                      copy)) {
        return failed();
    }
    qint64 journalLines = 0;
    {
        std::lock_guard lock(m_mutex);
        journalLines = std::max(m_status.journalLines, next.lines);
    }
    if (!m_db->run("UPDATE quorvel_nodes SET shipped_lines = $2, shipped_bytes = $3, "
                   "journal_lines = $4, shipped_at = now() WHERE node = $1",
                   {node, number(next.lines), number(next.bytes), number(journalLines)}) ||
        !m_db->run("SELECT pg_notify('quorvel_lines', $1)", {node}) || !m_db->run("COMMIT")) {
        // A commit whose answer was lost may have happened: the next connection reads where
        // the database got.
        return failed();
    }
    m_restoredPending = false;
    // The lines of this commit against the time since the one before: how fast the journal grows.
    const qint64 now = nowMs();
    m_lastBatchLines = lines;
    m_lastBatchMs = std::max<qint64>(1, now - m_lastCommitMs);
    m_lastCommitMs = now;
    m_pos = next;
    if (next.lines > m_memory.lines) {
        m_memory = next;
    }
    if (nowMs() - m_savedAtMs >= MemoryEveryMs) {
        saveMemory();
    }
    *shippedSome = true;
    std::lock_guard lock(m_mutex);
    m_status.shippedLines = next.lines;
    if (next.bytes > m_countedBytes) {
        // Read past the count: the count goes on from there.
        m_countedBytes = next.bytes;
        m_status.journalLines = next.lines;
    }
    m_status.problem = StoreStatus::Problem::None;
    m_status.detail.clear();
    m_status.connected = true;
    m_lastShippedMs = nowMs();
    return true;
}
