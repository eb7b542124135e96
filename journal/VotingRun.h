#pragma once

#include "journal/JournalFormat.h"
#include "journal/RecordKeys.h"

#include <functional>
#include <optional>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// The messages of one voting's current run, built from journal records in journal order: what
// follows the voting's last reset mark. Every record of the journal is fed in, of every voting,
// since a message on record once (for any voting, in any run) is a repeat wherever it appears
// again. Parts of a long message are joined by sender, reference and part count, in part order;
// the joined message appears when its last part arrives.
class VotingRun {
public:
    explicit VotingRun(QString votingName);

    const QString& votingName() const { return m_votingName; }

    // Whether the run's messages keep their PDUs; counting needs none, and a run of a million
    // messages is much smaller without them. Set before the first record.
    void setKeepPdus(bool keep) { m_keepPdus = keep; }
    // Whether the run keeps its messages for messages() and distinct(); one that only hands
    // each on as it is added (to be counted) holds no more than what tells repeats apart.
    void setKeepMessages(bool keep) { m_keepMessages = keep; }
    // Room for this many records, so a large journal is not rehashed on the way.
    void reserve(qsizetype records) { m_seen.reserve(records); }

    // One record. What it added to this run: a message (joined, or marked repeat), or nothing
    // (another voting, a part that waits for the others), or a mark of this voting. A reset
    // mark empties the run and sets `wasReset`.
    struct Added {
        bool wasReset = false;
        std::optional<TakenMessage> message;
        std::optional<JournalRecord> mark;
    };
    Added add(const JournalRecord& record);
    // A piece of records in order, each as add() takes it (moved from), what each added told
    // to `added`; the look-ups of records a little ahead are asked for early, so that a run of
    // millions does not wait on memory for each.
    void addAll(std::vector<JournalRecord>& records, const std::function<void(Added&&)>& added);

    // In order; repeats marked. The long messages still missing parts follow, as Incomplete.
    QList<TakenMessage> messages() const;
    // The same without repeats and incomplete long messages: what counts.
    QList<TakenMessage> distinct() const;
    // The long messages still missing parts, as Incomplete, in the order their first parts
    // came; kept whether or not the run keeps its messages.
    QList<TakenMessage> incomplete() const;

private:
    struct GroupKey {
        QString sender;
        int referenceBits;
        int reference;
        int count;
        bool operator==(const GroupKey&) const = default;
    };
    friend size_t qHash(const GroupKey& key, size_t seed) {
        return qHashMulti(seed, key.sender, key.referenceBits, key.reference, key.count);
    }
    struct Group {
        QHash<int, TakenMessage> parts;
        qint64 opened = 0; // order of its first part, so incomplete ones keep theirs
    };

    template <typename Record> Added addRecord(Record&& record, const RecordKeys::Digest* key);
    void keep(const TakenMessage& message);
    static TakenMessage joined(const Group& group, TakenMessage::Content content);

    QString m_votingName;
    RecordKeys m_seen; // of every voting
    QList<TakenMessage> m_messages;
    QHash<GroupKey, Group> m_groups;
    QList<TakenMessage> m_unfinished; // groups whose reference was reused before they completed
    qint64 m_order = 0;
    bool m_keepPdus = true;
    bool m_keepMessages = true;
};
