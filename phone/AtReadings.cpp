/*
 * Reads the phone's textual answers into numbers, names and lists, and builds the argument text
 * for new-message notices, without state or access to the port. Most functions find the line that
 * belongs to a command, then take its comma fields or parenthesised groups apart. Input that
 * cannot be read gives an empty text or list, 0, -1, an enum value or nullopt rather than an
 * exception. The storage codes 1 to 5 link the memory functions: names become codes and codes
 * become names through one mapping.
 */
#include "phone/AtReadings.h"

#include "files/TextValue.h"

#include <algorithm>
#include <limits>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QString CrLf = QStringLiteral("\r\n");

// Line ends and the final result go; the comma becomes six spaces, so that a few characters
// taken next to one number never reach into the other.
QString flattened(const QString& answer) {
    // The widened comma matters to the fixed-width cuts of the callers: the last four characters
    // of "0,5" would take in the 0 as well, while after widening they hold just the 5.
    QString text = answer;
    text.remove(u'\n');
    text.remove(u'\r');
    text.remove(QStringLiteral("OK"));
    text.replace(u',', QStringLiteral("      "));
    return text;
}

// Clamping comes before narrowing, so a huge number cannot wrap round. The text keeps the number
// as read: 99 against a limit of 31 gives level 31 and value "99", so a caller can still tell the
// two apart.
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
    // The value comes back in upper case, as the whole answer is converted first. For "+CPAS:" the
    // echo AT+CPAS is passed over, since it has no colon.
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
        // "AT" and "OK" count anywhere in a line, so a name containing either in capitals is
        // dropped too. Empty lines pass the test and add a space each between names.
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
    // Trimmed first so that the three characters begin at the number, then again to drop the
    // filling. "+CSQ: 17,99" leaves "17      99", whose first three characters give 17.
    text = TextValue::trimSpaces(TextValue::trimSpaces(text).left(3));
    return clamped(TextValue::leadingInteger(text), 31);
}

Level batteryLevel(const QString& answer) {
    // Four characters hold the largest reading, 100, with a space before it. "+CBC: 0,85" ends in
    // two spaces and 85 after widening, which gives 85.
    const QString text = TextValue::trimSpaces(flattened(answer).right(4));
    return clamped(TextValue::leadingInteger(text), 100);
}

qint32 phoneState(const QString& answer) {
    const qint64 value = TextValue::leadingInteger(ValueAfter(answer, QStringLiteral("+CPAS:")));
    // The wide number is brought into range before the cast, so an oversized one ends at the limit
    // instead of changing its value.
    return static_cast<qint32>(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(),
                                                  std::numeric_limits<qint32>::max()));
}

QString storageName(qint32 storage) {
    // The quotes belong to the result, ready for use as a command argument. Code 5 has no case
    // here; memoryName adds it.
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

QString memoryName(qint32 storage) {
    if (storage == StatusReportStorage) {
        return QStringLiteral("SR");
    }
    return storageName(storage).remove(u'"');
}

qint32 storageOf(const QString& memory) {
    const QString name = memory.trimmed().remove(u'"').toUpper();
    // Searches through memoryName instead of keeping a second table, so both directions agree.
    // Quotes and case do not matter: "sm" with or without quotes gives 2. A new code must lie
    // within this range to be found.
    for (qint32 storage = 1; storage <= StatusReportStorage; ++storage) {
        if (!name.isEmpty() && memoryName(storage) == name) {
            return storage;
        }
    }
    return 0;
}

namespace {

// The text after the first line that starts with tag, trimmed; "" without one.
QString lineAfter(const QString& answer, const QString& tag) {
    // Splits at any run of CR and LF, so single line ends work as well as pairs. The tag must open
    // the line, which keeps an echo such as AT+CPMS? from matching.
    for (const QString& piece : answer.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        const QString trimmed = piece.trimmed();
        if (trimmed.startsWith(tag)) {
            return trimmed.mid(tag.size()).trimmed();
        }
    }
    return {};
}

} // namespace

QList<StorageFill> storageFill(const QString& answer) {
    QList<StorageFill> fills;
    const QStringList fields = lineAfter(answer, QStringLiteral("+CPMS:")).split(u',');
    // The first field decides the layout for the whole line: a quote means triples of name, used
    // and total, otherwise pairs. So 3,255,3,255,3,255 gives three entries without names. With no
    // +CPMS line there is a single empty field, too few for a pair, and the list stays empty.
    const bool named = !fields.isEmpty() && fields[0].trimmed().startsWith(u'"');
    const int step = named ? 3 : 2;
    for (qsizetype at = 0; at + step <= fields.size(); at += step) {
        StorageFill fill;
        qsizetype i = at;
        if (named) {
            fill.memory = fields[i++].trimmed().remove(u'"').toUpper();
        }
        bool usedOk = false;
        bool totalOk = false;
        fill.used = fields[i].trimmed().toInt(&usedOk);
        fill.total = fields[i + 1].trimmed().toInt(&totalOk);
        // Stops instead of skipping, so that the entries already read keep their places: the
        // position tells which of the three memories is meant.
        if (!usedOk || !totalOk || fill.used < 0 || fill.total < 0) {
            break;
        }
        fills.append(fill);
    }
    return fills;
}

QList<QStringList> storageOptions(const QString& answer) {
    QList<QStringList> options;
    const QString line = lineAfter(answer, QStringLiteral("+CPMS:"));
    // An empty group "()" matches as well and adds an empty list, which keeps later parameters at
    // their positions. ("ME","SM"),("SM") gives two lists, the first with two names.
    const QRegularExpression group(QStringLiteral("\\(([^)]*)\\)"));
    for (auto it = group.globalMatch(line); it.hasNext();) {
        QStringList memories;
        for (const QString& item : it.next().captured(1).split(u',', Qt::SkipEmptyParts)) {
            memories.append(item.trimmed().remove(u'"').toUpper());
        }
        options.append(memories);
    }
    return options;
}

QStringList memoriesToRead(const QStringList& offered) {
    // The result has a fixed order whatever the phone's own: SM, ME, MT, SR offered gives ME, SM,
    // SR. Names are compared exactly, so they must come in capitals and without quotes, as
    // storageOptions delivers them.
    QStringList memories;
    for (const char* name : {"ME", "SM"}) {
        if (offered.contains(QLatin1String(name))) {
            memories.append(QLatin1String(name));
        }
    }
    // MT is ME and SM as one memory: read on its own it would list their messages twice.
    if (memories.isEmpty() && offered.contains(QStringLiteral("MT"))) {
        memories.append(QStringLiteral("MT"));
    }
    if (offered.contains(QStringLiteral("SR"))) {
        memories.append(QStringLiteral("SR"));
    }
    return memories;
}

PinState pinState(const QString& answer) {
    const QString state = lineAfter(answer, QStringLiteral("+CPIN:")).toUpper();
    // No +CPIN line at all, for instance after an error, is kept apart from a state that was read
    // but is not handled, which gives Other.
    if (state.isEmpty()) {
        return PinState::Unknown;
    }
    // The whole text is compared, not its beginning, so "SIM PIN2" ends as Other and is not taken
    // for a request for the SIM PIN.
    if (state == u"READY") {
        return PinState::Ready;
    }
    if (state == u"SIM PIN") {
        return PinState::SimPin;
    }
    if (state == u"SIM PUK") {
        return PinState::SimPuk;
    }
    return PinState::Other;
}

int errorCode(const QString& finalLine) {
    const QString line = finalLine.trimmed();
    for (const char* prefix : {"+CMS ERROR:", "+CME ERROR:"}) {
        if (line.startsWith(QLatin1String(prefix))) {
            bool ok = false;
            const int code = line.mid(qstrlen(prefix)).trimmed().toInt(&ok);
            // An error given in words instead of a number also yields -1, the same as a line that
            // is no such error.
            return ok ? code : -1;
        }
    }
    return -1;
}

QString imei(const QString& answer) {
    // The pattern covers the whole trimmed line, with or without the prefix and quotes. A run of
    // 18 digits is therefore passed over, not cut down to 17.
    static const QRegularExpression digits(QStringLiteral("^(?:\\+CGSN:\\s*)?\"?(\\d{14,17})\"?$"));
    for (const QString& piece : answer.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        const auto match = digits.match(piece.trimmed());
        if (match.hasMatch()) {
            return match.captured(1);
        }
    }
    return {};
}

bool isRestartNotice(const QString& line) {
    const QString trimmed = line.trimmed();
    // The answer to AT+CPIN? starts the same way, so this test suits unsolicited lines, not the
    // answers to that query.
    return trimmed == u"RDY" || trimmed == u"SMS Ready" || trimmed.startsWith(u"+CFUN:") ||
           trimmed.startsWith(u"^BOOT:") || trimmed.startsWith(u"+CPIN:");
}

bool isTextModeAnswer(const QString& answer) {
    // The number with its comma is optional because +CMGL gives an index before the status and
    // +CMGR does not. In PDU mode the status is a bare digit, so "+CMGL: 1,0,,23" does not match.
    static const QRegularExpression header(QStringLiteral("\\+CMG[LR]:\\s*(\\d+,)?\"[A-Z ]+\""));
    return header.match(answer).hasMatch();
}

MessageReference messageReference(const QString& reference) {
    MessageReference parsed;
    // "13" means storage 1 and index "3"; "27" means storage 2 and index "7". An empty reference
    // falls to storage 2 with index "0".
    parsed.storage = reference.startsWith(u'1') ? 1 : 2;
    parsed.index = QString::number(TextValue::leadingInteger(reference.mid(1)));
    return parsed;
}

namespace {

constexpr int ModeKeptWhileBusy = 2;
constexpr int ModeDroppedWhileBusy = 1;
constexpr int ModeAlwaysSent = 3;
constexpr int StoredMessageNotice = 1; // mt: +CMTI with memory and index

// The values of one parenthesised group: "0-3" or "0,2" or "0,1-2".
QList<int> groupValues(const QString& group) {
    QList<int> values;
    for (const QString& item : group.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = item.trimmed().split(u'-');
        bool lowOk = false;
        bool highOk = false;
        const int low = range.value(0).trimmed().toInt(&lowOk);
        // A single number is a range of itself, so "0,1-2" gives 0, 1, 2. A reversed range such as
        // "3-1" adds nothing.
        const int high = range.size() == 2 ? range[1].trimmed().toInt(&highOk) : low;
        // The limit on the span keeps a garbled range from filling memory. Splitting at the dash
        // leaves no negative numbers, so the subtraction cannot overflow. An item that fails is
        // skipped and the others still count.
        if (!lowOk || (range.size() == 2 && !highOk) || range.size() > 2 || high - low > 255) {
            continue;
        }
        for (int v = low; v <= high; ++v) {
            values.append(v);
        }
    }
    return values;
}

} // namespace

QString newMessageIndicationSetting(const QString& answer) {
    QString line;
    for (const QString& piece : answer.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        if (piece.trimmed().startsWith(QStringLiteral("+CNMI:"))) {
            line = piece.trimmed().mid(6);
            break;
        }
    }
    QList<QList<int>> groups;
    const QRegularExpression group(QStringLiteral("\\(([^)]*)\\)"));
    for (auto it = group.globalMatch(line); it.hasNext();) {
        groups.append(groupValues(it.next().captured(1)));
    }
    // The first group lists the modes, the second the notice types. The size is tested first
    // because the second group is read right after it.
    if (groups.size() < 2 || !groups[1].contains(StoredMessageNotice)) {
        return {};
    }
    int mode = -1;
    // Tried in order of preference, not of number: a phone offering 0-3 gets mode 2.
    for (const int wanted : {ModeKeptWhileBusy, ModeDroppedWhileBusy, ModeAlwaysSent}) {
        if (groups[0].contains(wanted)) {
            mode = wanted;
            break;
        }
    }
    if (mode < 0) {
        return {};
    }
    // The arguments go by position, so the zeros stop at the first group that does not offer 0.
    // (0-2),(0-3),(0,2),(0-2),(0,1) gives "2,1,0,0,0"; with (1,2) as the fourth group it would be
    // "2,1,0".
    QString setting = QString::number(mode) + u',' + QString::number(StoredMessageNotice);
    // Broadcasts, reports and the buffer setting: off, as far as the phone lists them.
    for (qsizetype i = 2; i < groups.size() && groups[i].contains(0); ++i) {
        setting += QStringLiteral(",0");
    }
    return setting;
}

std::optional<NewMessage> newMessageIndication(const QString& line) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QStringLiteral("+CMTI:"))) {
        return std::nullopt;
    }
    const QStringList fields = trimmed.mid(6).split(u',');
    // Fields after the second are ignored; fewer than two cannot name both a memory and an index.
    if (fields.size() < 2) {
        return std::nullopt;
    }
    NewMessage message;
    message.memory = fields[0].trimmed().remove(u'"').toUpper();
    bool ok = false;
    message.index = fields[1].trimmed().toInt(&ok);
    if (!ok || message.memory.isEmpty() || message.index < 0) {
        return std::nullopt;
    }
    // An unknown memory does not reject the notice: it is returned with storage 0 and the name as
    // sent, so the caller must check the code before using it.
    message.storage = storageOf(message.memory);
    return message;
}

} // namespace AtReadings
