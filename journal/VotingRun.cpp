#include "journal/VotingRun.h"

#include <algorithm>

VotingRun::VotingRun(QString votingName) : m_votingName(std::move(votingName)) {}

TakenMessage VotingRun::joined(const Group& group, TakenMessage::Content content) {
    QList<int> numbers = group.parts.keys();
    std::sort(numbers.begin(), numbers.end());
    // The first part to arrive speaks for the message where the parts differ (identity, time).
    const TakenMessage* first = nullptr;
    const TakenMessage* last = nullptr;
    QStringList texts;
    QStringList pdus;
    for (const int n : numbers) {
        const TakenMessage& part = *group.parts.constFind(n);
        texts << part.text;
        pdus << part.pdu;
        if (first == nullptr || part.takenAt < first->takenAt) {
            first = &part;
        }
        if (last == nullptr || !(part.takenAt < last->takenAt)) {
            last = &part;
        }
    }
    TakenMessage message = *group.parts.constFind(numbers.first());
    message.takenAt = last->takenAt;
    message.msgId = last->msgId;
    message.origin = last->origin;
    message.serviceCentreTime = first->serviceCentreTime;
    message.text = texts.join(QString());
    message.pdu = pdus.join(u' ');
    message.content = content;
    message.repeat = false;
    message.longPart.part = 0;
    return message;
}

void VotingRun::keep(const TakenMessage& message) {
    if (m_keepMessages) {
        m_messages.append(message);
    }
}

VotingRun::Added VotingRun::add(const JournalRecord& record) {
    return addRecord(record, nullptr);
}

namespace {

// Whether a record's key goes into the keys seen: a message's, unless it is a gateway request
// that gave no message (its id may come again with one).
bool isKeyed(const JournalRecord& record) {
    return record.isMessage() && record.message.content != TakenMessage::Content::Rejected;
}

} // namespace

void VotingRun::addAll(std::vector<JournalRecord>& records,
                       const std::function<void(Added&&)>& added) {
    // Far enough ahead that a look-up's memory has come when its record is reached.
    constexpr size_t Ahead = 16;
    std::vector<RecordKeys::Digest> keys(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
#if defined(__GNUC__) || defined(__clang__)
        // The identities were written on other threads: asked for ahead too.
        if (i + Ahead < records.size()) {
            __builtin_prefetch(records[i + Ahead].message.identity.constData());
        }
#endif
        if (isKeyed(records[i])) {
            keys[i] = RecordKeys::digest(records[i].message.recordKey());
        }
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (i + Ahead < records.size() && isKeyed(records[i + Ahead])) {
            m_seen.prefetch(keys[i + Ahead]);
        }
        added(addRecord(std::move(records[i]), &keys[i]));
    }
}

template <typename Record>
VotingRun::Added VotingRun::addRecord(Record&& record, const RecordKeys::Digest* key) {
    Added added;
    const TakenMessage& m = record.message;
    if (record.isMark()) {
        if (m.votingName == m_votingName) {
            added.mark = record;
        }
        if (record.type == JournalRecord::Type::Reset && m.votingName == m_votingName) {
            m_messages.clear();
            m_groups.clear();
            m_unfinished.clear();
            added.wasReset = true;
        }
        return added;
    }
    if (!record.isMessage()) {
        // What the program sent is no message of any run.
        return added;
    }
    const bool seen = isKeyed(record) &&
                      !m_seen.insert(key != nullptr ? *key : RecordKeys::digest(m.recordKey()));
    if (m.votingName != m_votingName) {
        return added;
    }
    ++m_order;
    // Moved out of a record handed over for it, copied from one that was only lent.
    TakenMessage message = std::forward<Record>(record).message;
    message.repeat = seen;
    // One copy of the name for the whole run, not one per message.
    message.votingName = m_votingName;
    if (!m_keepPdus) {
        message.pdu.clear();
    }
    if (seen || !message.longPart.isPart() || message.content != TakenMessage::Content::Text) {
        keep(message);
        added.message = std::move(message);
        return added;
    }

    const GroupKey groupKey{message.sender, message.longPart.referenceBits,
                            message.longPart.reference, message.longPart.count};
    auto group = m_groups.find(groupKey);
    if (group != m_groups.end() && group->parts.contains(message.longPart.part)) {
        if (group->parts[message.longPart.part].text == message.text) {
            // The same part again under another identity (sent again with a new time stamp).
            message.repeat = true;
            keep(message);
            added.message = std::move(message);
            return added;
        }
        // The sender's reference came round again before the old message was complete.
        m_unfinished.append(joined(*group, TakenMessage::Content::Incomplete));
        m_groups.erase(group);
        group = m_groups.end();
    }
    if (group == m_groups.end()) {
        group = m_groups.insert(groupKey, Group{{}, m_order});
    }
    const int count = message.longPart.count;
    group->parts.insert(message.longPart.part, std::move(message));
    if (group->parts.size() == count) {
        added.message = joined(*group, TakenMessage::Content::Text);
        m_groups.erase(group);
        keep(*added.message);
    }
    return added;
}

QList<TakenMessage> VotingRun::messages() const {
    return m_messages + incomplete();
}

QList<TakenMessage> VotingRun::incomplete() const {
    QList<TakenMessage> result;
    QList<const Group*> open;
    for (const Group& group : m_groups) {
        open.append(&group);
    }
    std::sort(open.begin(), open.end(),
              [](const Group* a, const Group* b) { return a->opened < b->opened; });
    result += m_unfinished;
    for (const Group* group : open) {
        result.append(joined(*group, TakenMessage::Content::Incomplete));
    }
    return result;
}

QList<TakenMessage> VotingRun::distinct() const {
    QList<TakenMessage> result;
    for (const TakenMessage& m : m_messages) {
        if (!m.repeat) {
            result.append(m);
        }
    }
    return result;
}
