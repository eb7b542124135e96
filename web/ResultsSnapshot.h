#pragma once

#include "web/Reveal.h"

#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class VotingResults;

// The results as the pages may see them, taken on the window's thread: plain values only, so
// that the server's thread never touches the voting. toJson() is the one place where what is
// held back stays behind.
struct ResultsSnapshot {
    enum class State { None, Open, Running, Ended };

    struct Answer {
        QString answer;
        QStringList alternatives;
        qint64 votes = 0;
        qint64 percent = 0;
    };
    // The signed journal's latest checkpoint, once there is one.
    struct Checkpoint {
        qint64 size = 0;
        QByteArray root;
    };

    State state = State::None;
    QString voting;
    QList<Answer> answers;
    qint64 votes = 0;
    qint64 messages = 0;
    qint64 participants = 0;
    qint64 notCounted = 0;
    QDateTime started;
    QDateTime ended;
    QDateTime changed;
    std::optional<Checkpoint> checkpoint;

    static ResultsSnapshot of(const VotingResults& results);
    // Whether the counts differ (the time of the last change follows them).
    bool sameCounts(const ResultsSnapshot& other) const;

    // The object of /api/results and of every event. Hidden results, and final ones before
    // the end, carry null for every count and percentage.
    QByteArray toJson(Reveal reveal) const;
    // The reveal as it applies: final counts exist only once the voting has ended.
    Reveal effective(Reveal reveal) const;
};
