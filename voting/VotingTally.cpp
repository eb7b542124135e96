#include "voting/VotingTally.h"

#include "journal/SimulatedMessages.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <QFileInfo>
#include <thread>
#include <vector>

MessageOutcome VotingTally::countText(const TakenMessage& message, VoteCounter& votes) {
    MessageOutcome outcome;
    if (message.content != TakenMessage::Content::Text) {
        return outcome;
    }
    // A phone's message counts by its text up to the first TAB, as the poll has always handed
    // it to the counter; the journal keeps the whole text.
    const qsizetype tab = message.text.indexOf(u'\t');
    const QString text = tab < 0 ? message.text : message.text.left(tab);
    const std::optional<int> point = votes.countMessage(text);
    if (!point) {
        outcome.kind = MessageOutcome::Kind::NoVotes;
    } else if (*point < 0) {
        outcome.kind = MessageOutcome::Kind::NoMatch;
    } else {
        outcome.kind = MessageOutcome::Kind::Counted;
        outcome.point = *point;
        outcome.votes = VoteCounting::normalise(text).repeat;
    }
    return outcome;
}

VotingTally::VotingTally(QString votingName, const std::array<QString, PointCount>& answers,
                         QString journalPath)
    : m_votingName(std::move(votingName)), m_answers(answers), m_reader(std::move(journalPath)),
      m_run(m_votingName) {
    m_reader.setKeepPdus(false);
    m_run.setKeepMessages(false);
    m_counter.setAnswers(m_answers);
}

void VotingTally::restart() {
    m_reader = JournalReader(m_reader.path());
    m_reader.setKeepPdus(false);
    m_reader.setProgress(m_progress);
    m_run = VotingRun(m_votingName);
    m_run.setKeepMessages(false);
    m_counter.setAnswers(m_answers);
    m_outcomes.clear();
}

bool VotingTally::open() {
    restart();
    // A record line is rarely shorter than this.
    constexpr qint64 ShortestLine = 160;
    const qint64 size = QFileInfo(m_reader.path()).size();
    m_run.reserve(qsizetype(size / ShortestLine));
    // A large journal is read and joined into its run on a thread of its own while this one
    // decides what the run's messages did, in journal order, so that the two overlap.
    constexpr qint64 PipelinedBytes = 16 * 1024 * 1024;
    return size < PipelinedBytes ? readJournal() : readJournalPipelined();
}

namespace {

// Asks for the cache lines of a piece of memory ahead of their use (inlined: GCC drops calls
// to a function that only prefetches).
[[gnu::always_inline]] inline void prefetchBytes(const void* at, size_t size) {
#if defined(__GNUC__) || defined(__clang__)
    constexpr size_t Line = 64;
    const char* bytes = static_cast<const char*>(at);
    for (size_t offset = 0; offset < size; offset += Line) {
        __builtin_prefetch(bytes + offset);
    }
#else
    (void)at;
    (void)size;
#endif
}

} // namespace

bool VotingTally::readJournalPipelined() {
    using Batch = std::vector<VotingRun::Added>;
    constexpr size_t BatchSize = 4096;
    constexpr size_t BatchesAhead = 16;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> batches;
    bool readingDone = false;

    const auto hand = [&](Batch& batch) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return batches.size() < BatchesAhead; });
        batches.push_back(std::move(batch));
        batch = Batch();
        batch.reserve(BatchSize);
        changed.notify_all();
    };
    bool ok = true;
    std::thread reading([&] {
        Batch batch;
        batch.reserve(BatchSize);
        ok = m_reader.readPieces([&](JournalReader::Records& records) {
            m_run.addAll(records, [&](VotingRun::Added&& added) {
                if (added.wasReset || added.mark || (added.message && !added.message->repeat)) {
                    batch.push_back(std::move(added));
                    if (batch.size() == BatchSize) {
                        hand(batch);
                    }
                }
            });
        });
        hand(batch);
        std::lock_guard lock(mutex);
        readingDone = true;
        changed.notify_all();
    });
    while (true) {
        Batch batch;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !batches.empty() || readingDone; });
            if (batches.empty()) {
                break;
            }
            batch = std::move(batches.front());
            batches.pop_front();
            changed.notify_all();
        }
        // The messages were made on other threads, so each one's memory is fetched in three
        // steps ahead of its turn: the message, then its texts, then what deciding it looks
        // up; far enough ahead that each has come when it is needed.
        constexpr size_t Ahead = 8;
        for (size_t i = 0; i < batch.size(); ++i) {
            if (i + 3 * Ahead < batch.size()) {
                prefetchBytes(&batch[i + 3 * Ahead], sizeof(VotingRun::Added));
            }
            if (i + 2 * Ahead < batch.size() && batch[i + 2 * Ahead].message) {
                const TakenMessage& m = *batch[i + 2 * Ahead].message;
                prefetchBytes(m.sender.constData(), 1);
                prefetchBytes(m.text.constData(), 1);
            }
            if (m_lookAhead && i + Ahead < batch.size() && batch[i + Ahead].message) {
                m_lookAhead(*batch[i + Ahead].message);
            }
            decide(batch[i], nullptr);
        }
    }
    // Every batch was taken: the reading has ended.
    reading.join();
    m_error = ok ? QString() : m_reader.errorString();
    if (m_readDone) {
        m_readDone();
    }
    return ok;
}

bool VotingTally::update() {
    return readJournal();
}

bool VotingTally::readJournal() {
    const bool ok =
        m_reader.readMore([this](const JournalRecord& record) { take(record, nullptr); });
    m_error = ok ? QString() : m_reader.errorString();
    if (m_readDone) {
        m_readDone();
    }
    return ok;
}

QList<TalliedMessage> VotingTally::add(const JournalRecord& record) {
    QList<TalliedMessage> decided;
    take(record, &decided);
    return decided;
}

void VotingTally::take(const JournalRecord& record, QList<TalliedMessage>* decided) {
    VotingRun::Added added = m_run.add(record);
    decide(added, decided);
}

void VotingTally::decide(VotingRun::Added& added, QList<TalliedMessage>* decided) {
    if (added.wasReset) {
        m_counter.setAnswers(m_answers);
        m_outcomes.clear();
    }
    if (added.mark && m_markSeen) {
        m_markSeen(*added.mark);
    }
    if (!added.message || added.message->repeat) {
        return;
    }
    if (decided == nullptr) {
        m_outcomes.append(m_decide(std::move(*added.message), m_counter));
        return;
    }
    decided->append({*added.message, {}});
    m_outcomes.append(m_decide(std::move(*added.message), m_counter));
    decided->last().outcome = m_outcomes.last();
}

VotingRun VotingTally::readRun() const {
    VotingRun run(m_votingName);
    JournalReader reader(m_reader.path());
    reader.readMore([&run](const JournalRecord& record) { run.add(record); }, m_reader.offset());
    return run;
}

QList<TakenMessage> VotingTally::messages() const {
    return readRun().messages();
}

QList<TalliedMessage> VotingTally::tallied() const {
    // The journal's order decides, so the distinct messages come in the order they were decided.
    const QList<TakenMessage> distinct = readRun().distinct();
    QList<TalliedMessage> result;
    for (qsizetype k = 0; k < m_outcomes.size() && k < distinct.size(); ++k) {
        result.append({distinct[k], m_outcomes[k]});
    }
    return result;
}

bool VotingTally::reset(ReceivedJournal& journal, const QDateTime& at) {
    if (!journal.appendReset(m_votingName, at)) {
        m_error = journal.errorString();
        return false;
    }
    return update();
}

QList<JournalRecord> VotingTally::simulatedRecords(const QString& votingName, const QString& text,
                                                   int count, const QDateTime& at) {
    QList<JournalRecord> records;
    for (const TakenMessage& message : SimulatedMessages::make(votingName, text, count, at)) {
        records.append({JournalRecord::Type::Message, message});
    }
    return records;
}

bool VotingTally::takeSimulated(ReceivedJournal& journal, const QString& text, int count,
                                const QDateTime& at) {
    if (!journal.append(simulatedRecords(m_votingName, text, count, at))) {
        m_error = journal.errorString();
        return false;
    }
    return update();
}
