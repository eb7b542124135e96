/*
 * Turns a gateway batch into one list of journal records for a single append, and finds such
 * records again by scanning the journal file. The static readers work from the path they are given
 * and share nothing with the sink's own journal object.
 */
#include "journal/ReceivedJournalSink.h"

#include "journal/JournalReader.h"

ReceivedJournalSink::ReceivedJournalSink(const QString& path) : m_journal(path) {}

bool ReceivedJournalSink::appendBatch(const QList<TakenMessage>& messages, QString* error) {
    QList<JournalRecord> records;
    records.reserve(messages.size());
    for (const TakenMessage& message : messages) {
        // The message goes in as the caller filled it: without the Gateway source and the voting's
        // name it would be written, but gatewayRecords would pass it over.
        records.append({JournalRecord::Type::Message, message});
    }
    // An empty batch succeeds here without the file being opened.
    if (m_journal.append(records)) {
        return true;
    }
    if (error) {
        *error = m_journal.errorString();
    }
    return false;
}

QList<TakenMessage> ReceivedJournalSink::gatewayRecords(const QString& path,
                                                        const QString& votingName) {
    QList<TakenMessage> records;
    JournalReader reader(path);
    reader.setKeepPdus(false);
    reader.readMore([&records, &votingName](const JournalRecord& record) {
        if (record.type == JournalRecord::Type::Message &&
            record.message.source == TakenMessage::Source::Gateway &&
            record.message.votingName == votingName) {
            records.append(record.message);
        }
    });
    return records;
}

QSet<QString> ReceivedJournalSink::gatewayIdentities(const QString& path,
                                                     const QString& votingName) {
    QSet<QString> ids;
    for (const TakenMessage& m : gatewayRecords(path, votingName)) {
        if (m.content != TakenMessage::Content::Rejected) {
            ids.insert(m.identity);
        }
    }
    return ids;
}
