/*
 * Replaces Russian letters one at a time through two parallel lists, built on the first call and
 * shared by later ones.
 */
#include "sms/Transliterate.h"

#include <QStringList>

namespace {

struct Table {
    QStringList from;
    QStringList to;
};

const Table& table() {
    static const Table t = [] {
        const QString source =
            QStringLiteral("А Б В Г Д Е Ё Ж З И Й К Л М Н О П Р С Т У Ф Х Ц Ч Ь Ы Ъ Ш Щ Э Ю Я №");
        const QString target = QStringLiteral(
            "A B V G D E E J Z I Y K L M N O P R S T U F H TS CH ' Y ' SH SCH E YU YA #");
        Table made;
        // Entries pair by position, so source and target must keep the same number of words; the
        // lower-case half follows the upper-case one in both lists.
        made.from = source.split(u' ') + source.toLower().split(u' ');
        made.to = target.split(u' ') + target.toLower().split(u' ');
        return made;
    }();
    return t;
}

} // namespace

QString Transliterate(const QString& text) {
    const Table& t = table();
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const qsizetype i = t.from.indexOf(QString(c));
        out.append(i < 0 ? QString(c) : t.to[i]);
    }
    return out;
}
