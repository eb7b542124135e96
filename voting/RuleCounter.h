#pragma once

#include "journal/RecordKeys.h"
#include "journal/TakenMessage.h"
#include "voting/VoteCounter.h"
#include "voting/VotingRules.h"

#include <array>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <utility>

// What became of one message taken in during a voting.
struct CountOutcome {
    enum class Fate {
        Counted,
        NoAnswer,        // the text matched no answer
        RepeatedVote,    // the number has already voted (one vote, or N votes, per number)
        OutsideTime,     // sent before the start or after the end of the voting
        Incomplete,      // a long message whose other parts have not all arrived
        EmptyText,       // no text left to compare
        Undecodable,     // the message could not be read
        DeliveryReport,  // a status report, never a vote
        NoVotes,         // a repeat suffix of 0, negative or too large
        RepeatedMessage, // the same message again: on record, counted once
        Replaced,        // counted, then a later vote of the number took its place
    };
    Fate fate = Fate::NoAnswer;
    int point = -1;        // the point counted, for Counted (and Replaced)
    qint64 votes = 0;      // votes this message gives, for Counted (and gave, for Replaced)
    bool afterEnd = false; // taken in after «Закончить»
    // For Counted: the number's earlier vote, of another answer or another number of votes,
    // was taken back for this one (the last vote of a number counts). The same answer with the
    // same votes again takes the earlier one's place too, but changes nothing: false.
    bool replacedEarlier = false;

    bool counted() const { return fate == Fate::Counted; }
    friend bool operator==(const CountOutcome&, const CountOutcome&) = default;
};

namespace CountFate {
// Short Russian words for a fate, as the messages window and the export show them.
QString text(CountOutcome::Fate fate);
// Every fate, in the order the filters list them.
QList<CountOutcome::Fate> all();
} // namespace CountFate

// Counts the messages of one run of a voting by its rules, one message at a time in the order
// they were taken in. Keeps the votes of each point and the figures a results board shows:
// messages (each distinct message once), participants (distinct numbers that wrote in) and the
// messages that did not count.
class RuleCounter {
public:
    // Upper-cases the lists and starts counting afresh; rules and voting times stay.
    void setAnswers(const std::array<QString, PointCount>& lists);
    // Before the first message: what was counted stays as it was decided (new rules for a run
    // mean counting it again, as VotingResults::setRules does).
    void setRules(const VotingRules& rules) {
        m_rules = rules;
        m_perNumber = rules.perNumber();
    }
    // Seconds a service-centre time stamp may lie outside the voting time (clocks differ).
    void setTolerance(int seconds) { m_toleranceSeconds = seconds; }

    // «Начать» and «Закончить»; a voting may be started again, each period counts.
    void begin(const QDateTime& at);
    void end(const QDateTime& at);
    bool isRunning() const { return !m_periods.isEmpty() && !m_periods.last().end.isValid(); }
    QDateTime startedAt() const;
    // Invalid while the voting runs or before it first started.
    QDateTime endedAt() const;
    // Each «Начать» with its «Закончить» (invalid while running), in order.
    QList<std::pair<QDateTime, QDateTime>> periods() const;

    // Counts to zero, voting times forgotten; answers and rules stay.
    void clear();

    // Whether a message may come twice (then its identity tells, and the second is a repeated
    // message) or every message fed is distinct already, as a run read from the journal hands
    // them on; that one keeps no identities, which a run of millions would fill memory with.
    enum class Feed { MayRepeat, Distinct };
    CountOutcome count(const TakenMessage& message, Feed feed = Feed::MayRepeat);
    // Asks for what counting the message will look up (its number's entry) ahead of count().
    void prefetch(const TakenMessage& message) const;
    // Room for this many messages, so that a long run is not rehashed on the way.
    void reserve(qsizetype messages) { m_senders.reserve(size_t(messages)); }

    const std::array<QString, PointCount>& PointAnswers() const { return m_answers; }
    const std::array<qint32, PointCount>& PointCounts() const { return m_counts; }
    const VotingRules& rules() const { return m_rules; }
    int tolerance() const { return m_toleranceSeconds; }
    qint64 total() const;
    qint64 messages() const { return m_messages; }
    qint64 participants() const { return qint64(m_senders.size()); }
    qint64 rejected() const { return m_messages - m_countedMessages; }
    qint64 countedMessages() const { return m_countedMessages; }
    // Taken in after «Закончить»: all of them, and those that did not count.
    qint64 afterEnd() const { return m_afterEnd; }
    qint64 afterEndRejected() const { return m_afterEndRejected; }

private:
    struct Period {
        QDateTime start;
        QDateTime end; // invalid while the voting runs
        // The same in milliseconds since the epoch, compared per message.
        qint64 startMs = 0;
        qint64 endMs = 0;
    };
    // What the counter knows of a number: how many of its messages counted (up to the limit
    // that applies) and what its last counted one gave. Eight bytes, so that a slot of the table
    // is no larger than the digest and a flag were.
    struct Sender {
        qint32 votes = 0;
        quint16 counted = 0;
        qint8 point = -1;
    };
    static_assert(sizeof(Sender) == 8);
    // The number whose entry the message reads and writes, if any.
    static bool hasSender(const TakenMessage& message);
    CountOutcome judge(const TakenMessage& message, bool afterEnd, qint64 endOfPeriodMs,
                       const Sender* sender) const;
    bool sentInVotingTime(const QDateTime& serviceCentreTime) const;
    int matchPoint(const QString& text) const;
    // A message's text as the counter reads it: its vote and the point it names (-1 none).
    struct Reading {
        VoteText vote;
        int point = -1;
    };
    const Reading& read(const QString& text) const;

    std::array<QString, PointCount> m_answers;
    // Each list between commas, so that a text matches whole entries only.
    std::array<QString, PointCount> m_delimited;
    std::array<qint32, PointCount> m_counts{};
    VotingRules m_rules;
    // m_rules.perNumber(), decided once rather than per message.
    VotingRules::PerNumber m_perNumber = VotingRules::PerNumber::Every;
    int m_toleranceSeconds = DefaultTimeToleranceSeconds;
    QList<Period> m_periods;
    QSet<QString> m_identities;
    // The readings of the texts met lately: a voting's messages repeat a few texts, and each
    // is read once rather than once per message. For the answers as they are.
    mutable QHash<QString, Reading> m_readings;
    // The numbers that wrote in, each with what of it counted: one look-up a message. As
    // digests, so that a run of a million numbers is told apart without keeping each one.
    DigestTable<Sender> m_senders;
    qint64 m_messages = 0;
    qint64 m_countedMessages = 0;
    qint64 m_afterEnd = 0;
    qint64 m_afterEndRejected = 0;
};
