#pragma once

#include <QDateTime>
#include <QString>

// What the journal keeps of one message taken from the phone.
struct JournalEntry {
    QDateTime takenAt;
    QString votingName;
    QString msgId;
    QString sender;
    QString timeStamp;
    QString text; // the whole decoded text, TABs included
    QString pdu;  // as the phone listed it
};

// The received-message journal: one line per message taken from the phone, appended and on
// disk before the message is deleted there, so that nothing taken from the phone is lost even
// when the program dies mid-poll. Fields are TAB-separated UTF-8; backslash, TAB, CR and LF in
// a field are written \\ \t \r \n, so a line is always one message.
class ReceivedJournal {
public:
    static QString fileName() { return QStringLiteral("Received.txt"); }

    // The journal in the program folder.
    ReceivedJournal();
    explicit ReceivedJournal(const QString& path);

    QString path() const { return m_path; }

    // True once the line is written and flushed to disk; false, with errorString(), when it
    // could not be: the caller then must not delete the message.
    bool append(const JournalEntry& entry);
    QString errorString() const { return m_error; }

    // The line for an entry, with its line end.
    static QByteArray formatLine(const JournalEntry& entry);

private:
    QString m_path;
    QString m_error;
};
