/*
 * Chooses the kind of reply a counted message earns, checks and fills in reply texts, and keeps
 * them in the voting's section of List.ini. One table, indexed by ReplyKind, ties each kind to its
 * file key, its word and its dialog label, and loops over ReplyKinds::all() carry the texts
 * between file and ReplyTemplates. Both writing functions first pass whyNotWritable(), which
 * checks the voting and all texts, and only then hand their pairs to a single WriteIniValues()
 * call.
 */
#include "voting/ReplyTemplates.h"

#include "files/INIFuncs.h"
#include "voting/VotingList.h"

#include <QRegularExpression>

namespace {

// Points at string literals, which live as long as the program and end in a zero;
// QString::fromUtf16 needs that zero, as it is given no length.
struct KindInfo {
    const char16_t* key;
    const char16_t* name;
    const char16_t* label;
};

// Rows must stand in the order of the ReplyKind enumerators, since info() uses the value as index:
// OverLimit is 2 and so takes the third row, "over-limit". Swapping rows or enumerators alone
// would store texts under the wrong keys.
const std::array<KindInfo, ReplyKindCount>& kinds() {
    static const std::array<KindInfo, ReplyKindCount> table{{
        {u"ReplyAccepted", u"accepted", u"Ответ: голос учтён"},
        {u"ReplyChanged", u"changed", u"Ответ: голос изменён"},
        {u"ReplyOverLimit", u"over-limit", u"Ответ: сверх лимита"},
        {u"ReplyNoSuchAnswer", u"no-such-answer", u"Ответ: нет такого ответа"},
        {u"ReplyClosed", u"closed", u"Ответ: голосование закрыто"},
    }};
    return table;
}

// The index is not checked, so kind must be one of the declared enumerators.
const KindInfo& info(ReplyKind kind) {
    return kinds()[size_t(kind)];
}

const QRegularExpression& placeholder() {
    // A word in braces, in any alphabet («{имя}» is a placeholder too, one that is not known);
    // anything else with braces is plain text.
    static const QRegularExpression pattern(QStringLiteral("\\{([\\p{L}_][\\p{L}\\p{N}_]*)\\}"));
    return pattern;
}

// The comparison is case-sensitive: "{Votes}" counts as unknown. A name added here also needs its
// own branch in expand(), whose last else takes it for the voting's name.
bool known(QStringView name) {
    return name == u"answer" || name == u"votes" || name == u"voting";
}

} // namespace

namespace ReplyKinds {

QString key(ReplyKind kind) {
    return QString::fromUtf16(info(kind).key);
}

QString name(ReplyKind kind) {
    return QString::fromUtf16(info(kind).name);
}

// Matches the whole word exactly, case included; any other text gives no kind.
std::optional<ReplyKind> fromName(const QString& name) {
    for (ReplyKind kind : all()) {
        if (name == QStringView(info(kind).name)) {
            return kind;
        }
    }
    return std::nullopt;
}

QString label(ReplyKind kind) {
    return QString::fromUtf16(info(kind).label);
}

// Also sets the order in which texts are checked and written, and so which refusal is reported
// first.
std::array<ReplyKind, ReplyKindCount> all() {
    return {ReplyKind::Accepted, ReplyKind::Changed, ReplyKind::OverLimit, ReplyKind::NoSuchAnswer,
            ReplyKind::Closed};
}

} // namespace ReplyKinds

std::optional<ReplyKind> replyKindFor(const CountOutcome& outcome) {
    using Fate = CountOutcome::Fate;
    switch (outcome.fate) {
    case Fate::Counted:
        return outcome.replacedEarlier ? ReplyKind::Changed : ReplyKind::Accepted;
    case Fate::RepeatedVote:
        return ReplyKind::OverLimit;
    case Fate::NoAnswer:
        // Text that matched no answer after the end is answered as closed, so the voter is not
        // told to correct a vote that would come too late.
        return outcome.afterEnd ? ReplyKind::Closed : ReplyKind::NoSuchAnswer;
    case Fate::OutsideTime:
        return ReplyKind::Closed;
    // There is no default label: a Fate added later without a case of its own ends at the nullopt
    // below and gets no reply.
    case Fate::Incomplete:
    case Fate::EmptyText:
    case Fate::Undecodable:
    case Fate::DeliveryReport:
    case Fate::NoVotes:
    case Fate::RepeatedMessage:
    case Fate::Replaced:
        break;
    }
    return std::nullopt;
}

bool ReplyTemplates::any() const {
    for (const QString& text : texts) {
        // Only a truly empty text counts as none; one made of spaces still makes this true.
        if (!text.isEmpty()) {
            return true;
        }
    }
    return false;
}

namespace ReplyText {

std::optional<QString> unknownPlaceholder(const QString& templateText) {
    for (auto it = placeholder().globalMatch(templateText); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!known(match.capturedView(1))) {
            // Returned with its braces, ready to be shown: "Hi {name}, {votes}" gives "{name}".
            return match.captured(0);
        }
    }
    return std::nullopt;
}

QString whyRefused(const QString& templateText, CodePage::FileEncoding encoding) {
    if (const auto unknown = unknownPlaceholder(templateText)) {
        return QStringLiteral("неизвестная подстановка «%1»; можно {answer}, {votes} и {voting}")
            .arg(*unknown);
    }
    // Counts UTF-16 units of the template before it is expanded; a text of exactly
    // MaxIniValueLength passes.
    if (templateText.size() > MaxIniValueLength) {
        return QStringLiteral("текст длиннее %1 символов (в нем %2)")
            .arg(MaxIniValueLength)
            .arg(templateText.size());
    }
    QString oneLine = templateText;
    // Makes the same replacement as repliesValues(), so the check sees the line that would be
    // stored. Each break becomes one space ("\r\n" becomes two), so the length tested above still
    // holds.
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    return VotingList::whyNotStorable(oneLine, encoding);
}

QString expand(const QString& templateText, const QString& answer, qint64 votes,
               const QString& votingName) {
    // One pass, so that a filled-in value that looks like a placeholder stays as it is.
    QString text;
    // End of the last placeholder filled in. For "{answer}: {votes}" with the answer "{votes}" and
    // 3 votes, from goes to 8, the text from 8 to 10 (": ") is copied, then "3", giving "{votes}:
    // 3".
    qsizetype from = 0;
    for (auto it = placeholder().globalMatch(templateText); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QStringView name = match.capturedView(1);
        if (!known(name)) {
            // from stays where it was, so an unknown placeholder is copied literally along with
            // the text around it.
            continue;
        }
        text += QStringView(templateText).mid(from, match.capturedStart(0) - from);
        if (name == u"answer") {
            text += answer;
        } else if (name == u"votes") {
            text += QString::number(votes);
        } else {
            text += votingName;
        }
        from = match.capturedEnd(0);
    }
    // The rest after the last placeholder, or the whole template when none was filled in.
    text += QStringView(templateText).mid(from);
    return text;
}

} // namespace ReplyText

namespace VotingList {

ReplyTemplates readReplies(const QString& listFilePath, const QString& votingName) {
    const QString name = votingName.trimmed();
    ReplyTemplates replies;
    for (ReplyKind kind : ReplyKinds::all()) {
        // A key that is absent reads as the empty default, which means no reply of that kind.
        replies.setText(kind, ReadIni(listFilePath, name, ReplyKinds::key(kind), QString()));
    }
    return replies;
}

// Returns a pair for each kind, empty texts included; writeRulesAndReplies() relies on that to
// blank a key that is already stored.
QList<std::pair<QString, QString>> repliesValues(const ReplyTemplates& replies) {
    QList<std::pair<QString, QString>> values;
    for (ReplyKind kind : ReplyKinds::all()) {
        // A key's value is one line of the file.
        QString text = replies.text(kind);
        text.replace(u'\r', u' ').replace(u'\n', u' ');
        values.append({ReplyKinds::key(kind), text});
    }
    return values;
}

namespace {

// Given to ReadIni as the default: getting it back means the key is absent, which an empty default
// could not tell from a key with an empty value.
const QString Missing = QStringLiteral("\x01");

// The reason a voting's reply keys cannot be written, or none.
std::optional<QString> whyNotWritable(const QString& listFilePath, const QString& votingName,
                                      const ReplyTemplates& replies) {
    const QString name = votingName.trimmed();
    // Writing to a section that is not there would append a voting without points.
    bool found = false;
    // The voting counts as present when at least one point key from 0 to PointCount - 1 exists, so
    // a section holding only reply keys is refused. The search stops at the first hit.
    for (int j = 0; j < PointCount && !found; ++j) {
        found = ReadIni(listFilePath, name, QString::number(j), Missing) != Missing;
    }
    if (!found) {
        return QStringLiteral("голосования «%1» нет в файле List.ini").arg(votingName);
    }
    const CodePage::FileEncoding encoding = fileEncoding(listFilePath);
    // All texts are checked before anything is written, so one bad template keeps the good ones
    // from being stored too.
    for (ReplyKind kind : ReplyKinds::all()) {
        const QString why = ReplyText::whyRefused(replies.text(kind), encoding);
        if (!why.isEmpty()) {
            return QStringLiteral("«%1»: %2").arg(ReplyKinds::label(kind), why);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> writeReplies(const QString& listFilePath, const QString& votingName,
                                    const ReplyTemplates& replies) {
    if (auto why = whyNotWritable(listFilePath, votingName, replies)) {
        return why;
    }
    // Writes all the kinds, so an empty text is stored as an empty value even where the key was
    // absent. The name is trimmed as in the check, so both address the same section.
    return WriteIniValues(listFilePath, votingName.trimmed(), repliesValues(replies));
}

std::optional<QString> writeRulesAndReplies(const QString& listFilePath, const QString& votingName,
                                            const VotingRules& rules,
                                            const ReplyTemplates& replies) {
    if (auto why = whyNotWritable(listFilePath, votingName, replies)) {
        return why;
    }
    const QString name = votingName.trimmed();
    QList<std::pair<QString, QString>> values = rulesValues(rules);
    // An empty text is passed on only when its key exists, to clear it: with "ReplyClosed=Late" in
    // the file, an empty Closed text blanks that value; without the key nothing is added.
    for (const auto& [key, text] : repliesValues(replies)) {
        // A voting that answers nobody keeps its section as it was.
        if (!text.isEmpty() || ReadIni(listFilePath, name, key, Missing) != Missing) {
            values.append({key, text});
        }
    }
    // Rules and replies go in one call, so there is no moment at which the file holds the new
    // rules with the old replies.
    return WriteIniValues(listFilePath, name, values);
}

} // namespace VotingList
