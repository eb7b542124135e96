/*
 * Decides for each message whether it counts as a vote, and keeps the running totals. count()
 * drops repeats, finds the voting period the message belongs to and the entry of its sender, lets
 * judge() choose the outcome without changing any total, and then books that outcome. Texts are
 * parsed once and kept in a cache that depends on the current answers. Messages have to arrive in
 * the order they were taken in, because the limits per number build on what was counted before.
 */
#include "voting/RuleCounter.h"

#include <algorithm>
#include <limits>
#include <numeric>

using Fate = CountOutcome::Fate;

namespace CountFate {

QString text(Fate fate) {
    switch (fate) {
    case Fate::Counted:
        return QStringLiteral("учтено");
    case Fate::NoAnswer:
        return QStringLiteral("нет такого ответа");
    case Fate::RepeatedVote:
        return QStringLiteral("повторный голос с номера");
    case Fate::OutsideTime:
        return QStringLiteral("вне времени голосования");
    case Fate::Incomplete:
        return QStringLiteral("длинное сообщение не полностью");
    case Fate::EmptyText:
        return QStringLiteral("пустой текст");
    case Fate::Undecodable:
        return QStringLiteral("не прочитано");
    case Fate::DeliveryReport:
        return QStringLiteral("отчет о доставке");
    case Fate::NoVotes:
        return QStringLiteral("множитель без голосов");
    case Fate::RepeatedMessage:
        return QStringLiteral("повтор того же сообщения");
    case Fate::Replaced:
        return QStringLiteral("заменен более поздним голосом");
    }
    return {};
}

QList<Fate> all() {
    return {Fate::Counted,        Fate::NoAnswer,   Fate::RepeatedVote,   Fate::Replaced,
            Fate::OutsideTime,    Fate::Incomplete, Fate::EmptyText,      Fate::Undecodable,
            Fate::DeliveryReport, Fate::NoVotes,    Fate::RepeatedMessage};
}

} // namespace CountFate

void RuleCounter::setAnswers(const std::array<QString, PointCount>& lists) {
    for (int j = 0; j < PointCount; ++j) {
        m_answers[j] = lists[j].toUpper();
        // With commas around the list, ",ДА,ДАЛЕЕ," contains ",ДА," but not ",ДАЛ,", so part of an
        // entry never matches.
        m_delimited[j] = u',' + m_answers[j] + u',';
    }
    // A cached reading holds a point found in the old lists, so it must go when the answers
    // change. clear() alone leaves the cache, since the readings stay right for the same answers.
    m_readings.clear();
    clear();
}

void RuleCounter::clear() {
    m_counts.fill(0);
    m_periods.clear();
    m_identities.clear();
    m_senders.clear();
    m_messages = 0;
    m_countedMessages = 0;
    m_afterEnd = 0;
    m_afterEndRejected = 0;
}

void RuleCounter::begin(const QDateTime& at) {
    // Starting while a period is open changes nothing, so at most the last period is ever without
    // an end; isRunning() relies on this.
    if (!isRunning()) {
        m_periods.append({at, {}, at.toMSecsSinceEpoch(), 0});
    }
}

void RuleCounter::end(const QDateTime& at) {
    // A second end without a new start is ignored and the first end time stays.
    if (isRunning()) {
        m_periods.last().end = at;
        m_periods.last().endMs = at.toMSecsSinceEpoch();
    }
}

QDateTime RuleCounter::startedAt() const {
    return m_periods.isEmpty() ? QDateTime() : m_periods.first().start;
}

QDateTime RuleCounter::endedAt() const {
    return m_periods.isEmpty() ? QDateTime() : m_periods.last().end;
}

QList<std::pair<QDateTime, QDateTime>> RuleCounter::periods() const {
    QList<std::pair<QDateTime, QDateTime>> result;
    for (const Period& p : m_periods) {
        result.append({p.start, p.end});
    }
    return result;
}

// Summed in 64 bits, since the single counts are 32-bit.
qint64 RuleCounter::total() const {
    return std::accumulate(m_counts.begin(), m_counts.end(), qint64{0});
}

bool RuleCounter::sentInVotingTime(const QDateTime& serviceCentreTime) const {
    // A run whose start is not known (an export of messages alone) cannot be judged by it.
    if (m_periods.isEmpty()) {
        return true;
    }
    if (!serviceCentreTime.isValid()) {
        return false;
    }
    const qint64 slack = qint64(m_toleranceSeconds) * 1000;
    const qint64 t = serviceCentreTime.toMSecsSinceEpoch();
    return std::any_of(m_periods.begin(), m_periods.end(), [&](const Period& p) {
        // One matching period is enough, and an open period has no upper limit. With a tolerance
        // of 60 seconds, a period from 10:00 to 11:00 accepts stamps from 09:59 to 11:01, both
        // included.
        return t >= p.startMs - slack && (!p.end.isValid() || t <= p.endMs + slack);
    });
}

int RuleCounter::matchPoint(const QString& text) const {
    // As VoteCounting::matchPoint, without building the delimited lists for every message.
    const QString needle = u',' + text + u',';
    // The first list that holds the text wins when an answer stands under several points.
    for (int j = 0; j < PointCount; ++j) {
        if (m_delimited[j].contains(needle)) {
            return j;
        }
    }
    return -1;
}

bool RuleCounter::hasSender(const TakenMessage& message) {
    // A report or a message that could not be read was not written in by its number.
    return message.content != TakenMessage::Content::DeliveryReport &&
           message.content != TakenMessage::Content::Undecodable && !message.sender.isEmpty();
}

void RuleCounter::prefetch(const TakenMessage& message) const {
    if (!message.repeat && hasSender(message)) {
        // Must use the same condition and digest as count(), otherwise the wrong entry would be
        // fetched ahead. Nothing is inserted, so the participants do not change.
        m_senders.prefetch(RecordKeys::digest(message.sender));
    }
}

const RuleCounter::Reading& RuleCounter::read(const QString& text) const {
    auto found = m_readings.constFind(text);
    if (found != m_readings.constEnd()) {
        return *found;
    }
    // Enough for the texts of a voting; a stream of texts all different starts it again.
    constexpr qsizetype KeptReadings = 4096;
    // Emptied before the insertion below, so the reference handed back is to an entry that stays.
    // It holds only until a later call adds or clears readings, so callers should not keep it.
    if (m_readings.size() >= KeptReadings) {
        m_readings.clear();
    }
    Reading reading;
    // A text counts up to its first TAB, as the poll has always handed it to the counter; the
    // journal keeps the whole text.
    reading.vote = VoteCounting::normalise(text.section(u'\t', 0, 0));
    if (!reading.vote.text.isEmpty()) {
        reading.point = matchPoint(reading.vote.text);
    }
    return *m_readings.insert(text, reading);
}

CountOutcome RuleCounter::count(const TakenMessage& message, Feed feed) {
    // A message already marked as a repeat leaves before any figure moves, so it is missing from
    // messages() and rejected() alike.
    if (message.repeat) {
        return {Fate::RepeatedMessage};
    }
    // A message without an identity cannot be recognised as a repeat and is counted as new.
    if (feed == Feed::MayRepeat && !message.identity.isEmpty()) {
        // One look-up: the set grows unless the identity was in it.
        const qsizetype before = m_identities.size();
        m_identities.insert(message.identity);
        if (m_identities.size() == before) {
            return {Fate::RepeatedMessage};
        }
    }
    ++m_messages;

    // The period the message was taken in: the last one started before it.
    bool afterEnd = false;
    qint64 endOfPeriodMs = 0;
    if (!m_periods.isEmpty() && message.source != TakenMessage::Source::Simulated &&
        message.takenAt.isValid()) {
        const qint64 taken = message.takenAt.toMSecsSinceEpoch();
        // Searched from the newest period back. With periods 10:00 to 11:00 and 12:00 onwards, a
        // message taken at 11:30 belongs to the first and is after its end, while one taken at
        // 12:05 belongs to the second and is not. A message taken at the very end counts as after
        // it; one taken before every start has no period and stays not after the end.
        for (auto p = m_periods.crbegin(); p != m_periods.crend(); ++p) {
            if (p->startMs <= taken) {
                afterEnd = p->end.isValid() && taken >= p->endMs;
                endOfPeriodMs = p->endMs;
                break;
            }
        }
    }
    // The number is entered before the message is judged, so someone whose text matches no answer
    // is still a participant. The pointer is used up to the end of this call, so nothing may be
    // added to m_senders in between.
    Sender* sender =
        hasSender(message) ? &m_senders.insert(RecordKeys::digest(message.sender)) : nullptr;
    CountOutcome outcome = judge(message, afterEnd, endOfPeriodMs, sender);
    outcome.afterEnd = afterEnd;
    if (outcome.counted()) {
        const VotingRules::PerNumber rule = m_perNumber;
        if (rule == VotingRules::PerNumber::Last && sender != nullptr && sender->counted > 0) {
            // The earlier vote no longer counts: its votes leave its point, and it is one of
            // the messages not counted now.
            m_counts[sender->point] -= sender->votes;
            --m_countedMessages;
        }
        ++m_countedMessages;
        m_counts[outcome.point] += static_cast<qint32>(outcome.votes);
        if (sender != nullptr) {
            if (rule == VotingRules::PerNumber::Last) {
                // Under this rule only one vote of a number stands at a time, so the figure is set
                // to 1 and not raised.
                sender->counted = 1;
            } else if (sender->counted < std::numeric_limits<quint16>::max()) {
                ++sender->counted;
            }
            sender->point = static_cast<qint8>(outcome.point);
            sender->votes = static_cast<qint32>(outcome.votes);
        }
    }
    if (afterEnd) {
        ++m_afterEnd;
        if (!outcome.counted()) {
            ++m_afterEndRejected;
        }
    }
    return outcome;
}

// The first check that fails names the fate, so the order matters: a late message with an unknown
// answer is reported as outside the time, not as having no answer. No totals or sender entries are
// changed here; count() does that from the result.
CountOutcome RuleCounter::judge(const TakenMessage& message, bool afterEnd, qint64 endOfPeriodMs,
                                const Sender* sender) const {
    switch (message.content) {
    case TakenMessage::Content::Text:
        break;
    case TakenMessage::Content::DeliveryReport:
        return {Fate::DeliveryReport};
    case TakenMessage::Content::Empty:
        return {Fate::EmptyText};
    case TakenMessage::Content::Undecodable:
    case TakenMessage::Content::Rejected:
        return {Fate::Undecodable};
    case TakenMessage::Content::Incomplete:
        return {Fate::Incomplete};
    }
    // The operator's own input is always in time and always honours the repeat suffix.
    const bool simulated = message.source == TakenMessage::Source::Simulated;
    if (!simulated) {
        const qint64 slack = qint64(m_toleranceSeconds) * 1000;
        // This check applies whatever the rules say. A message taken after the end still passes if
        // its centre stamp is no later than the end plus the tolerance: with 60 seconds and an end
        // at 11:00:00, one stamped 11:00:50 and taken at 11:05 goes on. Without a valid stamp it
        // is refused.
        if (afterEnd && (!message.serviceCentreTime.isValid() ||
                         message.serviceCentreTime.toMSecsSinceEpoch() > endOfPeriodMs + slack)) {
            return {Fate::OutsideTime};
        }
        if (m_rules.sentDuringVoting && !sentInVotingTime(message.serviceCentreTime)) {
            return {Fate::OutsideTime};
        }
    }
    const Reading& reading = read(message.text);
    const VoteText& vote = reading.vote;
    if (vote.text.isEmpty()) {
        return {Fate::EmptyText};
    }
    qint64 votes = 1;
    // With the suffix rule off, normalise() has still cut the suffix from the text, so "ДА-5"
    // matches "ДА" but gives a single vote.
    if (simulated || m_rules.repeatSuffix) {
        if (!vote.valid || vote.repeat <= 0) {
            return {Fate::NoVotes};
        }
        votes = vote.repeat;
    }
    const int point = reading.point;
    if (point < 0) {
        return {Fate::NoAnswer};
    }
    // A message without a usable sender has nothing to look up and counts as a first vote each
    // time, so no limit per number touches it.
    const qint32 counted = sender != nullptr ? sender->counted : 0;
    bool replaces = false;
    switch (m_perNumber) {
    case VotingRules::PerNumber::Every:
        break;
    case VotingRules::PerNumber::First:
        if (counted > 0) {
            return {Fate::RepeatedVote};
        }
        break;
    case VotingRules::PerNumber::UpTo:
        // The limit is on counted messages, not on votes: "ДА-5" uses up one of them.
        if (counted >= m_rules.votesPerNumber) {
            return {Fate::RepeatedVote};
        }
        break;
    case VotingRules::PerNumber::Last:
        replaces = counted > 0;
        break;
    }
    // The counts and their total stay within 32 bits; votes taken back make room.
    const qint64 room =
        std::numeric_limits<qint32>::max() - total() + (replaces ? sender->votes : 0);
    votes = std::min(votes, room);
    if (votes <= 0) {
        return {Fate::NoVotes};
    }
    CountOutcome outcome{Fate::Counted, point, votes};
    // Compared with the votes after the cut above, so this says whether the stored figures really
    // change.
    outcome.replacedEarlier = replaces && (sender->point != point || sender->votes != votes);
    return outcome;
}
