#pragma once

#include <functional>
#include <optional>
#include <QString>

// The folder an auditor is given: the journal as it is, its signed checkpoints, the verifier
// key, the voting's section of List.ini, the results CSV, the time tolerance it was counted
// with, and a README saying how to check them with quorvel-verify.
namespace AuditPackage {

inline const QString FolderSuffix = QStringLiteral("-audit");
inline const QString JournalFile = QStringLiteral("Received.txt");
inline const QString ListFile = QStringLiteral("List.ini");
// Only [Voting] TimeTolerance: what the count depends on besides the voting's own rules.
inline const QString SettingsFile = QStringLiteral("Quorvel.ini");
inline const QString ReadmeFile = QStringLiteral("README.txt");

// A shared voting's package: a folder per node under nodes/ (its journal, checkpoints and
// verifier key, as above), and the order in which the shared count took the nodes' lines.
inline const QString NodesFolder = QStringLiteral("nodes");
inline const QString OrderFile = QStringLiteral("order.txt");
// The order file's first line; then a line per journal line: NODE TAB LINE TAB c|i, NODE the
// node's folder, LINE its line number in that journal (the first is 1), c when a control desk
// shipped it (its marks bound the run), i when an intake node did.
inline const QByteArray OrderHeader = QByteArrayLiteral("quorvel-order\t1");
inline constexpr char ControlLine = 'c';
inline constexpr char IntakeLine = 'i';

struct Sources {
    QString journal;     // Received.txt
    QString checkpoints; // the folder of .note files
    QString verifierKey; // KEYNAME.vkey
    QString votingName;
    QString listSection; // the voting's section of List.ini, header line included
    QString resultsCsv;  // NAME-results.csv as exported
    int toleranceSeconds = 60;
};

// NAME-audit, with the voting's name made safe as the exported files' names are.
QString folderName(const QString& votingName);

// Writes the package into folder (as folder/NAME-audit, replacing an older one whole). The
// reason when it could not; an older package is then left as it was.
std::optional<QString> write(const Sources& sources, const QString& folder);

// The package of a shared voting: the sources' journal, checkpoints and key are not used;
// fillNodes writes nodes/ and order.txt into the folder being built.
using FillNodes = std::function<std::optional<QString>(const QString& into)>;
std::optional<QString> writeShared(const Sources& sources, const QString& folder,
                                   const FillNodes& fillNodes);

} // namespace AuditPackage
