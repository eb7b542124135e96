#pragma once

#include <QString>

// Where the program keeps its files. A portable copy (the folder of its executable is writable
// and is no installed layout) keeps everything beside the executable. An installed copy keeps
// Quorvel.ini in the per-user config folder (~/.config/Quorvel) and its data — List.ini,
// log.txt, the received-message journal — in the per-user data folder (~/.local/share/Quorvel).
namespace ProgramFolder {

struct Folders {
    QString config;
    QString data;
    bool installed = false;
};

// The folders for an executable in exeFolder, created by nobody. An installed layout is a
// folder "bin" beside share/applications/quorvel.desktop (what an installation puts there);
// a folder that is not writable counts as installed too.
Folders foldersFor(const QString& exeFolder);

// The folders of this copy, created by nobody.
Folders folders();

// The data folder, created when missing.
QString path();
// path() + "/" + name.
QString file(const QString& name);

// The folder of Quorvel.ini, created when missing, and the file itself.
QString configPath();
QString configFile(const QString& name);

// Tests run the program in a folder of their own (both config and data); an empty text
// restores the normal rule.
void setOverride(const QString& folder);

} // namespace ProgramFolder
