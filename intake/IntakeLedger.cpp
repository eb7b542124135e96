#include "IntakeLedger.h"

#include <algorithm>

bool IntakeLedger::isCounted(int storage, int index, const QString& pdu) const {
    const auto it = m_slots.constFind({storage, index});
    return it != m_slots.cend() && *it == normalised(pdu);
}

void IntakeLedger::remember(int storage, int index, const QString& pdu) {
    m_slots.insert({storage, index}, normalised(pdu));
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
