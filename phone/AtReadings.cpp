#include "AtReadings.h"

#include "TextValue.h"

#include <algorithm>
#include <limits>
#include <QStringList>

namespace {

const QString CrLf = QStringLiteral("\r\n");

// Line ends and the final result go; the comma becomes six spaces, so that a few characters
// taken next to one number never reach into the other.
QString flattened(const QString& answer) {
    QString text = answer;
    text.remove(u'\n');
    text.remove(u'\r');
    text.remove(QStringLiteral("OK"));
    text.replace(u',', QStringLiteral("      "));
    return text;
}

AtReadings::Level clamped(qint64 value, qint16 high) {
    AtReadings::Level level;
    level.value = QString::number(value);
    level.level = static_cast<qint16>(std::clamp<qint64>(value, 0, high));
    return level;
}

} // namespace

namespace AtReadings {

QString ValueAfter(const QString& answer, const QString& prefix) {
    const QString upperPrefix = prefix.toUpper();
    for (const QString& piece : answer.toUpper().split(CrLf)) {
        if (piece.contains(prefix)) {
            return TextValue::trimSpaces(QString(piece).remove(upperPrefix));
        }
    }
    return {};
}

QString modelName(const QString& answers) {
    QString result;
    for (const QString& piece : answers.split(CrLf)) {
        if (!piece.contains(QStringLiteral("AT")) && !piece.contains(QStringLiteral("OK"))) {
            result += u' ' + piece;
        }
    }
    return TextValue::trimSpaces(result);
}

Level antennaLevel(const QString& answer) {
    QString text = flattened(answer);
    const qsizetype colon = text.indexOf(u':');
    if (colon >= 0) {
        text = text.mid(colon + 1);
    }
    text = TextValue::trimSpaces(TextValue::trimSpaces(text).left(3));
    return clamped(TextValue::leadingInteger(text), 31);
}

Level batteryLevel(const QString& answer) {
    const QString text = TextValue::trimSpaces(flattened(answer).right(4));
    return clamped(TextValue::leadingInteger(text), 100);
}

qint32 phoneState(const QString& answer) {
    const qint64 value = TextValue::leadingInteger(ValueAfter(answer, QStringLiteral("+CPAS:")));
    return static_cast<qint32>(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(),
                                                  std::numeric_limits<qint32>::max()));
}

QString storageName(qint32 storage) {
    switch (storage) {
    case 1:
        return QStringLiteral("\"ME\"");
    case 2:
        return QStringLiteral("\"SM\"");
    case 3:
        return QStringLiteral("\"MT\"");
    case 4:
        return QStringLiteral("\"TL\"");
    default:
        return {};
    }
}

MessageReference messageReference(const QString& reference) {
    MessageReference parsed;
    parsed.storage = reference.startsWith(u'1') ? 1 : 2;
    parsed.index = QString::number(TextValue::leadingInteger(reference.mid(1)));
    return parsed;
}

} // namespace AtReadings
