#pragma once

#include "voting/RuleCounter.h"
#include "voting/VotingTally.h"

#include <functional>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

// The results of the open voting's run that the main window, the results board and the messages
// window draw from: the counts by the voting's rules, the figures, and every message of the run
// with what became of it. changed() comes at once after a quiet spell and then at most every
// MinRedrawIntervalMs while messages keep arriving, so a burst does not redraw per message.
class VotingResults : public QObject {
    Q_OBJECT
public:
    static constexpr int MinRedrawIntervalMs = 100;

    struct Entry {
        TakenMessage message;
        CountOutcome outcome;
    };

    explicit VotingResults(QObject* parent = nullptr);

    // A voting opened: its name and points, its rules; the run starts empty.
    void setVoting(const QString& name, const std::array<QString, PointCount>& lists,
                   const VotingRules& rules);
    // No voting open any more: no answers, no messages.
    void close();
    // A new run of the open voting: no messages, no voting times; answers and rules stay.
    void restart();
    // New rules count the run's messages again.
    void setRules(const VotingRules& rules);
    void setTolerance(int seconds);

    void begin(const QDateTime& at);
    void end(const QDateTime& at);
    bool isRunning() const { return m_counter.isRunning(); }

    // Counts one message and keeps it with its outcome.
    CountOutcome add(const TakenMessage& message);
    CountOutcome add(TakenMessage&& message);
    // Told each message add() counts from now on, with its outcome (the replies to voters);
    // none by default, and none while a voting is read from the journal.
    using CountedSink = std::function<void(const TakenMessage&, const CountOutcome&)>;
    void setCountedSink(CountedSink sink) { m_countedSink = std::move(sink); }
    // Lets the tally of the voting's journal decide through these results: each distinct
    // message is counted here by the voting's rules, and its marks (a new run, «Начать»,
    // «Закончить») set the run and its times. The tally must not outlive these results.
    void follow(VotingTally& tally);

    QString name() const { return m_name; }
    bool hasVoting() const { return m_hasVoting; }
    const RuleCounter& counter() const { return m_counter; }
    const QList<Entry>& entries() const { return m_entries; }
    // Long messages whose other parts have not come (yet): on record, not counted.
    void setWaiting(const QList<TakenMessage>& incomplete);
    const QList<Entry>& waiting() const { return m_waiting; }
    // The run's figures: its messages and those not counted, the waiting long ones included.
    qint64 messages() const { return m_counter.messages() + m_waiting.size(); }
    qint64 rejected() const { return m_counter.rejected() + m_waiting.size(); }
    qint64 participants() const { return m_counter.participants(); }
    // The points in use in ascending number, as the rows show them.
    QList<int> shownPoints() const;
    // The main answer of a point: its list up to the first comma.
    QString mainAnswer(int point) const;

    // The voting and the run that other holds, read on another thread, become these results;
    // other is left empty.
    void takeOver(VotingResults& other);

    // A pending changed() now (before a snapshot, at the end of a burst).
    void flush();

    // The last signed checkpoint of the journal: its size and the start of its root in base64,
    // for the screens that show what the count is pinned to; size 0 before the first.
    void setCheckpoint(qint64 size, const QString& rootStart);
    qint64 checkpointSize() const { return m_checkpointSize; }
    QString checkpointRoot() const { return m_checkpointRoot; }

signals:
    void changed();

private:
    void touch();
    // Where the last vote of a number counts, the entry it replaces is marked so.
    void noteCounted(qsizetype index, const VotingRules& rules);

    QString m_name;
    bool m_hasVoting = false;
    RuleCounter m_counter;
    QList<Entry> m_entries;
    // Under the last vote of a number: each number's counted entry, its index plus one.
    DigestTable<qsizetype> m_lastCounted;
    QList<Entry> m_waiting;
    RuleCounter::Feed m_feed = RuleCounter::Feed::MayRepeat;
    QTimer m_throttle;
    qint64 m_checkpointSize = 0;
    QString m_checkpointRoot;
    bool m_pending = false;
    CountedSink m_countedSink;
};
