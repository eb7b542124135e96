#pragma once

#include "JournalSink.h"
#include "ReceivedJournal.h"

#include <QList>
#include <QSet>
#include <QString>

// Gateway messages into Received.txt, a whole group in one write and one fsync. A gateway line
// has the journal's seven fields: MsgID "gateway/" + the gateway's SMSC name, the sender, the
// service centre's time, the text, and in the PDU field "id=" + the gateway's message id, then
// ";repeat" for a message taken before or ";rejected" for a request that gave no message.
class ReceivedJournalSink : public JournalSink {
public:
    explicit ReceivedJournalSink(const QString& path);

    QString path() const { return m_path; }

    bool appendBatch(const QList<TakenMessage>& messages, QString* error) override;

    static JournalEntry entryFor(const TakenMessage& message);

    // The gateway's messages on record for a voting, in journal order, each with its identity,
    // sender, SMSC, time, text, and whether it was a repeat or rejected.
    static QList<TakenMessage> gatewayRecords(const QString& path, const QString& votingName);
    // The gateway ids already on record for a voting (not the rejected ones), so that a message
    // the gateway sends again after a restart is known as a repeat.
    static QSet<QString> gatewayIdentities(const QString& path, const QString& votingName);

private:
    QString m_path;
};
