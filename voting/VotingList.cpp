/*
 * Handles the list of votings as one string in memory: readFile, fileEncoding and replaceFile
 * touch the disk, the rest work on what they are handed. names, withoutVoting and votingSection
 * share one test for a header, a "[" anywhere in the line, and compare names with the brackets
 * removed, so a name that one lists the others find. sectionText writes its input unchecked, so
 * names and answers have to pass whyNotStorable beforehand.
 */
#include "voting/VotingList.h"

#include "files/CodePage.h"
#include "files/WholeFile.h"

#include <QFile>
#include <QFileInfo>

namespace VotingList {

ProfileFileText readFile(const QString& path) {
    return ReadProfileFile(path);
}

// A status added without a case here would leave the reason blank in the sentence.
QString whyNotRead(const ProfileFileText& read) {
    using Status = ProfileFileText::Status;
    QString why;
    switch (read.status) {
    case Status::Read:
    case Status::Missing:
        return {};
    case Status::NotAFile:
        why = QStringLiteral("это не файл");
        break;
    case Status::TooLarge:
        why = QStringLiteral("файл больше 16 МБ");
        break;
    case Status::NotText:
        why = QStringLiteral("это не текстовый файл");
        break;
    case Status::Unreadable:
        why = QStringLiteral("файл не удалось прочитать");
        break;
    }
    return QStringLiteral("Список голосований %1 не прочитан: %2. Файл оставлен как есть.")
        .arg(FileName, why);
}

namespace {

const QString CrLf = QStringLiteral("\r\n");

QString withoutBrackets(QString line) {
    return line.remove(u'[').remove(u']');
}

} // namespace

QStringList lines(const QString& fileText) {
    QStringList result = fileText.split(u'\n');
    for (QString& line : result) {
        // The split leaves the CR of a CR LF break on the line, where it would become part of a
        // voting's name.
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
    }
    return result;
}

QStringList names(const QString& fileText) {
    QStringList result;
    for (const QString& line : lines(fileText)) {
        if (line.contains(u'[')) {
            result << withoutBrackets(line);
        }
    }
    return result;
}

QString answerList(const PointInput& point) {
    // Empty pieces are kept, so "YES" with no alternatives gives "YES,", while " YES " with "Y ,
    // OK" gives "YES,Y,OK".
    QStringList pieces = (point.main + u',' + point.alternatives).split(u',');
    for (QString& piece : pieces) {
        piece = piece.trimmed();
    }
    return pieces.join(u',');
}

QString sectionText(const QString& name, const PointInputs& points) {
    QString text = u'[' + name + u']' + CrLf;
    for (int i = 0; i < PointCount; ++i) {
        if (points[i]) {
            // The key is the point's position, not a running count: with points 0 and 2 ticked the
            // keys are 0 and 2.
            text += QString::number(i) + u'=' + answerList(*points[i]) + CrLf;
        }
    }
    return text;
}

CodePage::FileEncoding fileEncoding(const QString& path) {
    QFile file(path);
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
        return CodePage::detectEncoding(file.readAll());
    }
    return CodePage::FileEncoding::Ansi;
}

QString whyNotStorable(const QString& text, CodePage::FileEncoding encoding) {
    if (text.contains(u'[') || text.contains(u']')) {
        return QStringLiteral("символы «[» и «]» в файле List.ini отмечают начало голосования");
    }
    if (text.contains(u'\r') || text.contains(u'\n')) {
        return QStringLiteral(
            "в файле List.ini голосование и каждый его пункт занимают одну строку");
    }
    if (encoding == CodePage::FileEncoding::Ansi) {
        // Whole code points, so that a surrogate pair is named in the message as one character.
        for (const char32_t cp : text.toUcs4()) {
            // A "?" from ansiCode marks a character without a code, so a real question mark is let
            // through first. Past 0xFFFF a code point does not fit in one QChar.
            if (cp > 0xFFFF || (cp != U'?' && CodePage::ansiCode(QChar(cp)) == '?')) {
                return QStringLiteral("в кодировке файла List.ini (Windows-1251) нет символа «%1»")
                    .arg(QString::fromUcs4(&cp, 1));
            }
        }
    }
    return {};
}

QString withoutVoting(const QString& fileText, const QString& name) {
    QStringList all = lines(fileText);
    qsizetype i = 0;
    while (i < all.size()) {
        if (all[i].contains(u'[') && withoutBrackets(all[i]) == name) {
            // The scan goes on at the next header, so an adjacent section of the same name
            // goes too.
            do {
                // Lines are emptied, not removed, so the indexes hold; the header goes before the
                // test, which would otherwise stop on its own bracket.
                all[i].clear();
                ++i;
            } while (i < all.size() && !all[i].contains(u'['));
        } else {
            ++i;
        }
    }
    QString text = all.join(CrLf);
    const QString twoBreaks = CrLf + CrLf;
    // Each pass halves a run of breaks, rounding up: 32 shrink to 1, but 33 go 17, 9, 5, 3, 2 and
    // leave an empty line.
    for (int pass = 0; pass < 5; ++pass) {
        text.replace(twoBreaks, CrLf);
    }
    text.replace(QStringLiteral("["), CrLf + u'[');
    return text;
}

QString votingSection(const QString& fileText, const QString& name) {
    const QStringList all = lines(fileText);
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].contains(u'[') && withoutBrackets(all[i]) == name) {
            QString section = all[i] + CrLf;
            for (++i; i < all.size() && !all[i].contains(u'['); ++i) {
                if (!all[i].isEmpty()) {
                    section += all[i] + CrLf;
                }
            }
            return section;
        }
    }
    return QString();
}

std::optional<QString> replaceFile(const QString& path, const QString& text) {
    // The encoding is taken from the old file, so it has to be read before the replacement.
    return WholeFile::replace(path, CodePage::encode(text + CrLf, fileEncoding(path)));
}

} // namespace VotingList
