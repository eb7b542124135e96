#include "files/FileFolder.h"

#include "files/CodePage.h"
#include "files/ProgramFolder.h"
#include "files/Settings.h"

#include <algorithm>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>

namespace {

constexpr int LastCounter = 9999;

// How much of a file is looked at to tell UTF-8 from Windows-1251: a window from its first
// non-ASCII byte on, so that a long ASCII log is never read whole into memory.
constexpr qint64 EncodingProbeSize = 64 * 1024;

bool isAscii(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

qsizetype firstNonAscii(const QByteArray& bytes) {
    const auto it = std::find_if(bytes.cbegin(), bytes.cend(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return it == bytes.cend() ? -1 : it - bytes.cbegin();
}

// A window cut inside a UTF-8 sequence would not look like UTF-8; drop the last character.
QByteArray wholeCharacters(QByteArray window) {
    int continuation = 0;
    while (!window.isEmpty() && continuation < 3 &&
           (static_cast<unsigned char>(window.back()) & 0xC0) == 0x80) {
        window.chop(1);
        ++continuation;
    }
    if (!window.isEmpty() && static_cast<unsigned char>(window.back()) >= 0x80) {
        window.chop(1);
    }
    return window;
}

CodePage::FileEncoding encodingOfExistingFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return CodePage::FileEncoding::Ansi;
    }
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(EncodingProbeSize);
        if (chunk.startsWith("\xEF\xBB\xBF") && file.pos() == chunk.size()) {
            return CodePage::FileEncoding::Utf8WithBom;
        }
        const qsizetype first = firstNonAscii(chunk);
        if (first < 0) {
            continue;
        }
        QByteArray window = chunk.mid(first);
        window += file.read(EncodingProbeSize - window.size());
        if (!file.atEnd()) {
            window = wholeCharacters(window);
        }
        return CodePage::detectEncoding(window);
    }
    return CodePage::FileEncoding::Ansi;
}

// The system's time of day without a time zone: the log line carries the time only.
QString timeOfDay() {
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    QString withoutZone;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
        }
        if (quoted || c != u't') {
            withoutZone += c;
        }
    }
    return QLocale::system().toString(QTime::currentTime(), withoutZone.trimmed());
}

bool makeLastLevel(const QString& path) {
    return QDir().mkdir(path);
}

FileFolder::MakeFolder& makeFolder() {
    static FileFolder::MakeFolder make = makeLastLevel;
    return make;
}

} // namespace

FileFolder::FileFolder() = default;

void FileFolder::setMakeFolder(MakeFolder make) {
    makeFolder() = make != nullptr ? make : makeLastLevel;
}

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

QString FileFolder::ReadFile(int Folder, const QString& FileName, bool* ok) const {
    if (ok != nullptr) {
        *ok = true;
    }
    const QString path = BuildPath(Folder, FileName, 0);
    const QFileInfo info(path);
    // Hidden files are not found; on Linux a name that starts with a dot is hidden.
    if (!info.isFile() || info.isHidden()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok != nullptr) {
            *ok = false;
        }
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError && ok != nullptr) {
        *ok = false;
    }
    return CodePage::decode(bytes, CodePage::detectEncoding(bytes));
}

std::optional<QString> FileFolder::WriteFile(int Folder, const QString& Text,
                                             const std::optional<QString>& FileName) {
    QString name;
    if (FileName) {
        name = *FileName;
    } else {
        if (m_fileCounter == 0) {
            m_fileCounter = Settings::read(Settings::Number).toInt();
        }
        ++m_fileCounter;
        if (m_fileCounter > LastCounter) {
            m_fileCounter = 1;
        }
        name = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    }
    const QString path = BuildPath(Folder, name, m_fileCounter);
    const QString line = Text + QStringLiteral("\r\n");

    // Appending keeps the encoding the file has, so a file saved as UTF-8 stays readable; ASCII
    // text is the same in both. A hidden file is appended to as well: replacing it would lose it.
    CodePage::FileEncoding encoding = CodePage::FileEncoding::Ansi;
    if (!isAscii(line) && QFileInfo(path).isFile()) {
        encoding = encodingOfExistingFile(path);
    }
    const QByteArray bytes = CodePage::encode(line, encoding);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        return file.errorString();
    }
    return std::nullopt;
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
    m_currentSendFile.clear();
    const QString folder = folderOrProgramFolder(m_sendFolder);
    // Hidden files are left alone: programs that drop files often write them under a dot-name
    // first and rename them when they are complete.
    QStringList names = QDir(folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end());
    const QString suffix = u'.' + m_sendFileExt;
    for (const QString& name : std::as_const(names)) {
        if (!name.endsWith(suffix, Qt::CaseSensitive)) {
            continue;
        }
        m_currentSendFile = folder + u'/' + name;
        QFile file(m_currentSendFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray bytes = file.readAll();
        return CodePage::decode(bytes, CodePage::detectEncoding(bytes));
    }
    return {};
}

void FileFolder::DeleteSendFile() {
    if (!m_currentSendFile.isEmpty() && QFileInfo(m_currentSendFile).isFile() &&
        QFile::remove(m_currentSendFile)) {
        m_error = QStringLiteral("OK");
        return;
    }
    logError(202, QStringLiteral("Error deleting file: ") + m_currentSendFile);
}

void FileFolder::EnsureFolder(const QString& folder) {
    m_error.clear();
    const QString path = folderOrProgramFolder(folder);
    if (QFileInfo(path).isDir()) {
        return;
    }
    // Only the last level is made: a missing parent is a failure, as it was under Windows.
    if (!makeFolder()(path)) {
        logError(201, QStringLiteral("Error check folder existing: ") + folder);
        return;
    }
    if (!QFileInfo(path).isDir()) {
        logError(203, QStringLiteral("Can't create folder: ") + folder);
    }
}

void FileFolder::logError(int code, const QString& text) {
    m_error = text;
    m_logFailure =
        WriteFile(LogFolderCode, timeOfDay() + u'\t' + QStringLiteral("FileIO Error;  Code: ") +
                                     QString::number(code) + QStringLiteral(";  Descr: ") + text);
}
