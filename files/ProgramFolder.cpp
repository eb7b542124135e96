/*
 * Works out where settings and data live and builds file names inside those folders. The answer is
 * computed anew on each call: an override wins, otherwise the executable's folder is judged by its
 * layout and by whether it can be written. Asking for the folders only computes them; asking for a
 * path or a file name also creates the folder. The override is the only state kept here, and a
 * change to it applies from the next call.
 */
#include "files/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The program's own folder under the per-user folders, the same for the window and the tools.
const QString OwnFolder = QStringLiteral("Quorvel");
// What an installation puts beside its bin folder.
const QString InstalledDesktopEntry = QStringLiteral("../share/applications/quorvel.desktop");

QString& overrideFolder() {
    static QString folder;
    return folder;
}

// applicationDirPath() needs an application object, so without one the Linux link /proc/self/exe
// is read and its last part cut off: /opt/q/bin/tool gives /opt/q/bin.
QString executableFolder() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
}

// The fallback must begin with a slash, because it is joined directly to the home path.
QString userFolder(QStandardPaths::StandardLocation location, const QString& fallback) {
    QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty()) {
        base = QDir::homePath() + fallback;
    }
    return base + u'/' + OwnFolder;
}

QString created(const QString& folder) {
    QDir().mkpath(folder);
    return folder;
}

ProgramFolder::Folders current() {
    if (!overrideFolder().isEmpty()) {
        return {overrideFolder(), overrideFolder(), false};
    }
    return ProgramFolder::foldersFor(executableFolder());
}

} // namespace

namespace ProgramFolder {

Folders foldersFor(const QString& exeFolder) {
    const QFileInfo folder(exeFolder);
    // The layout is tested before writability counts: /usr/bin with
    // /usr/share/applications/quorvel.desktop is installed even for a user who may write to
    // /usr/bin.
    const bool installedLayout =
        folder.fileName() == u"bin" && QFileInfo::exists(exeFolder + u'/' + InstalledDesktopEntry);
    if (!installedLayout && folder.isWritable()) {
        return {exeFolder, exeFolder, false};
    }
    return {userFolder(QStandardPaths::GenericConfigLocation, QStringLiteral("/.config")),
            userFolder(QStandardPaths::GenericDataLocation, QStringLiteral("/.local/share")), true};
}

Folders folders() {
    return current();
}

QString path() {
    return created(current().data);
}

QString file(const QString& name) {
    return path() + u'/' + name;
}

QString configPath() {
    return created(current().config);
}

QString configFile(const QString& name) {
    return configPath() + u'/' + name;
}

void setOverride(const QString& folder) {
    overrideFolder() = folder;
}

} // namespace ProgramFolder
