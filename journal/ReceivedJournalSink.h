#pragma once

#include "journal/JournalSink.h"
#include "journal/ReceivedJournal.h"

#include <QList>
#include <QSet>
#include <QString>

// Gateway messages into Received.txt as journal records of the gateway source: a whole group in
// one write and one fsync, all or nothing. The record's origin is the gateway's SMSC name, its
// identity the gateway's message id; a request that gave no message is kept with the content
// "rejected".
class ReceivedJournalSink : public JournalSink {
public:
    explicit ReceivedJournalSink(const QString& path);

    QString path() const { return m_journal.path(); }

    bool appendBatch(const QList<TakenMessage>& messages, QString* error) override;

    // The gateway's messages on record for a voting, in journal order, each with its identity,
    // sender, SMSC, time, text, and whether it was a repeat or rejected.
    static QList<TakenMessage> gatewayRecords(const QString& path, const QString& votingName);
    // The gateway ids already on record for a voting (not the rejected ones), so that a message
    // the gateway sends again after a restart is known as a repeat.
    static QSet<QString> gatewayIdentities(const QString& path, const QString& votingName);

private:
    ReceivedJournal m_journal;
};
