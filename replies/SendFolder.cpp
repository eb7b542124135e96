/*
 * Polls a folder on a timer and turns each file in it into one outgoing message through the
 * dispatcher. A scan takes files one by one, checks the kind of file, the number and the text, and
 * then announces the message. What happens to the file follows from the answer: deleted when
 * accepted, left in place when the journal could not be written, moved aside with a reason
 * otherwise. Paths that could not be removed are remembered, so that one message is not announced
 * twice.
 */
#include "replies/SendFolder.h"

#include "files/CodePage.h"
#include "replies/ReplyDispatcher.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

// The dispatcher is held by reference and must outlive this object. The first timed scan comes one
// interval after construction.
SendFolder::SendFolder(const QString& folder, ReplyDispatcher& replies, QObject* parent)
    : QObject(parent), m_folder(folder), m_replies(replies), m_timer(new QTimer(this)) {
    m_files.setSendFolder(folder);
    m_timer->setInterval(ScanMs);
    connect(m_timer, &QTimer::timeout, this, &SendFolder::scan);
    m_timer->start();
}

void SendFolder::scan() {
    for (int taken = 0; taken < FilesPerScan; ++taken) {
        const QString text = m_files.GetMsgToSend();
        // An empty path, not an empty text, means there is nothing left, so an empty file still
        // goes on to be set aside.
        const QString path = m_files.CurrentSendFile();
        if (path.isEmpty()) {
            return;
        }
        if (m_done.contains(path)) {
            // Its removal failed before; the next file waits until it is gone.
            return;
        }
        const QFileInfo info(path);
        // isFile() follows links and would accept one pointing at a file, so links are asked about
        // separately.
        if (info.isSymLink() || !info.isFile()) {
            setAside(path, QStringLiteral("не обычный файл"));
            continue;
        }
        QString body = text;
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // "+79001234567", a line break, "Hello" gives the number and the text. Without a line
        // break the whole body is taken as the number and the text is empty, so the file is set
        // aside either way.
        const qsizetype lineEnd = body.indexOf(u'\n');
        const QString number = (lineEnd < 0 ? body : body.left(lineEnd)).trimmed();
        const QString message = lineEnd < 0 ? QString() : body.mid(lineEnd + 1).trimmed();
        if (!ReplyAddress::canReceive(number)) {
            setAside(path, QStringLiteral("в первой строке нет номера, на который можно "
                                          "отправить SMS: «%1»")
                               .arg(number.left(40)));
            continue;
        }
        if (message.isEmpty()) {
            setAside(path, QStringLiteral("нет текста сообщения"));
            continue;
        }
        const ReplyDispatcher::Announcement result = m_replies.announce(number, message);
        if (result.retryLater) {
            // The journal could not be written: the file stays for the next scan.
            emit statusShown(QStringLiteral("Папка отправки: %1 не отправлен: %2.")
                                 .arg(info.fileName(), result.reason));
            // Stops the scan instead of going on, since the next file would need the same journal.
            return;
        }
        if (!result.reason.isEmpty()) {
            setAside(path, result.reason);
            continue;
        }
        // Deletes the file m_files last handed out, so no other file may be fetched between the
        // announcement and this call.
        m_files.DeleteSendFile();
        if (m_files.Error() != u"OK") {
            m_done.insert(path);
            emit statusShown(QStringLiteral("Папка отправки: %1 отправляется, но не удалён.")
                                 .arg(info.fileName()));
        }
    }
}

void SendFolder::setAside(const QString& path, const QString& reason) {
    const QDir folder(m_folder);
    const QString failed = folder.filePath(failedFolderName());
    QDir().mkpath(failed);
    const QString name = QFileInfo(path).fileName();
    QString target = QDir(failed).filePath(name);
    // A name already taken gets a number in front: "a.txt", then "2-a.txt", "3-a.txt". A link
    // whose target is gone does not count as existing, hence the second test.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        target = QDir(failed).filePath(QStringLiteral("%1-%2").arg(n).arg(name));
    }
    // A failed folder creation above also ends up here, as the move then has nowhere to go.
    if (!QFile::rename(path, target)) {
        m_done.insert(path);
        emit statusShown(QStringLiteral("Папка отправки: %1 не отправлен (%2) и не перемещён в %3.")
                             .arg(name, reason, failedFolderName()));
        return;
    }
    // A link moved is not written through: what it points at is no file of this folder.
    QFile file(target);
    // ReadWrite keeps the content, and reading it all leaves the position at the end, so the write
    // below appends.
    if (!QFileInfo(target).isSymLink() && file.open(QIODevice::ReadWrite)) {
        const QByteArray bytes = file.readAll();
        // The reason in the file's own code page; a file of plain ASCII says nothing of its
        // code page and gets UTF-8.
        const bool ascii =
            std::all_of(bytes.begin(), bytes.end(), [](char c) { return (uchar(c) & 0x80) == 0; });
        const CodePage::FileEncoding encoding =
            ascii ? CodePage::FileEncoding::Utf8 : CodePage::detectEncoding(bytes);
        const QString lineEnd =
            bytes.isEmpty() || bytes.endsWith('\n') ? QString() : QStringLiteral("\r\n");
        // The reason lands at the end of the file, where a byte order mark has no place, so a file
        // that starts with one gets plain UTF-8.
        file.write(CodePage::encode(lineEnd + reason + QStringLiteral("\r\n"),
                                    encoding == CodePage::FileEncoding::Utf8WithBom
                                        ? CodePage::FileEncoding::Utf8
                                        : encoding));
    }
    emit statusShown(QStringLiteral("Папка отправки: %1 не отправлен: %2.").arg(name, reason));
}
