/*
 * Counts a voting from the lines all nodes have put into the shared database, and writes this
 * node's tally back. A reader thread owns the connection: read() fetches lines in seq order into
 * m_queue and posts drain(), which feeds them to the tally on the object's own thread. In the
 * other direction publish() leaves a tally in m_toPublish for the reader to write. Queue, flags,
 * node list and status cross between the threads under m_mutex, and no database call is made while
 * it is held.
 */
#include "store/SharedCount.h"

#include "journal/JournalFormat.h"
#include "store/Pg.h"
#include "store/StoreSchema.h"

#include <poll.h>
#include <QDateTime>
#include <QTimer>

namespace {

constexpr int BatchRows = 20000;
constexpr int RetryMs = 1000;
// How long the reader sleeps between looks when no notification comes; a notification ends it.
constexpr int IdleMs = 500;
// The counts go back to the database at most this often.
constexpr int PublishMs = 1000;

} // namespace

// Only the address of m_ownResults is passed on, as the member is not constructed yet at this
// point; the other constructor's body uses it once it is.
SharedCount::SharedCount(StoreSettings settings, QString votingName,
                         const std::array<QString, PointCount>& answers, const VotingRules& rules,
                         int toleranceSeconds, QObject* parent)
    : SharedCount(std::move(settings), std::move(votingName), answers, rules, toleranceSeconds,
                  m_ownResults, parent) {}

// The results are held by address, so they must outlive this object.
SharedCount::SharedCount(StoreSettings settings, QString votingName,
                         const std::array<QString, PointCount>& answers, const VotingRules& rules,
                         int toleranceSeconds, VotingResults& results, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_votingName(std::move(votingName)),
      m_answers(answers), m_rules(rules), m_tolerance(toleranceSeconds), m_results(&results) {
    connect(m_results, &VotingResults::changed, this, &SharedCount::counted);
    restartCount();
    auto* publishTimer = new QTimer(this);
    connect(publishTimer, &QTimer::timeout, this, &SharedCount::publish);
    publishTimer->start(PublishMs);
}

// The reader uses this object's members, and destroying a thread that is still joinable would end
// the program.
SharedCount::~SharedCount() {
    stop();
}

// Starts from an empty tally. m_publishedSeq = -1 lies below m_lastSeq = 0, so the next publish()
// goes through even when no line has come, and replaces a tally stored from the earlier count.
void SharedCount::restartCount() {
    m_results->setVoting(m_votingName, m_answers, m_rules);
    m_results->setTolerance(m_tolerance);
    m_tally = std::make_unique<VotingTally>(m_votingName, m_answers, QString());
    m_results->follow(*m_tally);
    m_linesRead = 0;
    m_lastSeq = 0;
    m_publishedSeq = -1;
}

void SharedCount::start() {
    if (m_thread.joinable()) {
        return;
    }
    m_stop = false;
    m_thread = std::thread([this] { read(); });
}

// Waits for the reader, which looks at m_stop between steps and in its short sleeps; a database
// call under way is finished first.
void SharedCount::stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

QList<SharedCount::Node> SharedCount::nodes() const {
    std::lock_guard lock(m_mutex);
    return m_nodes;
}

StoreStatus SharedCount::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

// Runs on the object's thread, posted by the reader.
void SharedCount::drain() {
    QList<Line> lines;
    bool recount = false;
    bool toEnd = false;
    {
        std::lock_guard lock(m_mutex);
        // Taking the whole queue at once keeps the lock short. Clearing m_drainPosted under the
        // same lock means that lines queued from here on post a new call.
        lines.swap(m_queue);
        recount = m_recount;
        m_recount = false;
        m_drainPosted = false;
        toEnd = m_readToEnd;
    }
    // Comes before the lines: the reader emptied the queue when it asked for the recount, so what
    // is in it now belongs to the new count.
    if (recount) {
        restartCount();
    }
    for (const Line& line : lines) {
        // Advances for lines that are skipped below as well, so the published throughSeq covers
        // everything looked at.
        m_lastSeq = line.seq;
        ++m_linesRead;
        if (line.raw.isEmpty()) {
            continue;
        }
        const std::optional<JournalRecord> record = JournalFormat::parseLine(line.raw, false);
        // Only the control desk's marks bound the shared run; an intake node's own are its own.
        if (!record || (record->isMark() && !line.control)) {
            continue;
        }
        m_tally->add(*record);
    }
    // A recount without lines is flushed too, so that the old figures do not stay on show.
    if (recount || !lines.isEmpty()) {
        m_results->setWaiting(m_tally->incomplete());
        m_results->flush();
    }
    // Once true it stays true, also through a later recount.
    m_caughtUp = m_caughtUp || toEnd;
}

// Called by the timer. A tally the reader has not picked up yet is simply replaced, as only the
// newest matters.
void SharedCount::publish() {
    if (m_publishedSeq == m_lastSeq) {
        return;
    }
    Tally tally;
    tally.throughSeq = m_lastSeq;
    for (const int point : m_results->shownPoints()) {
        tally.points.append(
            {point, {m_results->mainAnswer(point), m_results->counter().PointCounts()[point]}});
    }
    m_publishedSeq = m_lastSeq;
    std::lock_guard lock(m_mutex);
    m_toPublish = std::move(tally);
}

void SharedCount::read() {
    const QByteArray node = m_settings.nodeName().toUtf8();
    const QByteArray voting = m_votingName.toUtf8();
    std::unique_ptr<Pg::Connection> db;
    // Both outlive a reconnect, so reading goes on where it was. The -1 means no restore count has
    // been seen, and the first one read is accepted without a recount.
    qint64 lastSeq = 0;
    qint64 restored = -1;
    auto problem = [this](StoreStatus::Problem p, const QString& detail, int newer = 0) {
        std::lock_guard lock(m_mutex);
        m_status.problem = p;
        m_status.detail = detail;
        m_status.newerVersion = newer;
        m_status.connected = p == StoreStatus::Problem::None;
    };
    auto sleep = [this](int ms) {
        // Slept in slices of 50 ms, so a stop does not have to wait out the full RetryMs.
        for (int waited = 0; waited < ms && !m_stop; waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    // Settings do not change while the thread runs, so there is no retry.
    if (const QString why = m_settings.problem(); !why.isEmpty()) {
        problem(StoreStatus::Problem::Settings, why);
        return;
    }
    while (!m_stop) {
        if (!db) {
            db = std::make_unique<Pg::Connection>(m_settings.url);
            if (!db->ok()) {
                problem(db->passwordRefused() ? StoreStatus::Problem::Password
                                              : StoreStatus::Problem::Unreachable,
                        db->errorString());
                db.reset();
                sleep(RetryMs);
                continue;
            }
            const StoreSchema::Outcome schema = StoreSchema::prepare(*db);
            // LISTEN belongs to the session and is repeated for each connection. It precedes the
            // first SELECT, so a notification sent after that query is not missed.
            if (!schema.ok || !db->run("LISTEN quorvel_lines")) {
                problem(schema.newerVersion > 0 ? StoreStatus::Problem::NewerSchema
                                                : StoreStatus::Problem::Failed,
                        schema.ok ? db->lastError() : schema.error, schema.newerVersion);
                db.reset();
                sleep(RetryMs);
                continue;
            }
            problem(StoreStatus::Problem::None, QString());
        }
        // Drops the connection even when only a statement failed, which also rolls back a
        // transaction left open. db is null afterwards, so the round must end there.
        auto lost = [&] {
            problem(PQstatus(db->get()) == CONNECTION_OK ? StoreStatus::Problem::Failed
                                                         : StoreStatus::Problem::Unreachable,
                    db->lastError());
            db.reset();
            sleep(RetryMs);
        };
        // A database restored to an older state (told by a shipper, or plainly shorter than
        // what was read) is counted again from its start.
        const Pg::Result state = db->exec("SELECT restored, (SELECT coalesce(max(seq), 0) FROM "
                                          "quorvel_lines) FROM quorvel_state");
        if (!state.ok() || state.rows() != 1) {
            lost();
            continue;
        }
        // With lastSeq at 500 and a highest seq of 420, lines already counted are gone and the
        // count starts over. An empty table gives 0, which is no reason to recount while nothing
        // has been read.
        if ((restored >= 0 && state.number(0, 0) != restored) || state.number(0, 1) < lastSeq) {
            lastSeq = 0;
            // Clearing the queue and setting the flag under one lock keeps drain() from mixing
            // lines of the old state into the new count.
            std::lock_guard lock(m_mutex);
            m_queue.clear();
            m_recount = true;
        }
        restored = state.number(0, 0);
        // The order makes the last row the highest seq, from which the next round goes on. With
        // 45000 lines waiting, the rounds bring 20000, 20000 and 5000.
        const Pg::Result rows = db->exec(
            "SELECT seq, control, raw FROM quorvel_lines WHERE seq > $1 ORDER BY seq LIMIT $2",
            {QByteArray::number(lastSeq), QByteArray::number(BatchRows)});
        if (!rows.ok()) {
            lost();
            continue;
        }
        QList<Line> got;
        got.reserve(rows.rows());
        for (int r = 0; r < rows.rows(); ++r) {
            got.append({rows.number(r, 0), rows.bytes(r, 1) == "t",
                        rows.isNull(r, 2) ? QByteArray() : rows.bytes(r, 2)});
        }
        if (!got.isEmpty()) {
            lastSeq = got.last().seq;
        }
        const Pg::Result nodes = db->exec(
            "SELECT node, role, journal_lines, shipped_lines FROM quorvel_nodes ORDER BY node");
        std::optional<Tally> publish;
        {
            std::lock_guard lock(m_mutex);
            // If this query fails, the earlier list stays and the round goes on.
            if (nodes.ok()) {
                m_nodes.clear();
                for (int r = 0; r < nodes.rows(); ++r) {
                    m_nodes.append({nodes.text(r, 0), nodes.text(r, 1), nodes.number(r, 2),
                                    nodes.number(r, 3)});
                }
            }
            m_queue.append(got);
            // A batch that is not full has reached the end of the table, but that does not count
            // while a recount still waits for drain().
            const bool toEnd = got.size() < BatchRows && !m_recount;
            const bool told = m_readToEnd;
            m_readToEnd = m_readToEnd || toEnd;
            // At most one drain() is pending, and it takes whatever has gathered by then. Reaching
            // the end for the first time posts one even without lines, so an empty table also
            // counts as caught up.
            if ((!got.isEmpty() || m_recount || (toEnd && !told)) && !m_drainPosted) {
                m_drainPosted = true;
                QMetaObject::invokeMethod(this, &SharedCount::drain, Qt::QueuedConnection);
            }
            publish.swap(m_toPublish);
        }
        if (publish) {
            // Delete and inserts share one transaction, so other readers see the old tally or the
            // new one, not a part. After a failed statement the remaining inserts are skipped.
            bool ok = db->run("BEGIN") &&
                      db->run("DELETE FROM quorvel_tallies WHERE node = $1 AND voting = $2",
                              {node, voting});
            for (const auto& [point, answerVotes] : publish->points) {
                ok = ok &&
                     db->run("INSERT INTO quorvel_tallies (node, voting, point, answer, "
                             "votes, through_seq) VALUES ($1, $2, $3, $4, $5, $6)",
                             {node, voting, QByteArray::number(point), answerVotes.first.toUtf8(),
                              QByteArray::number(answerVotes.second),
                              QByteArray::number(publish->throughSeq)});
            }
            if (!ok || !db->run("COMMIT")) {
                lost();
                continue;
            }
        }
        // A full batch suggests more is waiting, so the next one is fetched without a pause. If
        // exactly 20000 were left, the next round comes back empty and settles it.
        if (got.size() == BatchRows) {
            continue;
        }
        // Until a notification of new lines comes, or a while passes.
        int notes = 0;
        // Notifications may have come in with the replies above and already sit in libpq's buffer,
        // where poll() on the socket would not see them.
        if (!db->takeNotifications(&notes)) {
            lost();
            continue;
        }
        // Up to five waits of 100 ms make up IdleMs, with m_stop looked at before each. Input that
        // held no notification leaves notes at 0, and the waiting goes on.
        for (int waited = 0; notes == 0 && waited < IdleMs && !m_stop; waited += 100) {
            pollfd fd{db->socket(), POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0 && !db->takeNotifications(&notes)) {
                break;
            }
        }
        if (PQstatus(db->get()) != CONNECTION_OK) {
            lost();
        }
    }
}
