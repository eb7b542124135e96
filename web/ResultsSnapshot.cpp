/*
 * Copies the state of a voting into plain values and writes them as the JSON text that viewers
 * receive. of() reads the results and their counter once; toJson() works on that copy alone and
 * decides, by way of effective(), which counts come out as null. of() leaves changed and
 * checkpoint unset, and unless they are filled in before toJson(), both come out as null.
 */
#include "web/ResultsSnapshot.h"

#include "files/LineText.h"
#include "voting/ResultsLayout.h"
#include "voting/VotingResults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonValue timeValue(const QDateTime& time) {
    return time.isValid() ? QJsonValue(LineText::isoWithOffset(time)) : QJsonValue();
}

QLatin1StringView stateName(ResultsSnapshot::State state) {
    switch (state) {
    case ResultsSnapshot::State::Open:
        return QLatin1StringView("open");
    case ResultsSnapshot::State::Running:
        return QLatin1StringView("running");
    case ResultsSnapshot::State::Ended:
        return QLatin1StringView("ended");
    case ResultsSnapshot::State::None:
        break;
    }
    return QLatin1StringView("none");
}

QLatin1StringView revealName(Reveal reveal) {
    switch (reveal) {
    case Reveal::Hidden:
        return QLatin1StringView("hidden");
    case Reveal::Final:
        return QLatin1StringView("final");
    case Reveal::Live:
        break;
    }
    return QLatin1StringView("live");
}

} // namespace

ResultsSnapshot ResultsSnapshot::of(const VotingResults& results) {
    ResultsSnapshot snapshot;
    if (!results.hasVoting()) {
        return snapshot;
    }
    const RuleCounter& counter = results.counter();
    snapshot.voting = results.name();
    snapshot.started = counter.startedAt();
    snapshot.ended = counter.endedAt();
    // A running counter wins over an end time; a stopped one is Ended with a valid end time and
    // Open without.
    snapshot.state = counter.isRunning()        ? State::Running
                     : snapshot.ended.isValid() ? State::Ended
                                                : State::Open;
    snapshot.votes = counter.total();
    for (const int point : results.shownPoints()) {
        // An entry "yes,ja,oui" gives the answer "yes" with "ja" and "oui" as alternatives;
        // split() yields at least one element even for empty text, so first() has one to take.
        const QStringList list = counter.PointAnswers()[point].split(u',');
        Answer answer;
        answer.answer = list.first();
        answer.alternatives = list.mid(1);
        answer.votes = counter.PointCounts()[point];
        // Until the first vote the share is 0, without asking percent() for a part of zero.
        answer.percent =
            snapshot.votes > 0 ? ResultsLayout::percent(answer.votes, snapshot.votes) : 0;
        snapshot.answers.append(answer);
    }
    snapshot.messages = results.messages();
    snapshot.participants = results.participants();
    snapshot.notCounted = results.rejected();
    return snapshot;
}

// Answers are compared by position, once the sizes are known to match. A move from 3 and 2 votes
// to 2 and 3 keeps the total at 5 yet counts as a change; a new number of messages or
// participants, or a new state, does not.
bool ResultsSnapshot::sameCounts(const ResultsSnapshot& other) const {
    if (voting != other.voting || votes != other.votes || answers.size() != other.answers.size()) {
        return false;
    }
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (answers.at(i).votes != other.answers.at(i).votes) {
            return false;
        }
    }
    return true;
}

Reveal ResultsSnapshot::effective(Reveal reveal) const {
    if (reveal == Reveal::Final && state != State::Ended) {
        return Reveal::Hidden;
    }
    return reveal;
}

QByteArray ResultsSnapshot::toJson(Reveal reveal) const {
    // From here on reveal is what applies, so Final during a running voting is also reported as
    // "hidden" under revealed.
    reveal = effective(reveal);
    const bool shown = reveal != Reveal::Hidden;
    // Null, not 0, so that a page can tell a held-back count from an answer without votes.
    const auto count = [shown](qint64 value) { return shown ? QJsonValue(value) : QJsonValue(); };
    QJsonArray answerList;
    for (const Answer& answer : answers) {
        answerList.append(QJsonObject{
            {QStringLiteral("answer"), answer.answer},
            {QStringLiteral("alternatives"), QJsonArray::fromStringList(answer.alternatives)},
            {QStringLiteral("votes"), count(answer.votes)},
            {QStringLiteral("percent"), count(answer.percent)},
        });
    }
    // messages and participants depend on this alone, while votes and notCounted must pass the
    // reveal as well.
    const bool open = state != State::None;
    QJsonValue point;
    if (checkpoint) {
        point =
            QJsonObject{{QStringLiteral("size"), checkpoint->size},
                        {QStringLiteral("root"), QString::fromLatin1(checkpoint->root.toBase64())}};
    }
    const QJsonObject object{
        {QStringLiteral("voting"), open ? QJsonValue(voting) : QJsonValue()},
        {QStringLiteral("state"), stateName(state)},
        {QStringLiteral("revealed"), revealName(reveal)},
        {QStringLiteral("answers"), answerList},
        {QStringLiteral("votes"), open ? count(votes) : QJsonValue()},
        {QStringLiteral("messages"), open ? QJsonValue(messages) : QJsonValue()},
        {QStringLiteral("participants"), open ? QJsonValue(participants) : QJsonValue()},
        {QStringLiteral("notCounted"), open ? count(notCounted) : QJsonValue()},
        {QStringLiteral("started"), timeValue(started)},
        {QStringLiteral("ended"), timeValue(ended)},
        {QStringLiteral("changed"), timeValue(changed)},
        {QStringLiteral("checkpoint"), point},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
