/*
 * Turns a voting's rules into key lines of its section and back. Reading is lenient: each key
 * falls back on its own when its value is unusable, and the result is normalised so that at most
 * one per-number rule is on. Writing goes through rulesValues, which normalises too, so a new
 * section from rulesText and an existing one changed by writeRules get the same five keys. Nothing
 * is cached: each read or write goes to the list file.
 */
#include "voting/VotingRules.h"

#include "files/INIFuncs.h"

#include <algorithm>
#include <QStringList>

namespace {

constexpr int SecondsPerDay = 24 * 60 * 60;

// Compared with neither "0" nor "1", and left intact by trimmed(), so a missing key takes the
// caller's default.
const QString Absent = QStringLiteral("\x01");

bool flag(const QString& listFilePath, const QString& name, const QString& key, bool absent) {
    const QString value = ReadIni(listFilePath, name, key, Absent).trimmed();
    if (value == u'1') {
        return true;
    }
    if (value == u'0') {
        return false;
    }
    return absent;
}

QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

int limit(const QString& listFilePath, const QString& name) {
    bool ok = false;
    const int value = ReadIni(listFilePath, name, VotingRulesKeys::VotesPerNumber, QString())
                          .trimmed()
                          .toInt(&ok);
    // A stored number out of range turns the limit off instead of being clamped: 9999 is kept,
    // 10000 reads as 0.
    return ok && value >= 0 && value <= MaxVotesPerNumber ? value : 0;
}

} // namespace

void VotingRules::setPerNumber(PerNumber rule, int limit) {
    oneVotePerNumber = rule == PerNumber::First;
    lastVotePerNumber = rule == PerNumber::Last;
    // UpTo needs at least 1, because perNumber() takes a 0 as no limit; UpTo with 0 is therefore
    // stored as 1.
    votesPerNumber = rule == PerNumber::UpTo ? std::clamp(limit, 1, MaxVotesPerNumber) : 0;
}

VotingRules VotingRules::normalised() const {
    VotingRules rules = *this;
    // Both arguments come from this object, not the copy being changed. With one vote, last vote
    // and a limit of 3 all set, First wins, and the other two are cleared.
    rules.setPerNumber(perNumber(), votesPerNumber);
    return rules;
}

int timeToleranceSeconds(const QString& settingText) {
    bool ok = false;
    const int seconds = settingText.trimmed().toInt(&ok);
    // 0 and 86400 are both accepted; 86401, a negative number or an empty text gives 60.
    return ok && seconds >= 0 && seconds <= SecondsPerDay ? seconds : DefaultTimeToleranceSeconds;
}

namespace VotingList {

VotingRules readRules(const QString& listFilePath, const QString& votingName) {
    const QString name = votingName.trimmed();
    // The member defaults serve as the meaning of missing keys, so a section without rule keys
    // still counts repeat suffixes.
    const VotingRules old;
    VotingRules rules;
    rules.oneVotePerNumber =
        flag(listFilePath, name, VotingRulesKeys::OneVotePerNumber, old.oneVotePerNumber);
    rules.repeatSuffix = flag(listFilePath, name, VotingRulesKeys::RepeatSuffix, old.repeatSuffix);
    rules.sentDuringVoting =
        flag(listFilePath, name, VotingRulesKeys::SentDuringVoting, old.sentDuringVoting);
    rules.lastVotePerNumber =
        flag(listFilePath, name, VotingRulesKeys::LastVotePerNumber, old.lastVotePerNumber);
    rules.votesPerNumber = limit(listFilePath, name);
    return rules.normalised();
}

QList<std::pair<QString, QString>> rulesValues(const VotingRules& rules) {
    // Rules that are off are written too, as 0, so that switching from first vote to last vote
    // overwrites the old 1.
    const VotingRules stored = rules.normalised();
    return {{VotingRulesKeys::OneVotePerNumber, flagText(stored.oneVotePerNumber)},
            {VotingRulesKeys::RepeatSuffix, flagText(stored.repeatSuffix)},
            {VotingRulesKeys::SentDuringVoting, flagText(stored.sentDuringVoting)},
            {VotingRulesKeys::LastVotePerNumber, flagText(stored.lastVotePerNumber)},
            {VotingRulesKeys::VotesPerNumber, QString::number(stored.votesPerNumber)}};
}

QString rulesText(const VotingRules& rules) {
    QString text;
    for (const auto& [key, value] : rulesValues(rules)) {
        text += key + u'=' + value + QStringLiteral("\r\n");
    }
    return text;
}

std::optional<QString> writeRules(const QString& listFilePath, const QString& votingName,
                                  const VotingRules& rules) {
    const QString name = votingName.trimmed();
    // Writing to a section that is not there would append a voting without points.
    const QString missing = QStringLiteral("\x01");
    QStringList keys{VotingRulesKeys::OneVotePerNumber, VotingRulesKeys::RepeatSuffix,
                     VotingRulesKeys::SentDuringVoting, VotingRulesKeys::LastVotePerNumber,
                     VotingRulesKeys::VotesPerNumber};
    // The point keys are looked for as well, since a section may hold points and no rule keys yet.
    for (int j = 0; j < 5; ++j) {
        keys << QString::number(j);
    }
    bool found = false;
    for (const QString& key : keys) {
        // One key present is enough, even with an empty value; a header with none of these ten
        // keys counts as no voting.
        found = found || ReadIni(listFilePath, name, key, missing) != missing;
    }
    if (!found) {
        return QStringLiteral("голосования «%1» нет в файле List.ini").arg(votingName);
    }
    return WriteIniValues(listFilePath, name, rulesValues(rules));
}

} // namespace VotingList
