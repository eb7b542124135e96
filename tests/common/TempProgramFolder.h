/*
 * Points ProgramFolder at a temporary directory for the object's lifetime and reads and writes raw
 * bytes there.
 */
#pragma once

#include "files/ProgramFolder.h"

#include <QFile>
#include <QTemporaryDir>

// A fresh program folder for one test; the normal rule comes back when it goes.
class TempProgramFolder {
public:
    TempProgramFolder() { ProgramFolder::setOverride(m_dir.path()); }
    // Runs before the member m_dir is destroyed, so the override is gone before the directory is.
    ~TempProgramFolder() { ProgramFolder::setOverride(QString()); }
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    void writeBytes(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(bytes);
        }
    }
    // A missing file and an empty one both give an empty array.
    QByteArray readBytes(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};
