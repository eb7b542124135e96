/*
 * Turns a counted voting into two CSV byte blocks, one of totals and one of single messages, and
 * writes them to disk. Each line is built by one helper that passes every cell through the same
 * escaping, so text that arrived in a message cannot break the table or start a formula. Names for
 * the output files come from the voting's own name after unsuitable characters are taken out.
 * Errors travel back as text, and an empty optional means success.
 */
#include "voting/ResultsExport.h"

#include "files/LineText.h"
#include "files/WholeFile.h"
#include "voting/ResultsLayout.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

namespace ResultsExport {

namespace {

const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QString CrLf = QStringLiteral("\r\n");

// Every cell goes through csvField here, so callers pass raw text and must not quote it
// themselves.
QString row(const QStringList& fields) {
    QStringList quoted;
    for (const QString& field : fields) {
        quoted << csvField(field);
    }
    return quoted.join(u',') + CrLf;
}

// An invalid time becomes an empty cell, as for the end of a voting that is still running.
QString timeText(const QDateTime& time) {
    return time.isValid() ? LineText::isoWithOffset(time) : QString();
}

} // namespace

QString safeFileName(const QString& votingName) {
    QString name;
    for (const QChar c : votingName) {
        const bool unsafe = c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' ||
                            c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
                            c == u'|' || c.unicode() == 0x7F;
        name += unsafe ? QChar(u'_') : c;
    }
    // Trimming comes before the dots are stripped, so that a dot hidden behind leading spaces is
    // found too: " ../a" becomes " .._a", then ".._a", then "_a". A name made only of spaces or
    // dots ends up empty and falls back to "voting".
    name = name.trimmed();
    // No hidden files and no "." or "..".
    while (name.startsWith(u'.')) {
        name.remove(0, 1);
    }
    return name.isEmpty() ? QStringLiteral("voting") : name;
}

Files fileNames(const QString& folder, const QString& votingName) {
    const QDir dir(folder);
    const QString base = safeFileName(votingName);
    return {dir.filePath(base + QStringLiteral("-results.csv")),
            dir.filePath(base + QStringLiteral("-messages.csv")),
            dir.filePath(base + QStringLiteral("-board.png"))};
}

QString csvField(const QString& value) {
    QString field = value;
    static const QRegularExpression plainNumber(QStringLiteral("^[+-]?[0-9]+$"));
    // Signed digits alone pass unchanged, so "+79001234567" stays as it is, while "-1+2" gets the
    // apostrophe.
    if (!field.isEmpty() &&
        (field.front() == u'=' || field.front() == u'+' || field.front() == u'-' ||
         field.front() == u'@' || field.front() == u'\t' || field.front() == u'\r') &&
        !plainNumber.match(field).hasMatch()) {
        // The apostrophe goes in before the quoting test, so it lands inside the quotes: =A1,B1 is
        // written as "'=A1,B1".
        field.prepend(u'\'');
    }
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
                       field.contains(u'\n') || field.startsWith(u' ') || field.endsWith(u' ');
    if (!quote) {
        return field;
    }
    // Inner quotes are doubled before the outer pair is added; the other way round the outer pair
    // would be doubled as well.
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QByteArray resultsCsv(const VotingResults& results, const QList<NodeRow>& nodes) {
    const RuleCounter& counter = results.counter();
    QString text = row({QStringLiteral("Ответ"), QStringLiteral("Альтернативы"),
                        QStringLiteral("Голосов"), QStringLiteral("Процент")});
    const qint64 total = counter.total();
    for (const int point : results.shownPoints()) {
        // The first entry of a point's list is its answer and the rest are alternatives:
        // "ДА,YES,ОК" gives "ДА" and "YES,ОК". An empty list still splits into one empty entry, so
        // first() has something to return.
        const QStringList answers = counter.PointAnswers()[point].split(u',');
        const qint32 votes = counter.PointCounts()[point];
        // percent() divides by the total, so a voting without votes shows 0 instead of calling it.
        const qint64 percent = total > 0 ? ResultsLayout::percent(votes, total) : 0;
        text += row({answers.first(), answers.mid(1).join(u','), QString::number(votes),
                     QString::number(percent)});
    }
    text += CrLf;
    text += row({QStringLiteral("Голосование"), results.name()});
    text += row({QStringLiteral("Начало"), timeText(counter.startedAt())});
    text += row({QStringLiteral("Окончание"), timeText(counter.endedAt())});
    text += row({QStringLiteral("Голосов"), QString::number(total)});
    text += row({QStringLiteral("Сообщений"), QString::number(results.messages())});
    text += row({QStringLiteral("Участников"), QString::number(results.participants())});
    text += row({QStringLiteral("Не учтено"), QString::number(results.rejected())});
    for (const NodeRow& node : nodes) {
        text += row({QStringLiteral("node"), node.name, QString::number(node.journalLines),
                     QString::number(node.shippedLines)});
    }
    return Bom + text.toUtf8();
}

QByteArray messagesCsv(const VotingResults& results) {
    QString text =
        row({QStringLiteral("Время приема"), QStringLiteral("Время центра SMS"),
             QStringLiteral("Отправитель"), QStringLiteral("Текст"), QStringLiteral("Ответ"),
             QStringLiteral("Голосов"), QStringLiteral("Причина")});
    // The long messages still waiting for parts come last, as they stand.
    for (const VotingResults::Entry& entry : results.entries() + results.waiting()) {
        // Only a counted message shows an answer and votes. A replaced vote still carries its
        // point and votes in the outcome, but is listed with an empty answer and 0.
        const bool counted = entry.outcome.counted();
        text += row({timeText(entry.message.takenAt), timeText(entry.message.serviceCentreTime),
                     entry.message.sender, entry.message.text,
                     counted ? results.mainAnswer(entry.outcome.point) : QString(),
                     counted ? QString::number(entry.outcome.votes) : QStringLiteral("0"),
                     CountFate::text(entry.outcome.fate)});
    }
    return Bom + text.toUtf8();
}

std::optional<QString> writeFile(const QString& path, const QByteArray& bytes) {
    if (const auto failure = WholeFile::replace(path, bytes)) {
        // Both values are filled in by one arg() call, so a "%2" inside the path is not taken for
        // a placeholder.
        return QStringLiteral("%1: %2").arg(path, *failure);
    }
    return std::nullopt;
}

std::optional<QString> writeCsvFiles(const VotingResults& results, const Files& files,
                                     const QList<NodeRow>& nodes) {
    // The results go first, and a failure there returns before the messages file is touched. The
    // board path in files is not used here.
    if (auto failure = writeFile(files.results, resultsCsv(results, nodes))) {
        return failure;
    }
    return writeFile(files.messages, messagesCsv(results));
}

} // namespace ResultsExport
