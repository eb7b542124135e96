#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Keeps the refusal log small under a flood: one line per peer and reason each second; the lines
// held back are counted and said once the second is over.
class GatewayRefusalThrottle {
public:
    static constexpr qint64 WindowMs = 1000;

    // The lines to log now: none when the same peer had the same reason logged less than a
    // second ago; else the count held back before, if any, and the line.
    QStringList pass(const QString& peer, const QString& reason, const QString& line, qint64 nowMs);
    // For every peer and reason whose second is over with lines held back: a line saying how
    // many. Forgets those that have been quiet.
    QStringList flush(qint64 nowMs);

private:
    struct Entry {
        qint64 sinceMs = 0;
        int heldBack = 0;
        QString peer;
        QString reason;
    };
    QHash<QString, Entry> m_entries;
};
