/*
 * Builds a message from a TAB-separated poll record and takes its place on the phone in a separate
 * step; until setSource is called the index stays -1.
 */
#include "intake/ReceivedMsg.h"

#include <QStringList>

ReceivedMsg ReceivedMsg::fromRecord(const QString& record) {
    const QStringList fields = record.split(u'\t');
    const auto field = [&fields](qsizetype i) { return i < fields.size() ? fields[i] : QString(); };
    ReceivedMsg msg;
    msg.m_msgID = field(0);
    msg.m_dateTime = field(1);
    msg.m_phone = field(2);
    msg.m_msgText = field(3);
    return msg;
}

void ReceivedMsg::setSource(int storage, int index, const QString& rawPdu) {
    m_storage = storage;
    m_index = index;
    m_rawPdu = rawPdu;
}
