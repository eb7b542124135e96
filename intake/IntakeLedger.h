#pragma once

#include "intake/PhoneListing.h"
#include "journal/JournalReader.h"
#include "journal/RecordKeys.h"

#include <memory>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

// What the intake must know to take every message exactly once:
// - the slots whose message was journalled but whose deletion is not confirmed: when the phone
//   lists the same message there again, only the deletion is retried. A slot is forgotten once
//   its deletion is confirmed or the listing shows it empty or holding something else, so a
//   message that later arrives in it again is journalled (as a repeat) before it is deleted;
// - the messages already on record in the journal, of every voting and run, so that one taken
//   again (after a kill, a failed deletion, a network duplicate, from another phone) is
//   journalled marked as a repeat.
class IntakeLedger {
public:
    struct Slot {
        int storage;
        int index;
        QString pdu;
    };

    // True when this storage slot still holds the journalled PDU whose deletion is pending;
    // another PDU there is another message.
    bool isCounted(int storage, int index, const QString& pdu) const;

    void remember(int storage, int index, const QString& pdu);
    void forget(int storage, int index);
    // The listing of a storage: its slots not listed with their message are forgotten.
    void keepListed(int storage, const QList<ListingLine>& taken);

    bool isEmpty() const { return m_slots.isEmpty(); }
    // In storage and index order, for display and tests.
    QList<Slot> pending() const;

    // Reads what was added to the journal since the last call (all of it the first time, or
    // when the path changes). False, with the reader's error, when it cannot be read.
    bool catchUp(const QString& journalPath);
    QString errorString() const { return m_error; }
    // A message's record key (TakenMessage::recordKey) is on record.
    bool isOnRecord(const QString& recordKey) const { return m_onRecord.contains(recordKey); }
    void noteOnRecord(const QString& recordKey) { m_onRecord.insert(recordKey); }

private:
    static QString normalised(const QString& pdu) { return pdu.toUpper(); }

    QHash<QPair<int, int>, QString> m_slots;
    RecordKeys m_onRecord;
    std::unique_ptr<JournalReader> m_reader;
    QString m_error;
};
