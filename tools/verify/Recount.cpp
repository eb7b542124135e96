/*
 * Counts a voting again from its journal records and returns the figures or an error. A feed
 * drives the records through a VotingTally, whose callbacks pass messages and marks on to a
 * RuleCounter; the figures are read from the counter once the feed is done. The two public
 * functions differ only in the feed: one opens the journal, the other uses what the caller
 * supplies.
 */
#include "tools/verify/Recount.h"

#include "files/INIFuncs.h"
#include "voting/RuleCounter.h"
#include "voting/VotingList.h"
#include "voting/VotingRules.h"
#include "voting/VotingTally.h"

#include <QFileInfo>

namespace Recount {

namespace {

Outcome countWith(const QString& journalPath, const Feed& feed, const QString& listPath,
                  const QString& votingName, int toleranceSeconds, const QDateTime& endAt) {
    Outcome outcome;
    const ProfileFileText list = VotingList::readFile(listPath);
    if (const QString why = VotingList::whyNotRead(list); !why.isEmpty()) {
        outcome.error = why;
        return outcome;
    }
    if (!QFileInfo::exists(listPath) || !VotingList::names(list.text).contains(votingName)) {
        outcome.error = QStringLiteral("%1 holds no voting \"%2\"").arg(listPath, votingName);
        return outcome;
    }
    // One answer list per point, stored in the voting's section under the keys 0 to PointCount -
    // 1.
    std::array<QString, PointCount> lists;
    for (int j = 0; j < PointCount; ++j) {
        lists[j] = ReadIni(listPath, votingName.trimmed(), QString::number(j), QString());
    }
    // As the results of the window count a run, without keeping its messages.
    RuleCounter counter;
    counter.setRules(VotingList::readRules(listPath, votingName));
    counter.setAnswers(lists);
    counter.setTolerance(toleranceSeconds);
    VotingTally tally(votingName, lists, journalPath);
    // The counting happens in the counter; the tally gets an empty outcome back.
    tally.setDecide([&counter](const TakenMessage& message, VoteCounter&) {
        counter.count(message, RuleCounter::Feed::Distinct);
        return MessageOutcome{};
    });
    tally.setMarkSeen([&counter](const JournalRecord& mark) {
        // Reset drops what was counted so far, so only what follows the last reset is in the
        // figures. With no default, a compiler can warn when a new record type is not handled.
        switch (mark.type) {
        case JournalRecord::Type::Reset:
            counter.clear();
            break;
        case JournalRecord::Type::Start:
            counter.begin(mark.message.takenAt);
            break;
        case JournalRecord::Type::End:
            counter.end(mark.message.takenAt);
            break;
        case JournalRecord::Type::Message:
        case JournalRecord::Type::Outgoing:
        case JournalRecord::Type::OutgoingState:
            break;
        }
    });
    // Runs only now, since the rules, answers and both callbacks must be in place before the first
    // record arrives.
    if (auto failure = feed(tally)) {
        outcome.error = *failure;
        return outcome;
    }
    RecountFigures figures;
    figures.voting = votingName;
    // Without an end mark the run is closed at endAt, before endedAt is read below, and the
    // figures say so.
    if (counter.isRunning()) {
        counter.end(endAt);
        figures.endedByMark = false;
    }
    // Messages still lacking parts are added to both sums: 40 in the counter with 3 rejected and 2
    // waiting give 42 messages, 5 of them not counted.
    const qint64 waiting = tally.incomplete().size();
    figures.answers = counter.PointAnswers();
    figures.counts = counter.PointCounts();
    figures.total = counter.total();
    figures.messages = counter.messages() + waiting;
    figures.participants = counter.participants();
    figures.notCounted = counter.rejected() + waiting;
    figures.startedAt = counter.startedAt();
    figures.endedAt = counter.endedAt();
    outcome.figures = figures;
    return outcome;
}

} // namespace

Outcome count(const QString& journalPath, const QString& listPath, const QString& votingName,
              int toleranceSeconds, const QDateTime& endAt) {
    // Turns a failed open into the error text that countWith returns as the outcome; nullopt means
    // the records went through.
    const Feed open = [&journalPath](VotingTally& tally) -> std::optional<QString> {
        if (!tally.open()) {
            return QStringLiteral("%1 cannot be read: %2").arg(journalPath, tally.errorString());
        }
        return std::nullopt;
    };
    return countWith(journalPath, open, listPath, votingName, toleranceSeconds, endAt);
}

Outcome countFed(const Feed& feed, const QString& listPath, const QString& votingName,
                 int toleranceSeconds, const QDateTime& endAt) {
    return countWith(QString(), feed, listPath, votingName, toleranceSeconds, endAt);
}

} // namespace Recount
