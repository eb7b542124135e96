#include "files/INIFuncs.h"

#include "files/CodePage.h"
#include "files/WholeFile.h"

#include <optional>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <vector>

namespace {

// A profile file larger than this, or with a longer line, is not a settings file: it reads as
// missing and is never rewritten.
constexpr qint64 MaxProfileFileSize = 16 * 1024 * 1024;
constexpr qsizetype MaxProfileLineLength = 64 * 1024;

struct ProfileText {
    QByteArray bytes;
    CodePage::FileEncoding encoding = CodePage::FileEncoding::Ansi;
};

// Control bytes other than these do not occur in text, but do in binary and UTF-16 files.
bool isTextByte(unsigned char c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           c == 0x1A || c == 0x1B;
}

bool looksLikeText(const QByteArray& bytes) {
    qsizetype lineLength = 0;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isTextByte(c)) {
            return false;
        }
        lineLength = (c == '\n' || c == '\r') ? 0 : lineLength + 1;
        if (lineLength > MaxProfileLineLength) {
            return false;
        }
    }
    return true;
}

// A UTF-8 file whose last character was cut in two: a crash or a full disk stopped its writing.
bool endsMidUtf8Character(const QByteArray& bytes) {
    qsizetype lead = bytes.size() - 1;
    int continuations = 0;
    while (lead >= 0 && continuations < 3 &&
           (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) {
        --lead;
        ++continuations;
    }
    if (lead < 0) {
        return false;
    }
    const auto c = static_cast<unsigned char>(bytes[lead]);
    const int expected = (c & 0xE0) == 0xC0   ? 1
                         : (c & 0xF0) == 0xE0 ? 2
                         : (c & 0xF8) == 0xF0 ? 3
                                              : 0;
    if (expected == 0 || continuations >= expected) {
        return false;
    }
    const QByteArray before = bytes.left(lead);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(before);
    const bool hasBom = bytes.startsWith("\xEF\xBB\xBF");
    // Windows-1251 text seldom reads as UTF-8; it has to, with some letter beyond ASCII.
    return !utf8.hasError() && (hasBom || decoded.size() < before.size());
}

// Why a file that is there is no readable profile file; nullopt when it is (or is missing).
std::optional<QString> problemOf(const QString& filePath, const QByteArray* bytes) {
    const QFileInfo info(filePath);
    if (!info.exists() && !info.isSymLink()) {
        return std::nullopt;
    }
    if (info.isDir()) {
        return QStringLiteral("это папка, а не файл");
    }
    if (!info.isFile()) {
        return QStringLiteral("это не обычный файл");
    }
    if (info.size() > MaxProfileFileSize) {
        return QStringLiteral("файл больше %1 МиБ").arg(MaxProfileFileSize / (1024 * 1024));
    }
    if (bytes == nullptr) {
        return QStringLiteral("файл не читается");
    }
    if (bytes->startsWith("\xFF\xFE") || bytes->startsWith("\xFE\xFF")) {
        return QStringLiteral("файл в кодировке UTF-16; нужна Windows-1251 или UTF-8");
    }
    if (!looksLikeText(*bytes)) {
        return QStringLiteral("в файле двоичные данные или строка длиннее %1 КиБ")
            .arg(MaxProfileLineLength / 1024);
    }
    if (endsMidUtf8Character(*bytes)) {
        return QStringLiteral("файл обрывается посреди символа");
    }
    return std::nullopt;
}

struct LoadedProfile {
    ProfileFileText::Status status = ProfileFileText::Status::Missing;
    ProfileText text;
};

LoadedProfile checkedProfile(const QString& filePath) {
    using Status = ProfileFileText::Status;
    const QFileInfo info(filePath);
    if (!info.exists()) {
        return {Status::Missing, {}};
    }
    if (!info.isFile()) {
        return {Status::NotAFile, {}};
    }
    if (info.size() > MaxProfileFileSize) {
        return {Status::TooLarge, {}};
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {Status::Unreadable, {}};
    }
    ProfileText text;
    text.bytes = file.readAll();
    // A read cut short must not be taken for the whole file and written back.
    if (file.error() != QFileDevice::NoError) {
        return {Status::Unreadable, {}};
    }
    if (problemOf(filePath, &text.bytes)) {
        return {Status::NotText, {}};
    }
    text.encoding = CodePage::detectEncoding(text.bytes);
    return {Status::Read, text};
}

// The bytes of a readable, text-like profile file; nothing for a missing, unreadable,
// oversized or binary one.
std::optional<ProfileText> loadProfile(const QString& filePath) {
    LoadedProfile loaded = checkedProfile(filePath);
    if (loaded.status != ProfileFileText::Status::Read) {
        return std::nullopt;
    }
    return loaded.text;
}

// One physical line, kept as raw bytes so that lines we do not touch are written back as they
// were; `ending` is its line break ("\r\n", "\n", "\r" or "" for the last line).
struct Line {
    QByteArray body;
    QByteArray ending;
};

std::vector<Line> splitLines(const QByteArray& bytes) {
    std::vector<Line> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            Line line{bytes.mid(start, i - start), {}};
            if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') {
                line.ending = "\r\n";
                ++i;
            } else {
                line.ending = QByteArray(1, bytes[i]);
            }
            lines.push_back(line);
            start = i + 1;
        }
    }
    if (start < n) {
        lines.push_back(Line{bytes.mid(start), {}});
    }
    return lines;
}

QString decodeLine(const QByteArray& body, CodePage::FileEncoding encoding) {
    // A BOM sits on the first line only; decoding with the Utf8 rule leaves it out of names.
    QByteArray b = body;
    if (b.startsWith("\xEF\xBB\xBF")) {
        b = b.mid(3);
    }
    return CodePage::decode(b, encoding == CodePage::FileEncoding::Ansi
                                   ? CodePage::FileEncoding::Ansi
                                   : CodePage::FileEncoding::Utf8);
}

// "[name]" → name; nothing for a line that is not a section header.
std::optional<QString> sectionName(const QString& line) {
    const QString t = line.trimmed();
    if (!t.startsWith(u'[')) {
        return std::nullopt;
    }
    const qsizetype close = t.indexOf(u']');
    return (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
}

struct KeyLine {
    QString key;
    QString value;
};

std::optional<KeyLine> keyLine(const QString& line) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
        return std::nullopt;
    }
    KeyLine kv{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()};
    // One pair of enclosing quotes, single or double, is not part of the value.
    if (kv.value.size() >= 2 && (kv.value.front() == u'"' || kv.value.front() == u'\'') &&
        kv.value.back() == kv.value.front()) {
        kv.value = kv.value.mid(1, kv.value.size() - 2);
    }
    return kv;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString cut(const QString& value) {
    return value.left(MaxIniValueLength);
}

// Where a section starts and ends in the file: header line index and one past its last line.
struct SectionSpan {
    qsizetype header = -1;
    qsizetype end = -1;
};

SectionSpan findFirstSection(const std::vector<Line>& lines, CodePage::FileEncoding encoding,
                             const QString& section) {
    SectionSpan span;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const auto name = sectionName(decodeLine(lines[i].body, encoding));
        if (!name) {
            continue;
        }
        if (span.header >= 0) {
            span.end = i;
            return span;
        }
        if (sameName(*name, section)) {
            span.header = i;
        }
    }
    if (span.header >= 0) {
        span.end = qsizetype(lines.size());
    }
    return span;
}

QByteArray preferredLineEnding(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (!line.ending.isEmpty()) {
            return line.ending;
        }
    }
    return "\r\n";
}

} // namespace

QString ReadIni(const QString& filePath, const QString& section, const QString& key,
                const QString& defaultValue) {
    const QString fallback = cut(defaultValue);
    const auto profile = loadProfile(filePath);
    if (!profile) {
        return fallback;
    }
    const std::vector<Line> lines = splitLines(profile->bytes);
    const SectionSpan span = findFirstSection(lines, profile->encoding, section);
    if (span.header < 0) {
        return fallback;
    }
    for (qsizetype i = span.header + 1; i < span.end; ++i) {
        const auto kv = keyLine(decodeLine(lines[i].body, profile->encoding));
        if (kv && sameName(kv->key, key)) {
            return cut(kv->value);
        }
    }
    return fallback;
}

void WriteIni(const QString& filePath, const QString& section, const QString& key,
              const QString& text) {
    WriteIniValues(filePath, section, {{key, text}});
}

std::optional<QString> WriteIniValues(const QString& filePath, const QString& section,
                                      const QList<std::pair<QString, QString>>& values) {
    std::vector<Line> lines;
    CodePage::FileEncoding encoding = CodePage::FileEncoding::Ansi;
    const QFileInfo info(filePath);
    if (info.exists()) {
        const auto profile = loadProfile(filePath);
        if (!profile) {
            // A directory, an unreadable or a binary file: leave it alone rather than replace it.
            return QStringLiteral("файл %1 не читается как файл настроек").arg(filePath);
        }
        lines = splitLines(profile->bytes);
        encoding = profile->encoding;
    }
    const QByteArray eol = preferredLineEnding(lines);
    const auto encodeLine = [&](const QString& s) { return CodePage::encode(s, encoding); };

    for (const auto& [key, text] : values) {
        QString value = text;
        value.replace(u'\r', u' ').replace(u'\n', u' ');
        const QByteArray keyBytes = encodeLine(key + u'=' + value);
        const SectionSpan span = findFirstSection(lines, encoding, section);
        if (span.header < 0) {
            if (!lines.empty() && lines.back().ending.isEmpty()) {
                lines.back().ending = eol;
            }
            lines.push_back(Line{encodeLine(u'[' + section + u']'), eol});
            lines.push_back(Line{keyBytes, eol});
            continue;
        }
        qsizetype lastContent = span.header;
        bool replaced = false;
        for (qsizetype i = span.header + 1; i < span.end; ++i) {
            const QString decoded = decodeLine(lines[i].body, encoding);
            const auto kv = keyLine(decoded);
            if (kv && sameName(kv->key, key)) {
                // The key keeps its spelling in the file; only the value changes.
                lines[i].body = encodeLine(kv->key + u'=' + value);
                replaced = true;
                break;
            }
            if (!decoded.trimmed().isEmpty()) {
                lastContent = i;
            }
        }
        if (!replaced) {
            if (lines[lastContent].ending.isEmpty()) {
                lines[lastContent].ending = eol;
            }
            lines.insert(lines.begin() + lastContent + 1, Line{keyBytes, eol});
        }
    }
    if (encoding == CodePage::FileEncoding::Utf8WithBom && !lines.empty() &&
        !lines.front().body.startsWith("\xEF\xBB\xBF")) {
        lines.front().body.prepend("\xEF\xBB\xBF");
    }

    QByteArray out;
    for (const Line& line : lines) {
        out += line.body;
        out += line.ending;
    }
    // Replacing a link by a file would cut the link; the file it points to is rewritten instead.
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : filePath;
    return WholeFile::replace(target, out);
}

ProfileFileText ReadProfileFile(const QString& filePath) {
    const LoadedProfile loaded = checkedProfile(filePath);
    ProfileFileText result;
    result.status = loaded.status;
    if (loaded.status == ProfileFileText::Status::Read) {
        result.text = CodePage::decode(loaded.text.bytes, loaded.text.encoding);
    }
    return result;
}

std::optional<QString> ProfileFileProblem(const QString& filePath) {
    const QFileInfo info(filePath);
    if (!info.isFile() || info.size() > MaxProfileFileSize) {
        return problemOf(filePath, nullptr);
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("файл не читается: ") + file.errorString();
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return QStringLiteral("файл не читается: ") + file.errorString();
    }
    return problemOf(filePath, &bytes);
}
