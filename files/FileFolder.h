#pragma once

#include <QString>

#include <optional>

// Whole text files placed by a folder code, and the message folders (send, receive, log).
// Create one for each use; it keeps a counter for files written without a name.
class FileFolder {
public:
    enum FolderCode { ProgramFolderCode = 0, SendFolderCode = 1, ReceiveFolderCode = 2,
                      LogFolderCode = 3 };

    FileFolder();

    // The whole file, line ends included; "" when there is no such regular file.
    QString ReadFile(int Folder, const QString& FileName) const;
    // Appends Text and CR LF, creating the file when missing. Without a name the file is named
    // after today's date (and, in the receive folder, the counter). A failure is shown in a
    // message box titled "Ошибка"; nothing is returned.
    void WriteFile(int Folder, const QString& Text,
                   const std::optional<QString>& FileName = std::nullopt);

    void setSendFolder(const QString& vData);
    void setReceiveFolder(const QString& vData);
    void setLogFolder(const QString& vData);
    QString LogFolder() const { return m_logFolder; }
    void setSendFileExt(const QString& vData);

    // The whole text of the next file to send (in name order), or "".
    QString GetMsgToSend();
    void DeleteSendFile();
    QString CurrentSendFile() const { return m_currentSendFile; }

    QString Error() const { return m_error; }
    int FileCounter() const { return m_fileCounter; }

    QString BuildPath(int folder, const QString& name, int counter) const;

private:
    void EnsureFolder(const QString& folder);
    void logError(int code, const QString& text);
    QString folderOrProgramFolder(const QString& folder) const;

    int m_fileCounter = 0;
    QString m_sendFolder;
    QString m_receiveFolder;
    QString m_logFolder;
    QString m_sendFileExt = QStringLiteral("txt");
    QString m_currentSendFile;
    QString m_error;
};
