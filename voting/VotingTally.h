#pragma once

#include "journal/JournalReader.h"
#include "journal/ReceivedJournal.h"
#include "journal/VotingRun.h"
#include "voting/VoteCounter.h"

#include <array>
#include <functional>
#include <QList>
#include <QString>

// What one distinct message of a run did to the counts.
struct MessageOutcome {
    enum class Kind {
        Counted,  // votes for a point
        Rejected, // held back by one of the voting's rules
        NoMatch,  // a text that matches no answer
        NoVotes,  // a repeat suffix of 0 or less, or one too large: no vote at all
        NotText,  // a delivery report, an empty or undecodable message: never a vote
    };
    Kind kind = Kind::NotText;
    int point = -1;
    qint32 votes = 0;
};

struct TalliedMessage {
    TakenMessage message;
    MessageOutcome outcome;
};

// The counts of a voting's current run, computed from the journal: every distinct message of
// the run (a repeat never, a long message once it is whole) is decided once, in journal order,
// and its votes added. Opening reads the whole journal; update() reads what was appended since,
// so the counts follow the journal whoever writes to it (the phone's intake, the gateway,
// messages typed in).
class VotingTally {
public:
    // Decides what one distinct message does: applies it to the counter and says what became
    // of it. The voting's rules go here; the default counts a text (up to its first TAB) with
    // countMessage, and nothing else: a delivery report, an empty or undecodable message never
    // votes.
    // The message is handed over: a decider that keeps it moves it.
    using Decide = std::function<MessageOutcome(TakenMessage&& message, VoteCounter& votes)>;
    static MessageOutcome countText(const TakenMessage& message, VoteCounter& votes);

    VotingTally(QString votingName, const std::array<QString, PointCount>& answers,
                QString journalPath);

    void setDecide(Decide decide) { m_decide = std::move(decide); }
    // Told of a message a little before it is decided, while a large journal is opened, so
    // that what deciding it will look up can be asked for from memory meanwhile.
    using LookAhead = std::function<void(const TakenMessage& message)>;
    void setLookAhead(LookAhead lookAhead) { m_lookAhead = std::move(lookAhead); }
    // Told of every mark of this voting as it is read: a reset (after the counts were emptied),
    // «Начать», «Закончить». Not told when open() starts again from the top.
    using MarkSeen = std::function<void(const JournalRecord& mark)>;
    void setMarkSeen(MarkSeen markSeen) { m_markSeen = std::move(markSeen); }
    // Told after every read of the journal (open(), update()).
    void setReadDone(std::function<void()> readDone) { m_readDone = std::move(readDone); }

    const QString& votingName() const { return m_votingName; }
    QString journalPath() const { return m_reader.path(); }

    // Counts the run again from the start of the journal. False, with errorString(), when the
    // journal cannot be read (the counts are then those of what could be read).
    bool open();
    // Takes in the records appended to the journal since the last read.
    bool update();
    QString errorString() const { return m_error; }
    // Journal lines that held no record (cut by a crash, damaged).
    qint64 damagedLines() const { return m_reader.damagedLines(); }
    // Told the bytes of the journal read so far while it is read; false stops the reading.
    void setProgress(std::function<bool(qint64 bytes)> progress) {
        m_progress = std::move(progress);
        m_reader.setProgress(m_progress);
    }
    // What of the journal was no line of ours (JournalReader's counts).
    qint64 recordsRead() const { return m_reader.records(); }
    qint64 unreadableLines() const { return m_reader.unreadableLines(); }
    qint64 firstUnreadableLine() const { return m_reader.firstUnreadableLine(); }

    // A record from elsewhere than this tally's journal file (never one it also reads there):
    // what it decided.
    QList<TalliedMessage> add(const JournalRecord& record);

    // Starts a new run: the reset mark goes into the journal, the counts start again from 0.
    // False, with errorString(), when the mark could not be written; nothing changes then.
    bool reset(ReceivedJournal& journal, const QDateTime& at);
    // The records of messages typed in for a voting.
    static QList<JournalRecord> simulatedRecords(const QString& votingName, const QString& text,
                                                 int count, const QDateTime& at);
    // Messages typed in: journalled (all or none, with one flush), then counted.
    bool takeSimulated(ReceivedJournal& journal, const QString& text, int count,
                       const QDateTime& at);

    const VoteCounter& counter() const { return m_counter; }
    const std::array<qint32, PointCount>& PointCounts() const { return m_counter.PointCounts(); }
    qint64 total() const { return m_counter.total(); }
    // What each distinct message of the run did, in the order decided.
    const QList<MessageOutcome>& outcomes() const { return m_outcomes; }
    // The same with the messages. The tally keeps no messages (a run may hold millions): this
    // reads the journal again, up to where the tally has read it.
    QList<TalliedMessage> tallied() const;
    // The run as the journal holds it: repeats marked, long messages joined, incomplete ones
    // last. Read from the journal again, like tallied().
    QList<TakenMessage> messages() const;
    // The run's long messages still missing parts, as read so far.
    QList<TakenMessage> incomplete() const { return m_run.incomplete(); }

private:
    void restart();
    void take(const JournalRecord& record, QList<TalliedMessage>* decided);
    void decide(VotingRun::Added& added, QList<TalliedMessage>* decided);
    bool readJournal();
    bool readJournalPipelined();

    QString m_votingName;
    std::array<QString, PointCount> m_answers;
    JournalReader m_reader;
    std::function<bool(qint64)> m_progress;
    VotingRun m_run;
    VoteCounter m_counter;
    Decide m_decide = &VotingTally::countText;
    LookAhead m_lookAhead;
    MarkSeen m_markSeen;
    std::function<void()> m_readDone;
    VotingRun readRun() const;

    QList<MessageOutcome> m_outcomes;
    QString m_error;
};
