#pragma once

#include "files/CodePage.h"
#include "voting/RuleCounter.h"
#include "voting/VotingRules.h"

#include <array>
#include <optional>
#include <QList>
#include <QString>
#include <utility>

// What a reply to a voter says about the message it answers.
enum class ReplyKind {
    Accepted,     // the vote counted
    Changed,      // the number's earlier vote was replaced by this one
    OverLimit,    // the number has used up its votes
    NoSuchAnswer, // the text matched no answer
    Closed,       // the voting was not running when the message was sent or taken in
};
inline constexpr int ReplyKindCount = 5;

namespace ReplyKinds {
// The key of each kind in the voting's section of List.ini («ReplyAccepted», ...).
QString key(ReplyKind kind);
// The kind's word in the outgoing journal records and the messages window («accepted», ...).
QString name(ReplyKind kind);
std::optional<ReplyKind> fromName(const QString& name);
// The label of its field in the rules dialog («Ответ: голос учтён», ...).
QString label(ReplyKind kind);
// Every kind, in the order of the dialog.
std::array<ReplyKind, ReplyKindCount> all();
} // namespace ReplyKinds

// The reply a message's outcome earns, if any, as the message was counted when it came in.
// Repeats of the same message, delivery reports, empty, undecodable and incomplete messages get
// none, nor does a vote when a later one replaces it: a voter never makes the program send more
// than one reply per message they send.
std::optional<ReplyKind> replyKindFor(const CountOutcome& outcome);

// The texts a voting answers its voters with, one per kind; an empty text sends no reply.
// Placeholders: {answer} (the main text of the answer counted), {votes} (the votes the
// message gave), {voting} (the voting's name).
struct ReplyTemplates {
    std::array<QString, ReplyKindCount> texts;

    const QString& text(ReplyKind kind) const { return texts[size_t(kind)]; }
    void setText(ReplyKind kind, const QString& text) { texts[size_t(kind)] = text; }
    // Whether any kind gets a reply at all.
    bool any() const;

    friend bool operator==(const ReplyTemplates&, const ReplyTemplates&) = default;
};

namespace ReplyText {
// The first placeholder in braces that is none of the three, e.g. "{name}"; none when every
// brace holds a known one. A lone brace is text.
std::optional<QString> unknownPlaceholder(const QString& templateText);
// Why a template cannot be kept as it stands, in Russian, or "": a placeholder none of the three,
// a text longer than a value of List.ini holds, or one the file cannot store (a bracket, a
// character its encoding lacks). A line break is fine: it is stored as a space.
QString whyRefused(const QString& templateText, CodePage::FileEncoding encoding);
// The template with its placeholders filled in.
QString expand(const QString& templateText, const QString& answer, qint64 votes,
               const QString& votingName);
} // namespace ReplyText

namespace VotingList {
// The reply templates of the voting named name; a voting without them answers nobody.
ReplyTemplates readReplies(const QString& listFilePath, const QString& votingName);
// The key/value pairs they are stored as.
QList<std::pair<QString, QString>> repliesValues(const ReplyTemplates& replies);
// Rewrites the voting's reply keys in place; the reason when the file was left unchanged (no
// such voting, a template whyRefused refuses: «Ответ: голос учтён»: ...).
std::optional<QString> writeReplies(const QString& listFilePath, const QString& votingName,
                                    const ReplyTemplates& replies);
// The rules and the reply templates in one rewrite, as the rules dialog stores them: both or
// neither. An empty template whose key is not in the file yet is not added.
std::optional<QString> writeRulesAndReplies(const QString& listFilePath, const QString& votingName,
                                            const VotingRules& rules,
                                            const ReplyTemplates& replies);
} // namespace VotingList
