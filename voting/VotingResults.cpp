#include "voting/VotingResults.h"

#include <algorithm>
#include <QFileInfo>

VotingResults::VotingResults(QObject* parent) : QObject(parent) {
    // A child, so that it moves with the results when they were made on another thread.
    m_throttle.setParent(this);
    m_throttle.setSingleShot(true);
    m_throttle.setInterval(MinRedrawIntervalMs);
    connect(&m_throttle, &QTimer::timeout, this, [this] {
        if (m_pending) {
            m_pending = false;
            emit changed();
            m_throttle.start();
        }
    });
}

void VotingResults::setVoting(const QString& name, const std::array<QString, PointCount>& lists,
                              const VotingRules& rules) {
    m_name = name;
    m_hasVoting = true;
    m_counter.clear();
    m_counter.setRules(rules);
    m_counter.setAnswers(lists);
    m_entries.clear();
    m_lastCounted.clear();
    touch();
}

void VotingResults::close() {
    m_name.clear();
    m_hasVoting = false;
    m_counter.clear();
    m_counter.setAnswers({});
    m_entries.clear();
    m_lastCounted.clear();
    m_waiting.clear();
    touch();
}

void VotingResults::restart() {
    m_counter.clear();
    m_entries.clear();
    m_lastCounted.clear();
    m_waiting.clear();
    touch();
}

void VotingResults::setRules(const VotingRules& rules) {
    if (rules == m_counter.rules()) {
        return;
    }
    // A message is judged by the period it was taken in, so the periods come first.
    RuleCounter recount;
    recount.setRules(rules);
    recount.setTolerance(m_counter.tolerance());
    recount.setAnswers(m_counter.PointAnswers());
    for (const auto& [start, end] : m_counter.periods()) {
        recount.begin(start);
        if (end.isValid()) {
            recount.end(end);
        }
    }
    m_lastCounted.clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        m_entries[i].outcome = recount.count(m_entries[i].message, m_feed);
        noteCounted(i, rules);
    }
    m_counter = recount;
    touch();
}

void VotingResults::setTolerance(int seconds) {
    m_counter.setTolerance(seconds);
}

void VotingResults::begin(const QDateTime& at) {
    m_counter.begin(at);
    touch();
}

void VotingResults::end(const QDateTime& at) {
    m_counter.end(at);
    touch();
}

namespace {

// What became of a message, in the terms of the journal's tally.
MessageOutcome tallyOutcome(const CountOutcome& outcome) {
    using Fate = CountOutcome::Fate;
    using Kind = MessageOutcome::Kind;
    switch (outcome.fate) {
    case Fate::Counted:
        return {Kind::Counted, outcome.point, qint32(outcome.votes)};
    case Fate::NoAnswer:
        return {Kind::NoMatch, -1, 0};
    case Fate::NoVotes:
        return {Kind::NoVotes, -1, 0};
    case Fate::RepeatedVote:
    case Fate::OutsideTime:
    case Fate::Replaced:
        return {Kind::Rejected, -1, 0};
    case Fate::Incomplete:
    case Fate::EmptyText:
    case Fate::Undecodable:
    case Fate::DeliveryReport:
    case Fate::RepeatedMessage:
        break;
    }
    return {Kind::NotText, -1, 0};
}

} // namespace

void VotingResults::setWaiting(const QList<TakenMessage>& incomplete) {
    const bool same =
        incomplete.size() == m_waiting.size() &&
        std::equal(incomplete.begin(), incomplete.end(), m_waiting.begin(),
                   [](const TakenMessage& m, const Entry& e) {
                       return m.recordKey() == e.message.recordKey() && m.text == e.message.text;
                   });
    if (same) {
        return;
    }
    m_waiting.clear();
    for (const TakenMessage& message : incomplete) {
        m_waiting.append({message, CountOutcome{CountOutcome::Fate::Incomplete}});
    }
    touch();
}

void VotingResults::follow(VotingTally& tally) {
    // Room for every message the journal could hold (a record line is rarely shorter than
    // this), so that a long run is not rehashed and moved on the way. The numbers' table is
    // written whole when it is made, so it gets room for lines of a more usual length; room
    // for entries a small voting does not use is never written, so it takes address space
    // rather than memory.
    constexpr qint64 ShortestLine = 100;
    constexpr qint64 UsualLine = 160;
    const qint64 journalBytes = QFileInfo(tally.journalPath()).size();
    const qsizetype expected = qsizetype(journalBytes / ShortestLine);
    m_counter.reserve(qsizetype(journalBytes / UsualLine));
    // The journal's run hands each message on once, repeats already told apart.
    m_feed = RuleCounter::Feed::Distinct;
    m_entries.reserve(expected);
    tally.setReadDone([this, &tally] { setWaiting(tally.incomplete()); });
    tally.setDecide([this](TakenMessage&& message, VoteCounter&) {
        return tallyOutcome(add(std::move(message)));
    });
    tally.setLookAhead([this](const TakenMessage& message) {
        m_counter.prefetch(message);
        if (m_counter.rules().perNumber() == VotingRules::PerNumber::Last &&
            !message.sender.isEmpty()) {
            m_lastCounted.prefetch(RecordKeys::digest(message.sender));
        }
    });
    tally.setMarkSeen([this](const JournalRecord& mark) {
        switch (mark.type) {
        case JournalRecord::Type::Reset:
            restart();
            break;
        case JournalRecord::Type::Start:
            begin(mark.message.takenAt);
            break;
        case JournalRecord::Type::End:
            end(mark.message.takenAt);
            break;
        case JournalRecord::Type::Message:
        case JournalRecord::Type::Outgoing:
        case JournalRecord::Type::OutgoingState:
            break;
        }
    });
}

CountOutcome VotingResults::add(const TakenMessage& message) {
    return add(TakenMessage(message));
}

CountOutcome VotingResults::add(TakenMessage&& message) {
    const CountOutcome outcome = m_counter.count(message, m_feed);
    m_entries.append({std::move(message), outcome});
    noteCounted(m_entries.size() - 1, m_counter.rules());
    touch();
    if (m_countedSink) {
        m_countedSink(m_entries.last().message, outcome);
    }
    return outcome;
}

void VotingResults::noteCounted(qsizetype index, const VotingRules& rules) {
    Entry& entry = m_entries[index];
    // A typed-in message has no number: each one counts apart, as the counter decides.
    if (rules.perNumber() != VotingRules::PerNumber::Last || !entry.outcome.counted() ||
        entry.message.sender.isEmpty()) {
        return;
    }
    qsizetype& last = m_lastCounted.insert(RecordKeys::digest(entry.message.sender));
    // 0 is no entry yet: the map keeps the index plus one.
    if (last > 0) {
        m_entries[last - 1].outcome.fate = CountOutcome::Fate::Replaced;
    }
    last = index + 1;
}

QList<int> VotingResults::shownPoints() const {
    QList<int> points;
    for (int j = 0; j < PointCount; ++j) {
        if (!m_counter.PointAnswers()[j].isEmpty()) {
            points << j;
        }
    }
    return points;
}

QString VotingResults::mainAnswer(int point) const {
    return m_counter.PointAnswers()[point].section(u',', 0, 0);
}

void VotingResults::flush() {
    if (m_pending) {
        m_pending = false;
        emit changed();
    }
}

void VotingResults::touch() {
    if (m_throttle.isActive()) {
        m_pending = true;
        return;
    }
    emit changed();
    m_throttle.start();
}

void VotingResults::setCheckpoint(qint64 size, const QString& rootStart) {
    m_checkpointSize = size;
    m_checkpointRoot = rootStart;
    touch();
}

void VotingResults::takeOver(VotingResults& other) {
    std::swap(m_name, other.m_name);
    std::swap(m_hasVoting, other.m_hasVoting);
    std::swap(m_counter, other.m_counter);
    m_entries.swap(other.m_entries);
    std::swap(m_lastCounted, other.m_lastCounted);
    m_waiting.swap(other.m_waiting);
    std::swap(m_feed, other.m_feed);
    touch();
}
