#include "FileFolder.h"

#include "CodePage.h"
#include "ProgramFolder.h"
#include "Prompts.h"
#include "Settings.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

FileFolder::FileFolder() = default;

QString FileFolder::folderOrProgramFolder(const QString& folder) const {
    // A folder that was never set stands for the program folder, not the root of the disk.
    return folder.isEmpty() ? ProgramFolder::path() : folder;
}

QString FileFolder::BuildPath(int folder, const QString& name, int counter) const {
    switch (folder) {
    case ProgramFolderCode:
        return ProgramFolder::file(name);
    case SendFolderCode:
        return folderOrProgramFolder(m_sendFolder) + u'/' + name + QStringLiteral(".txt");
    case ReceiveFolderCode:
        return folderOrProgramFolder(m_receiveFolder) + u'/' + name +
               QStringLiteral("%1").arg(counter, 4, 10, QChar(u'0')) + QStringLiteral(".txt");
    case LogFolderCode:
        return folderOrProgramFolder(m_logFolder) + u'/' + name + QStringLiteral(".txt");
    default:
        return name;
    }
}

QString FileFolder::ReadFile(int Folder, const QString& FileName) const {
    const QString path = BuildPath(Folder, FileName, m_fileCounter);
    const QFileInfo info(path);
    if (!info.isFile()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return CodePage::decode(bytes, CodePage::detectEncoding(bytes));
}

void FileFolder::WriteFile(int Folder, const QString& Text, const std::optional<QString>& FileName) {
    QString name;
    if (FileName) {
        name = *FileName;
    } else {
        if (m_fileCounter == 0) {
            m_fileCounter = Settings::read(Settings::Number).toInt();
        }
        ++m_fileCounter;
        if (m_fileCounter > 9999) {
            m_fileCounter = 1;
        }
        name = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    }
    const QString path = BuildPath(Folder, name, m_fileCounter);

    // Append in the encoding the file already has, so a file saved as UTF-8 stays readable.
    CodePage::FileEncoding encoding = CodePage::FileEncoding::Ansi;
    QFile file(path);
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
        encoding = CodePage::detectEncoding(file.readAll());
        file.close();
    }
    const QIODevice::OpenMode mode =
        QFileInfo(path).isFile() ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate);
    const QByteArray bytes = CodePage::encode(Text + QStringLiteral("\r\n"), encoding);
    if (!file.open(mode) || file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString().isEmpty() ? path : file.errorString() + u' ' + path;
        Prompts::current().message(reason, QStringLiteral("Ошибка"), Prompts::Icon::Critical);
    }
}

void FileFolder::setSendFolder(const QString& vData) {
    m_sendFolder = vData;
    EnsureFolder(vData);
}

void FileFolder::setReceiveFolder(const QString& vData) {
    m_receiveFolder = vData;
    EnsureFolder(vData);
}

void FileFolder::setLogFolder(const QString& vData) {
    m_logFolder = vData;
    EnsureFolder(vData);
}

void FileFolder::setSendFileExt(const QString& vData) {
    m_sendFileExt = QString(vData).remove(u'.');
}

QString FileFolder::GetMsgToSend() {
    // TODO(files): message folders.
    m_currentSendFile.clear();
    return {};
}

void FileFolder::DeleteSendFile() {
    // TODO(files): message folders.
}

void FileFolder::EnsureFolder(const QString&) {
    // TODO(files): message folders.
    m_error.clear();
}

void FileFolder::logError(int, const QString&) {
    // TODO(files): message folders.
}
