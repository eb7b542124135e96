#pragma once

#include <QString>

// The folder that holds Quorvel.ini, List.ini, log.txt and the received-message journal:
// the folder of the executable, or, where that folder is not writable (an installed program),
// the per-user data folder.
namespace ProgramFolder {

QString path();

// path() + "/" + name.
QString file(const QString& name);

// Tests run the program in a folder of their own; an empty text restores the normal rule.
void setOverride(const QString& folder);

} // namespace ProgramFolder
