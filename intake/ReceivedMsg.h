#pragma once

#include <QString>

// One message taken from the phone in the current poll. The three flags are kept for the
// record layout; nothing in the program sets or reads them. Storage, index and the raw PDU say
// where the message came from, for the journal and the deletion bookkeeping.
class ReceivedMsg {
public:
    ReceivedMsg() = default;

    // A record of the poll: MsgID, TAB, time stamp, TAB, sender, TAB, text. A missing field
    // leaves its property empty; further fields (a TAB inside the text) are dropped.
    static ReceivedMsg fromRecord(const QString& record);

    qint16 IsCommand() const { return m_isCommand; }
    void setIsCommand(qint16 value) { m_isCommand = value; }
    qint16 WriteCounter() const { return m_writeCounter; }
    void setWriteCounter(qint16 value) { m_writeCounter = value; }
    qint16 WrittenToDbase() const { return m_writtenToDbase; }
    void setWrittenToDbase(qint16 value) { m_writtenToDbase = value; }
    QString MsgID() const { return m_msgID; }
    void setMsgID(const QString& value) { m_msgID = value; }
    QString MsgText() const { return m_msgText; }
    void setMsgText(const QString& value) { m_msgText = value; }
    QString Phone() const { return m_phone; }
    void setPhone(const QString& value) { m_phone = value; }
    QString DateTime() const { return m_dateTime; }
    void setDateTime(const QString& value) { m_dateTime = value; }

    // 1 phone memory, 2 SIM; 0 when the message did not come from the phone.
    int storage() const { return m_storage; }
    int index() const { return m_index; }
    QString rawPdu() const { return m_rawPdu; }
    void setSource(int storage, int index, const QString& rawPdu);

private:
    qint16 m_isCommand = 0;
    qint16 m_writeCounter = 0;
    qint16 m_writtenToDbase = 0;
    QString m_msgID;
    QString m_msgText;
    QString m_phone;
    QString m_dateTime;
    int m_storage = 0;
    int m_index = -1;
    QString m_rawPdu;
};
