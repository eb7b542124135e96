#pragma once

#include <QString>
#include <QStringList>

// `quorvel --export "VOTING" DIR`: the results of the voting's current run written to DIR as
// the menu command writes them, without a window.
namespace ExportCommand {

inline const QString Option = QStringLiteral("--export");

// Exit status: 0 written, 1 no such voting or a write failed (said on standard error), 2 wrong
// usage. arguments are those after the option; the run is read from the journal at journalPath
// (the program folder's by default), by the voting's rules and its start and end marks.
int run(const QStringList& arguments, const QString& journalPath = QString());

} // namespace ExportCommand
