/*
 * Keeps, per storage slot, the PDU of a message that is still to be deleted, and the record keys
 * already in the journal. The slots change through remember(), forget() and keepListed(); the keys
 * grow through noteOnRecord() and catchUp(), which reads on with the same reader while the path
 * stays the same. PDUs are upper-cased when stored and when compared, so "07ab" and "07AB" are one
 * message.
 */
#include "intake/IntakeLedger.h"

#include <algorithm>

bool IntakeLedger::isCounted(int storage, int index, const QString& pdu) const {
    const auto it = m_slots.constFind({storage, index});
    return it != m_slots.cend() && *it == normalised(pdu);
}

void IntakeLedger::remember(int storage, int index, const QString& pdu) {
    m_slots.insert({storage, index}, normalised(pdu));
}

void IntakeLedger::forget(int storage, int index) {
    m_slots.remove({storage, index});
}

void IntakeLedger::keepListed(int storage, const QList<ListingLine>& taken) {
    QHash<int, QString> listed;
    for (const ListingLine& line : taken) {
        listed.insert(line.index, normalised(line.text));
    }
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        // Slots of other storages stay, since this listing says nothing about them. With (1,3) and
        // (2,3) pending, an empty listing of storage 1 drops only (1,3).
        if (it.key().first == storage && listed.value(it.key().second) != it.value()) {
            it = m_slots.erase(it);
        } else {
            ++it;
        }
    }
}

QList<IntakeLedger::Slot> IntakeLedger::pending() const {
    QList<Slot> result;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        result.append({it.key().first, it.key().second, it.value()});
    }
    std::sort(result.begin(), result.end(), [](const Slot& a, const Slot& b) {
        return a.storage != b.storage ? a.storage < b.storage : a.index < b.index;
    });
    return result;
}

bool IntakeLedger::catchUp(const QString& journalPath) {
    if (!m_reader || m_reader->path() != journalPath) {
        m_reader = std::make_unique<JournalReader>(journalPath);
        m_reader->setKeepPdus(false);
        // Keys from another journal would mark new messages as repeats.
        m_onRecord.clear();
    }
    const bool ok = m_reader->readMore([this](const JournalRecord& record) {
        if (record.type == JournalRecord::Type::Message) {
            m_onRecord.insert(record.message.recordKey());
        }
    });
    m_error = ok ? QString() : m_reader->errorString();
    return ok;
}
