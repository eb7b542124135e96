#pragma once

#include "journal/TakenMessage.h"

#include <QList>
#include <QString>

// Where the gateway intake puts what it takes in: a group of messages appended at once and on
// disk (written and synced) when appendBatch returns true. On false nothing of the group may
// count as recorded, and the gateway is told to send it again.
class JournalSink {
public:
    virtual ~JournalSink() = default;

    virtual bool appendBatch(const QList<TakenMessage>& messages, QString* error) = 0;
};
