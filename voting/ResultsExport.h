#pragma once

#include "voting/VotingResults.h"

#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

// The results of a run and its messages as CSV files for a spreadsheet: UTF-8 with a byte-order
// mark (so that Cyrillic reads right), comma-separated, fields quoted by RFC 4180, CR LF line
// ends.
namespace ResultsExport {

struct Files {
    QString results;
    QString messages;
    QString board;
};

// The files an export of the voting writes into folder. The voting's name becomes part of the
// file names with every character a file name cannot safely hold replaced by "_".
Files fileNames(const QString& folder, const QString& votingName);
QString safeFileName(const QString& votingName);

// One field: quoted when it holds a comma, a quote, a line break or edge spaces, quotes doubled.
// A text that a spreadsheet would take for a formula (=, +, -, @ first, but not a plain signed
// number such as a phone number) is kept as text by a leading apostrophe.
QString csvField(const QString& value);

// A node of a shared voting, for its row of the results file: its name, its journal's lines and
// how many of them are in the shared database.
struct NodeRow {
    QString name;
    qint64 journalLines = 0;
    qint64 shippedLines = 0;
};
// The answers, a blank line, the figures, then for a shared voting a row per node: node, its
// name, its journal lines, its lines shipped.
QByteArray resultsCsv(const VotingResults& results, const QList<NodeRow>& nodes = {});
QByteArray messagesCsv(const VotingResults& results);

// Writes both CSV files; the reason when a file could not be written (files already written are
// complete, none is left half written).
std::optional<QString> writeCsvFiles(const VotingResults& results, const Files& files,
                                     const QList<NodeRow>& nodes = {});

// Writes bytes to path through a temporary file that then replaces it.
std::optional<QString> writeFile(const QString& path, const QByteArray& bytes);

} // namespace ResultsExport
