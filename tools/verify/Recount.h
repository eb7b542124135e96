#pragma once

#include "voting/VoteCounter.h"

#include <array>
#include <functional>
#include <optional>
#include <QDateTime>
#include <QString>

class VotingTally;

// A voting counted again from the journal by the program's own counting: its current run, by
// the answers and rules List.ini gives it, with the time tolerance it was counted with.
struct RecountFigures {
    QString voting;
    std::array<QString, PointCount> answers; // each point's list, empty when not in use
    std::array<qint32, PointCount> counts{};
    qint64 total = 0;
    qint64 messages = 0;
    qint64 participants = 0;
    qint64 notCounted = 0;
    QDateTime startedAt;
    QDateTime endedAt;
    bool endedByMark = true; // false: the journal left the run open and endAt ended it
};

namespace Recount {

struct Outcome {
    std::optional<RecountFigures> figures;
    QString error;
};
// endAt ends a run the journal leaves open (as the export ended it).
Outcome count(const QString& journalPath, const QString& listPath, const QString& votingName,
              int toleranceSeconds, const QDateTime& endAt);

// The same over records that feed hands to the tally one by one (the lines of several journals
// in the order a shared count took them); feed gives the reason when it could not read them.
using Feed = std::function<std::optional<QString>(VotingTally& tally)>;
Outcome countFed(const Feed& feed, const QString& listPath, const QString& votingName,
                 int toleranceSeconds, const QDateTime& endAt);

} // namespace Recount
