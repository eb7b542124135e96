#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// Messages already counted but still on the phone because their deletion failed. The phone
// lists them again; the next poll must only retry the deletion, never count or journal them
// a second time.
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
    void forget(int storage, int index);

    bool isEmpty() const { return m_slots.isEmpty(); }
    // In storage and index order, for display and tests.
    QList<Slot> pending() const;

private:
    static QString normalised(const QString& pdu) { return pdu.toUpper(); }

    QHash<QPair<int, int>, QString> m_slots;
};
