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
    // A gateway request that gave no message holds none: its id may come again with one.
    const bool seen = m.content != TakenMessage::Content::Rejected && !m_seen.insert(m.recordKey());
    if (m.votingName != m_votingName) {
        return added;
    }
    ++m_order;
    TakenMessage message = m;
    message.repeat = seen;
    // One copy of the name for the whole run, not one per message.
    message.votingName = m_votingName;
    if (!m_keepPdus) {
        message.pdu.clear();
    }
    if (seen || !m.longPart.isPart() || m.content != TakenMessage::Content::Text) {
        keep(message);
        added.message = std::move(message);
        return added;
    }

    const GroupKey groupKey{m.sender, m.longPart.referenceBits, m.longPart.reference,
                            m.longPart.count};
    auto group = m_groups.find(groupKey);
    if (group != m_groups.end() && group->parts.contains(m.longPart.part)) {
        if (group->parts[m.longPart.part].text == m.text) {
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
    group->parts.insert(m.longPart.part, message);
    if (group->parts.size() == m.longPart.count) {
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
