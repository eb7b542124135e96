/*
 * Builds records alike in all but a random UUID, the part of recordKey that lets VotingRun tell
 * them apart instead of marking the later ones as repeats.
 */
#include "journal/SimulatedMessages.h"

#include <QUuid>

namespace SimulatedMessages {

QList<TakenMessage> make(const QString& votingName, const QString& text, int count,
                         const QDateTime& at) {
    QList<TakenMessage> messages;
    // A count of zero or less gives an empty list.
    for (int k = 0; k < count; ++k) {
        TakenMessage message;
        message.takenAt = at;
        message.votingName = votingName;
        message.source = TakenMessage::Source::Simulated;
        message.identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
        message.text = text;
        message.content = TakenMessage::Content::Text;
        messages.append(message);
    }
    return messages;
}

} // namespace SimulatedMessages
