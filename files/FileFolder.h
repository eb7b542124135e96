#pragma once

#include <optional>
#include <QString>

// Whole text files placed by a folder code, and the message folders (send, receive, log).
// Create one for each use; it keeps a counter for files written without a name.
class FileFolder {
public:
    enum FolderCode {
        ProgramFolderCode = 0,
        SendFolderCode = 1,
        ReceiveFolderCode = 2,
        LogFolderCode = 3
    };

    FileFolder();

    // The whole file, line ends included; "" when there is no such file (hidden files, on Linux
    // names that start with a dot, are not found). A file that is there but cannot be read also
    // gives "", and *ok false, so that a caller about to rewrite it can stop.
    QString ReadFile(int Folder, const QString& FileName, bool* ok = nullptr) const;
    // Appends Text and CR LF, creating the file when missing; a new file is Windows-1251, an
    // existing one keeps its encoding. Without a name the file is named after today's date (and,
    // in the receive folder, the counter, which starts from the key Number and wraps after 9999).
    // A failure comes back as the system's own description (the window shows it in a box
    // titled "Ошибка"); nullopt when the text was written.
    std::optional<QString> WriteFile(int Folder, const QString& Text,
                                     const std::optional<QString>& FileName = std::nullopt);

    // Setting a folder makes sure it exists (only its last level is created); a failure is left
    // in Error and logged. A folder never set stands for the program folder.
    void setSendFolder(const QString& vData);
    void setReceiveFolder(const QString& vData);
    void setLogFolder(const QString& vData);
    QString LogFolder() const { return m_logFolder; }
    void setSendFileExt(const QString& vData);

    // The whole text of the next file to send (in name order), or "".
    QString GetMsgToSend();
    // Deletes the file GetMsgToSend returned last; Error is "OK" or the failure.
    void DeleteSendFile();
    QString CurrentSendFile() const { return m_currentSendFile; }

    QString Error() const { return m_error; }
    // Why the last line of the error log could not be written; nullopt when it was.
    std::optional<QString> logFailure() const { return m_logFailure; }
    int FileCounter() const { return m_fileCounter; }

    QString BuildPath(int folder, const QString& name, int counter) const;

    // Creates the last level of a folder path. Tests stand in for it to reach a failure that a
    // real file system hardly ever shows; nullptr restores the real one.
    using MakeFolder = bool (*)(const QString& path);
    static void setMakeFolder(MakeFolder makeFolder);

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
    std::optional<QString> m_logFailure;
};
