#pragma once

#include "files/FileFolder.h"

#include <QObject>
#include <QSet>
#include <QString>

class QTimer;
class ReplyDispatcher;

// The send folder ([SMS] SendFolder): each message file dropped there (its first line the
// number, the rest the text) is sent by the replies' machinery, on record first like a reply; the
// file is deleted once the message is on record. A file that cannot be sent goes into the folder
// `failed` inside it, with the reason added as its last line. Only names the folder lists are
// used, never a path from a file's content; links are not followed.
class SendFolder : public QObject {
    Q_OBJECT
public:
    static constexpr int ScanMs = 2000;
    // Files taken at one scan, so a folder of thousands never holds up the window.
    static constexpr int FilesPerScan = 20;
    static QString failedFolderName() { return QStringLiteral("failed"); }

    SendFolder(const QString& folder, ReplyDispatcher& replies, QObject* parent = nullptr);

    // One scan now (the timer does it every ScanMs).
    void scan();

signals:
    void statusShown(const QString& text);

private:
    // Moves the file into failed/ with the reason as its last line.
    void setAside(const QString& path, const QString& reason);

    QString m_folder;
    ReplyDispatcher& m_replies;
    FileFolder m_files;
    QTimer* m_timer;
    // Files on record or set aside whose removal failed: never taken again.
    QSet<QString> m_done;
};
