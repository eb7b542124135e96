#include "voting/VotingRules.h"

#include "files/INIFuncs.h"

#include <QStringList>

namespace {

constexpr int SecondsPerDay = 24 * 60 * 60;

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

} // namespace

int timeToleranceSeconds(const QString& settingText) {
    bool ok = false;
    const int seconds = settingText.trimmed().toInt(&ok);
    return ok && seconds >= 0 && seconds <= SecondsPerDay ? seconds : DefaultTimeToleranceSeconds;
}

namespace VotingList {

VotingRules readRules(const QString& listFilePath, const QString& votingName) {
    const QString name = votingName.trimmed();
    const VotingRules old;
    VotingRules rules;
    rules.oneVotePerNumber =
        flag(listFilePath, name, VotingRulesKeys::OneVotePerNumber, old.oneVotePerNumber);
    rules.repeatSuffix = flag(listFilePath, name, VotingRulesKeys::RepeatSuffix, old.repeatSuffix);
    rules.sentDuringVoting =
        flag(listFilePath, name, VotingRulesKeys::SentDuringVoting, old.sentDuringVoting);
    return rules;
}

QList<std::pair<QString, QString>> rulesValues(const VotingRules& rules) {
    return {{VotingRulesKeys::OneVotePerNumber, flagText(rules.oneVotePerNumber)},
            {VotingRulesKeys::RepeatSuffix, flagText(rules.repeatSuffix)},
            {VotingRulesKeys::SentDuringVoting, flagText(rules.sentDuringVoting)}};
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
                     VotingRulesKeys::SentDuringVoting};
    for (int j = 0; j < 5; ++j) {
        keys << QString::number(j);
    }
    bool found = false;
    for (const QString& key : keys) {
        found = found || ReadIni(listFilePath, name, key, missing) != missing;
    }
    if (!found) {
        return QStringLiteral("голосования «%1» нет в файле List.ini").arg(votingName);
    }
    return WriteIniValues(listFilePath, name, rulesValues(rules));
}

} // namespace VotingList
