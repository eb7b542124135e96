#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// The last message taken from each storage slot. Whether its deletion failed or was reported
// done wrongly (a late "OK" of an earlier command), the phone lists it again; the next poll must
// only retry the deletion, never count or journal it a second time. One entry per slot: a new
// message in the slot replaces it.
class IntakeLedger {
public:
    struct Slot {
        int storage;
        int index;
        QString pdu;
    };

    // True when this storage slot holds the PDU that was counted before; another PDU there is
    // a new message.
    bool isCounted(int storage, int index, const QString& pdu) const;

    void remember(int storage, int index, const QString& pdu);

    bool isEmpty() const { return m_slots.isEmpty(); }
    // In storage and index order, for display and tests.
    QList<Slot> pending() const;

private:
    static QString normalised(const QString& pdu) { return pdu.toUpper(); }

    QHash<QPair<int, int>, QString> m_slots;
};
