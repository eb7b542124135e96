#pragma once

#include <optional>
#include <QList>
#include <QString>
#include <utility>

// How a voting counts what arrives. Stored as extra keys in the voting's section of List.ini,
// beside the point keys 0..4, so that a file with them still opens where only the points are
// known, and a section without them reads as votings always counted.
struct VotingRules {
    // The first counted message of a number counts; later ones are a repeated vote.
    bool oneVotePerNumber = false;
    // «ДА-3» counts three votes; when off it counts one vote for ДА.
    bool repeatSuffix = true;
    // A message counts only when its service-centre time stamp lies inside the voting time.
    bool sentDuringVoting = false;
    // A later counted vote of a number replaces its earlier one: the voter may change their mind
    // until the end.
    bool lastVotePerNumber = false;
    // At most this many counted messages of a number; 0: no limit.
    int votesPerNumber = 0;

    // How the votes of one number count. At most one of the three rules is on; where more are
    // (a file edited by hand), the rule an older program also knows comes first: one vote per
    // number, then the limit, then the last vote.
    enum class PerNumber { Every, First, UpTo, Last };
    PerNumber perNumber() const {
        if (oneVotePerNumber) {
            return PerNumber::First;
        }
        if (votesPerNumber > 0) {
            return PerNumber::UpTo;
        }
        return lastVotePerNumber ? PerNumber::Last : PerNumber::Every;
    }
    // The same rules with only the rule perNumber() names on.
    VotingRules normalised() const;
    void setPerNumber(PerNumber rule, int limit = 0);

    // A voting created from now on: every rule off unless the operator ticks it.
    static VotingRules forNewVoting() { return {false, false, false}; }

    friend bool operator==(const VotingRules&, const VotingRules&) = default;
};

namespace VotingRulesKeys {
inline const QString OneVotePerNumber = QStringLiteral("OneVotePerNumber");
inline const QString RepeatSuffix = QStringLiteral("RepeatSuffix");
inline const QString SentDuringVoting = QStringLiteral("SentDuringVoting");
inline const QString LastVotePerNumber = QStringLiteral("LastVotePerNumber");
inline const QString VotesPerNumber = QStringLiteral("VotesPerNumber");
} // namespace VotingRulesKeys

// The largest limit of votes per number; a stored value past it, negative or no whole number
// reads as no limit.
inline constexpr int MaxVotesPerNumber = 9999;

// The time tolerance when the setting holds no usable number of seconds.
inline constexpr int DefaultTimeToleranceSeconds = 60;
// Seconds from the setting's text: a whole number 0.. one day; the default otherwise.
int timeToleranceSeconds(const QString& settingText);

namespace VotingList {

// The rules of the voting named name in the list file, normalised; keys that are missing or
// hold neither 0 nor 1 keep their old meaning.
VotingRules readRules(const QString& listFilePath, const QString& votingName);

// The key lines of the rules, each ended by CR LF, as a new section carries them.
QString rulesText(const VotingRules& rules);

// The key/value pairs the rules are stored as.
QList<std::pair<QString, QString>> rulesValues(const VotingRules& rules);

// Rewrites the voting's rule keys in place (normalised), the rest of the file as it was; the
// reason when the file was left unchanged (no such voting included).
std::optional<QString> writeRules(const QString& listFilePath, const QString& votingName,
                                  const VotingRules& rules);

} // namespace VotingList
