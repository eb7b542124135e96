#pragma once

#include "journal/JournalFormat.h"

#include <QList>
#include <QString>

// The received-message journal: one record per line, appended and on disk before the message
// is deleted from the phone (or its arrival confirmed to the gateway), so that nothing taken in
// is lost even when the program dies mid-poll. The format is JournalFormat's; a journal of the
// first format gets the header of the current one before the first record appended to it.
// Appends from several threads of one program go one after the other.
class ReceivedJournal {
public:
    static QString fileName() { return QStringLiteral("Received.txt"); }

    // The journal in the program folder.
    ReceivedJournal();
    explicit ReceivedJournal(const QString& path);

    QString path() const { return m_path; }

    // True once the record is written and flushed to disk; false, with errorString(), when it
    // could not be: the caller then must not delete the message.
    bool append(const TakenMessage& message);
    // The mark that starts a new run of the voting.
    bool appendReset(const QString& votingName, const QDateTime& at);
    // All the records or none, with one flush to disk: for a gateway's batch or several
    // messages typed in at once.
    bool append(const QList<JournalRecord>& records);
    // An outgoing message or a state of its sending.
    bool append(const JournalRecord& record);
    QString errorString() const { return m_error; }

private:
    bool write(const QByteArray& lines);

    QString m_path;
    QString m_error;
    // The file (device, inode) known to end in lines of the current format.
    quint64 m_checkedDevice = 0;
    quint64 m_checkedInode = 0;
    // That file's header already says the version of the outgoing records.
    bool m_outgoingChecked = false;
};
