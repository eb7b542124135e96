#pragma once

#include "TakenMessage.h"

#include <functional>
#include <QList>
#include <QString>

// `quorvel --export "VOTING" DIR`: the results of the voting's current run written to DIR as
// the menu command writes them, without a window.
namespace ExportCommand {

inline const QString Option = QStringLiteral("--export");

// The messages of a voting's current run, in the order they were taken in.
using RunMessages = std::function<QList<TakenMessage>(const QString& votingName)>;

// Exit status: 0 written, 1 no such voting or a write failed (said on standard error), 2 wrong
// usage. arguments are those after the option.
int run(const QStringList& arguments, const RunMessages& messages);

} // namespace ExportCommand
