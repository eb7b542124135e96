#pragma once

#include "journal/TakenMessage.h"

#include <QList>

// Messages the operator types in to try a voting without a phone. They go into the journal like
// any other, marked as simulated, each with an identity of its own: typing «да» three times
// gives three messages.
namespace SimulatedMessages {

QList<TakenMessage> make(const QString& votingName, const QString& text, int count,
                         const QDateTime& at);

} // namespace SimulatedMessages
