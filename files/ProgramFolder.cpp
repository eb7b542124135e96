#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString& overrideFolder() {
    static QString folder;
    return folder;
}

QString executableFolder() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
}

} // namespace

namespace ProgramFolder {

QString path() {
    if (!overrideFolder().isEmpty()) {
        return overrideFolder();
    }
    const QString exeFolder = executableFolder();
    if (QFileInfo(exeFolder).isWritable()) {
        return exeFolder;
    }
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty()) {
        data = QDir::homePath() + QStringLiteral("/.local/share/Quorvel");
    }
    QDir().mkpath(data);
    return data;
}

QString file(const QString& name) {
    return path() + u'/' + name;
}

void setOverride(const QString& folder) {
    overrideFolder() = folder;
}

} // namespace ProgramFolder
