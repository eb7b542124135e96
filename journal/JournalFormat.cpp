/*
 * Turns journal records into lines of text and back. formatRecord() lists the fields of a record,
 * escapes the free text and joins them with TABs; parseLine() splits a line into views of the
 * caller's bytes and hands them to the reader its tag selects, or to the version 1 reader when no
 * tag fits. The readers of tagged lines demand an end mark and a valid time, and give nothing
 * otherwise. The field enums hold the positions for reading, so formatRecord() must keep the same
 * order. The one state kept between calls is the cache in sharedField(), separate for each thread.
 */
#include "journal/JournalFormat.h"

#include "files/LineText.h"
#include "journal/MessageIdentity.h"
#include "sms/PduDecoder.h"

#include <array>

namespace JournalFormat {
namespace {

const QByteArray HeaderTag = QByteArrayLiteral("#quorvel-journal");
constexpr char MessageTag = 'M';
constexpr char ResetTag = 'R';
constexpr char StartTag = 'S';
constexpr char EndTag = 'E';
constexpr char OutgoingTag = 'O';
constexpr char OutgoingStateTag = 'U';

// The tag of a mark's line, 0 for a message.
char markTag(JournalRecord::Type type) {
    switch (type) {
    case JournalRecord::Type::Reset:
        return ResetTag;
    case JournalRecord::Type::Start:
        return StartTag;
    case JournalRecord::Type::End:
        return EndTag;
    case JournalRecord::Type::Message:
    case JournalRecord::Type::Outgoing:
    case JournalRecord::Type::OutgoingState:
        break;
    }
    return 0;
}

// The reverse of markTag(). parseLine() and isVersion2Line() both recognise marks through it, so a
// new mark needs its tag in both functions.
std::optional<JournalRecord::Type> markType(char tag) {
    switch (tag) {
    case ResetTag:
        return JournalRecord::Type::Reset;
    case StartTag:
        return JournalRecord::Type::Start;
    case EndTag:
        return JournalRecord::Type::End;
    default:
        return std::nullopt;
    }
}
const QByteArray EndMark = QByteArrayLiteral(".");
const QByteArray RepeatMark = QByteArrayLiteral("repeat");
const QByteArray NewMark = QByteArrayLiteral("new");

// Fields of a message record, after its tag.
enum MessageField {
    // Counting starts at 1 because position 0 holds the tag. The end mark then stands at 14, and a
    // message line has 15 fields.
    TakenAt = 1,
    Voting,
    Source,
    Origin,
    MsgId,
    Identity,
    Sender,
    CentreTime,
    Content,
    Repeat,
    Part,
    Text,
    Pdu,
    MessageFields // the end mark's position
};
enum MarkField { MarkAt = 1, MarkVoting, MarkFields };
// Fields of an outgoing record and of its state records, after their tags.
enum OutgoingField {
    OutAt = 1,
    OutId,
    OutVoting,
    OutVia,
    OutTo,
    OutAnswers,
    OutKind,
    OutText,
    OutgoingFields
};
enum OutgoingStateField { StateAt = 1, StateId, StateName, StateDetail, OutgoingStateFields };

// Fields of a version 1 line.
enum OldField {
    // These lines have no tag, so the time is field 0 and OldFields is the plain count, 7.
    OldTakenAt,
    OldVoting,
    OldMsgId,
    OldSender,
    OldTimeStamp,
    OldText,
    OldPdu,
    OldFields
};

// More than the 15 fields of the longest record. The readers look for the end mark in the last
// field found, not at a fixed position, so a line with further fields before the mark is still
// read.
constexpr qsizetype MostFields = 32;
using Fields = std::array<QByteArrayView, MostFields>;

// Splits at TAB; the count, or -1 when there are more fields than any record has.
qsizetype split(QByteArrayView line, Fields& fields) {
    qsizetype n = 0;
    qsizetype start = 0;
    while (true) {
        const qsizetype tab = line.indexOf('\t', start);
        // Tested before a field is stored: a line of exactly 32 fields is returned whole, and a
        // 33rd gives -1 instead of a write past the array.
        if (n == MostFields) {
            return -1;
        }
        if (tab < 0) {
            // The fields are views into the line, not copies, so its bytes must stay in place
            // until the reader is done.
            fields[n++] = line.sliced(start);
            return n;
        }
        fields[n++] = line.sliced(start, tab - start);
        start = tab + 1;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of n hex digits at pos; -1 when they are not all there.
int hexAt(QByteArrayView field, qsizetype pos, int n) {
    // An escape cut off by the end of the field is refused here, before its digits are read.
    if (pos + n > field.size()) {
        return -1;
    }
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const int digit = hexValue(field[pos + i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Does not check the length: the caller makes sure that n characters are there. ok is only ever
// set to false, so one flag can gather the outcome of several calls.
int digits(QByteArrayView text, qsizetype pos, int n, bool& ok) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Four numbers with slashes, such as 8/23/1/3: an 8-bit reference 23, part 1 of 3. A message that
// is no part leaves the field empty, which readPart() turns back into a default MessagePart.
QString partText(const MessagePart& part) {
    if (!part.isPart()) {
        return {};
    }
    return QStringLiteral("%1/%2/%3/%4")
        .arg(part.referenceBits)
        .arg(part.reference)
        .arg(part.part)
        .arg(part.count);
}

// A malformed field gives a default MessagePart and does not reject the record: the message is
// kept, without its place in a long one.
MessagePart readPart(QByteArrayView field) {
    if (field.isEmpty()) {
        return {};
    }
    const QList<QByteArray> pieces = field.toByteArray().split('/');
    if (pieces.size() != 4) {
        return {};
    }
    bool ok[4] = {};
    MessagePart part{pieces[0].toInt(&ok[0]), pieces[1].toInt(&ok[1]), pieces[2].toInt(&ok[2]),
                     pieces[3].toInt(&ok[3])};
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) ||
        (part.referenceBits != 8 && part.referenceBits != 16)) {
        return {};
    }
    return part;
}

// The names as the journal writes them, for reading without building a string per line.
struct SourceName {
    TakenMessage::Source source;
    QByteArrayView name;
};
constexpr SourceName SourceNames[] = {{TakenMessage::Source::Phone, "phone"},
                                      {TakenMessage::Source::Gateway, "gateway"},
                                      {TakenMessage::Source::Simulated, "simulated"}};
struct ContentName {
    TakenMessage::Content content;
    QByteArrayView name;
};
constexpr ContentName ContentNames[] = {{TakenMessage::Content::Text, "text"},
                                        {TakenMessage::Content::DeliveryReport, "report"},
                                        {TakenMessage::Content::Empty, "empty"},
                                        {TakenMessage::Content::Undecodable, "undecodable"},
                                        {TakenMessage::Content::Incomplete, "incomplete"},
                                        {TakenMessage::Content::Rejected, "rejected"}};

// An unknown name gives nothing, and readMessage() then rejects the whole line; the same holds for
// readContent().
std::optional<TakenMessage::Source> readSource(QByteArrayView field) {
    for (const SourceName& s : SourceNames) {
        if (field == s.name) {
            return s.source;
        }
    }
    return std::nullopt;
}

std::optional<TakenMessage::Content> readContent(QByteArrayView field) {
    for (const ContentName& c : ContentNames) {
        if (field == c.name) {
            return c.content;
        }
    }
    return std::nullopt;
}

// A field that repeats from line to line (the voting's name, the origin): the lines of the
// last few values read on this thread share one string of each, so that a journal of millions
// of records does not hold millions of copies of a few names.
QString sharedField(QByteArrayView field, int kind) {
    constexpr int Kinds = 2;
    constexpr int Kept = 4;
    struct Value {
        QByteArray bytes;
        QString text;
    };
    // Empty fields stay out of the cache, because empty bytes mark an entry not yet used.
    if (field.isEmpty()) {
        return unescaped(field);
    }
    // One cache for each thread, so journals can be read on several threads without a lock.
    thread_local std::array<std::array<Value, Kept>, Kinds> kept;
    thread_local std::array<int, Kinds> next{};
    for (const Value& value : kept[kind]) {
        if (!value.bytes.isEmpty() && QByteArrayView(value.bytes) == field) {
            return value.text;
        }
    }
    // Entries are replaced in turn: with four kept, a fifth different value overwrites the oldest
    // one, even if that was used a moment ago.
    Value& value = kept[kind][next[kind]];
    next[kind] = (next[kind] + 1) % Kept;
    // The bytes are copied because the field is a view into a line that may be gone by the next
    // call.
    value.bytes = field.toByteArray();
    value.text = unescaped(field);
    return value.text;
}

// These values index the outer array in sharedField(); another one needs Kinds raised there too.
enum SharedKind { VotingField, OriginField };

std::optional<JournalRecord> readMessage(const Fields& f, qsizetype n, bool withPdu) {
    // Both tests are needed: the mark shows that the line was written to its end, and the count
    // rejects a line cut right after an earlier field that holds just a dot.
    if (n < MessageFields + 1 || f[n - 1] != EndMark) {
        return std::nullopt;
    }
    JournalRecord record;
    TakenMessage& m = record.message;
    m.takenAt = readTime(f[TakenAt]);
    const auto source = readSource(f[Source]);
    const auto content = readContent(f[Content]);
    // The time taken, the source and the content kind are required. The centre's time further down
    // is not: when it can't be read it stays invalid and the record is kept.
    if (!m.takenAt.isValid() || !source || !content) {
        return std::nullopt;
    }
    m.source = *source;
    m.content = *content;
    m.votingName = sharedField(f[Voting], VotingField);
    m.origin = sharedField(f[Origin], OriginField);
    m.msgId = unescaped(f[MsgId]);
    m.identity = unescaped(f[Identity]);
    m.sender = unescaped(f[Sender]);
    m.serviceCentreTime = readTime(f[CentreTime]);
    // Any word other than the repeat mark counts as new.
    m.repeat = f[Repeat] == RepeatMark;
    m.longPart = readPart(f[Part]);
    m.text = unescaped(f[Text]);
    if (withPdu) {
        m.pdu = unescaped(f[Pdu]);
    }
    return record;
}

std::optional<JournalRecord> readMark(JournalRecord::Type type, const Fields& f, qsizetype n) {
    if (n < MarkFields + 1 || f[n - 1] != EndMark) {
        return std::nullopt;
    }
    const QDateTime at = readTime(f[MarkAt]);
    if (!at.isValid()) {
        return std::nullopt;
    }
    return JournalRecord::mark(type, unescaped(f[MarkVoting]), at);
}

std::optional<JournalRecord> readOutgoing(const Fields& f, qsizetype n) {
    if (n < OutgoingFields + 1 || f[n - 1] != EndMark) {
        return std::nullopt;
    }
    OutgoingRecord o;
    o.at = readTime(f[OutAt]);
    o.id = unescaped(f[OutId]);
    // The id is required because state records name their message by nothing else.
    if (!o.at.isValid() || o.id.isEmpty()) {
        return std::nullopt;
    }
    o.votingName = unescaped(f[OutVoting]);
    o.via = unescaped(f[OutVia]);
    o.to = unescaped(f[OutTo]);
    o.answers = unescaped(f[OutAnswers]);
    o.kind = unescaped(f[OutKind]);
    o.text = unescaped(f[OutText]);
    return JournalRecord::outgoingMessage(o);
}

std::optional<JournalRecord> readOutgoingState(const Fields& f, qsizetype n) {
    if (n < OutgoingStateFields + 1 || f[n - 1] != EndMark) {
        return std::nullopt;
    }
    const QDateTime at = readTime(f[StateAt]);
    const QString id = unescaped(f[StateId]);
    const auto state = OutgoingRecord::stateFromName(QString::fromLatin1(f[StateName]));
    // A state line has to name a known state other than Queued; with Queued it is treated as
    // damaged.
    if (!at.isValid() || id.isEmpty() || !state || *state == OutgoingRecord::State::Queued) {
        return std::nullopt;
    }
    return JournalRecord::outgoingState(id, *state, unescaped(f[StateDetail]), at);
}

// A line of the first journal: taken at, voting, MsgID, sender, time stamp, text, PDU. What it
// does not hold (the identity, the kind, the long-message part) comes from its PDU; a line whose
// text disagrees with its PDU was cut by a crash.
std::optional<JournalRecord> readOldLine(const Fields& f, qsizetype n) {
    // There is no end mark to check in this version. A line cut before its seventh field fails
    // here; one cut inside that field, the PDU, is left to the text comparison below.
    if (n < OldFields) {
        return std::nullopt;
    }
    JournalRecord record;
    TakenMessage& m = record.message;
    m.takenAt = readTime(f[OldTakenAt]);
    if (!m.takenAt.isValid()) {
        return std::nullopt;
    }
    m.votingName = unescaped(f[OldVoting]);
    m.msgId = unescaped(f[OldMsgId]);
    m.sender = unescaped(f[OldSender]);
    m.text = unescaped(f[OldText]);
    m.pdu = unescaped(f[OldPdu]);
    m.source = TakenMessage::Source::Phone;
    m.origin = QStringLiteral("1");
    m.identity = MessageIdentity::ofPdu(m.pdu);
    const DecodedSms decoded = PduDecoder::decode(m.pdu);
    m.serviceCentreTime = decoded.serviceCentreTime;
    // Without text there is nothing to compare with the PDU, so the decoder's error alone decides:
    // NoTextError means an empty message, any other outcome an undecodable one.
    if (m.text.isEmpty()) {
        m.content = decoded.error == PduDecoder::NoTextError ? TakenMessage::Content::Empty
                                                             : TakenMessage::Content::Undecodable;
        return record;
    }
    // Returns before the comparison, so the text of a delivery report is taken as the line has it.
    if (decoded.kind == DecodedSms::Kind::StatusReport) {
        m.content = TakenMessage::Content::DeliveryReport;
        return record;
    }
    if (decoded.text != m.text) {
        return std::nullopt;
    }
    m.content = TakenMessage::Content::Text;
    m.longPart = decoded.longPart;
    // The sender in the line goes first; the one in the PDU only fills a gap.
    if (m.sender.isEmpty()) {
        m.sender = decoded.sender;
    }
    return record;
}

} // namespace

QByteArray headerLine() {
    return HeaderTag + '\t' + QByteArray::number(MessagesOnlyVersion) + '\n';
}

QByteArray currentVersionLine() {
    return HeaderTag + '\t' + QByteArray::number(Version) + '\n';
}

// Tests the beginning only, so a header cut after its tag still counts as one; headerVersion() is
// the stricter test.
bool isHeaderLine(QByteArrayView line) {
    return line.startsWith(HeaderTag);
}

// Takes the line with or without its line end. "#quorvel-journal", TAB, 3 gives 3; a missing TAB,
// a missing or unreadable number, or one below 1 gives 0.
int headerVersion(QByteArrayView line) {
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (!isHeaderLine(line) || line.size() <= HeaderTag.size() + 1 ||
        line[HeaderTag.size()] != '\t') {
        return 0;
    }
    bool ok = false;
    const int version = line.sliced(HeaderTag.size() + 1).toByteArray().toInt(&ok);
    return ok && version > 0 ? version : 0;
}

// The TAB after the letter is required, so a line cut down to its tag alone does not count.
bool isOutgoingLine(QByteArrayView line) {
    return line.size() > 1 && (line[0] == OutgoingTag || line[0] == OutgoingStateTag) &&
           line[1] == '\t';
}

bool isVersion2Line(QByteArrayView line) {
    return isHeaderLine(line) || isOutgoingLine(line) ||
           (line.size() > 1 && (line[0] == MessageTag || markType(line[0])) && line[1] == '\t');
}

bool looksCut(QByteArrayView line) {
    if (isVersion2Line(line)) {
        return true;
    }
    const qsizetype tab = line.indexOf('\t');
    // Version 1 lines are known only by the time in their first field, so that field must be whole
    // and followed by a TAB.
    return tab > 0 && readTime(line.first(tab)).isValid();
}

QString sourceName(TakenMessage::Source source) {
    for (const SourceName& s : SourceNames) {
        if (s.source == source) {
            return QString::fromLatin1(s.name);
        }
    }
    return {};
}

QString contentName(TakenMessage::Content content) {
    for (const ContentName& c : ContentNames) {
        if (c.content == content) {
            return QString::fromLatin1(c.name);
        }
    }
    return {};
}

QString escaped(QStringView text) {
    return LineText::escaped(text);
}

QString unescaped(QByteArrayView field) {
    qsizetype slash = field.indexOf('\\');
    // Most of the work is avoided for a field without a backslash, which is converted in one go.
    if (slash < 0) {
        return QString::fromUtf8(field);
    }
    QString out;
    out.reserve(field.size());
    qsizetype start = 0;
    while (slash >= 0) {
        // Cutting the UTF-8 at a backslash never splits a character: that byte does not occur
        // inside a multi-byte sequence.
        out += QString::fromUtf8(field.sliced(start, slash - start));
        qsizetype next = slash + 2;
        // A backslash at the very end has no letter after it; the zero put in its place matches no
        // case, so the backslash is kept.
        const char kind = slash + 1 < field.size() ? field[slash + 1] : '\0';
        int code = -1;
        switch (kind) {
        case '\\':
            code = '\\';
            break;
        case 't':
            code = '\t';
            break;
        case 'r':
            code = '\r';
            break;
        case 'n':
            code = '\n';
            break;
        case 'x':
            // The next position lies past the backslash, the x and two digits. In a\x1fb the
            // backslash is at 1, the code is 31 and reading goes on at 5, with the b.
            code = hexAt(field, slash + 2, 2);
            next = slash + 4;
            break;
        case 'u':
            code = hexAt(field, slash + 2, 4);
            next = slash + 6;
            break;
        default:
            break;
        }
        if (code < 0) {
            // Not an escape this format writes: kept as it stands.
            out += u'\\';
            next = slash + 1;
        } else {
            // A code is one UTF-16 unit, which lets an unpaired surrogate come back just as it was
            // escaped.
            out += QChar(char16_t(code));
        }
        // Never past the end of the field: a longer step is kept only when all its characters were
        // found.
        start = next;
        slash = field.indexOf('\\', start);
    }
    out += QString::fromUtf8(field.sliced(start));
    return out;
}

QDateTime readTime(QByteArrayView t) {
    // yyyy-MM-ddTHH:mm:ss+HH:MM, read by hand: a million lines must open in well under a second.
    if (t.size() != 25 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || (t[19] != '+' && t[19] != '-') || t[22] != ':') {
        return {};
    }
    bool ok = true;
    const QDate date(digits(t, 0, 4, ok), digits(t, 5, 2, ok), digits(t, 8, 2, ok));
    const QTime time(digits(t, 11, 2, ok), digits(t, 14, 2, ok), digits(t, 17, 2, ok));
    // In seconds, the sign left for the end: 03:00 gives (3 * 60 + 0) * 60 = 10800.
    const int offset = (digits(t, 20, 2, ok) * 60 + digits(t, 23, 2, ok)) * 60;
    // The validity tests catch what is all digits but no real moment, such as 30 February or
    // 25:00:00.
    if (!ok || !date.isValid() || !time.isValid()) {
        return {};
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, t[19] == '-' ? -offset : offset);
}

QByteArray formatRecord(const JournalRecord& record) {
    const TakenMessage& m = record.message;
    QStringList fields;
    if (record.type == JournalRecord::Type::Outgoing) {
        const OutgoingRecord& o = record.outgoing;
        // In the order of OutgoingField, with the tag in front and the end mark last; the other
        // lists follow their enums in the same way.
        fields = {QString(QChar(OutgoingTag)),
                  LineText::isoWithOffset(o.at),
                  escaped(o.id),
                  escaped(o.votingName),
                  escaped(o.via),
                  escaped(o.to),
                  escaped(o.answers),
                  escaped(o.kind),
                  escaped(o.text),
                  QString::fromLatin1(EndMark)};
    } else if (record.type == JournalRecord::Type::OutgoingState) {
        const OutgoingRecord& o = record.outgoing;
        fields = {QString(QChar(OutgoingStateTag)),
                  LineText::isoWithOffset(o.at),
                  escaped(o.id),
                  OutgoingRecord::stateName(o.state),
                  escaped(o.detail),
                  QString::fromLatin1(EndMark)};
    } else if (record.isMark()) {
        // Marks keep their time and voting in the message part of the record, as
        // JournalRecord::mark() stores them.
        fields = {QString(QChar(markTag(record.type))), LineText::isoWithOffset(m.takenAt),
                  escaped(m.votingName), QString::fromLatin1(EndMark)};
    } else {
        fields = {QString(QChar(MessageTag)),
                  LineText::isoWithOffset(m.takenAt),
                  escaped(m.votingName),
                  sourceName(m.source),
                  escaped(m.origin),
                  escaped(m.msgId),
                  escaped(m.identity),
                  escaped(m.sender),
                  LineText::isoWithOffset(m.serviceCentreTime),
                  contentName(m.content),
                  QString::fromLatin1(m.repeat ? RepeatMark : NewMark),
                  partText(m.longPart),
                  escaped(m.text),
                  escaped(m.pdu),
                  QString::fromLatin1(EndMark)};
    }
    // Escaping has taken TABs and line ends out of the free text, so split() finds the same fields
    // again.
    return fields.join(u'\t').toUtf8() + '\n';
}

std::optional<JournalRecord> parseLine(QByteArrayView line, bool withPdu) {
    // Only a CR is removed here: the caller has already taken off the LF.
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty() || line[0] == '#') {
        return std::nullopt;
    }
    Fields fields;
    const qsizetype n = split(line, fields);
    if (n < 0) {
        return std::nullopt;
    }
    if (fields[0].size() == 1 && fields[0][0] == MessageTag) {
        return readMessage(fields, n, withPdu);
    }
    if (fields[0].size() == 1) {
        if (const auto mark = markType(fields[0][0])) {
            return readMark(*mark, fields, n);
        }
        if (fields[0][0] == OutgoingTag) {
            return readOutgoing(fields, n);
        }
        if (fields[0][0] == OutgoingStateTag) {
            return readOutgoingState(fields, n);
        }
    }
    // Whatever no tag claimed is tried as version 1. An unknown one-letter tag ends as nothing
    // there, since a single letter is no valid time.
    auto old = readOldLine(fields, n);
    // Cleared only now, because readOldLine() needs the PDU to work out the identity, the content
    // and the part.
    if (old && !withPdu) {
        old->message.pdu.clear();
    }
    return old;
}

} // namespace JournalFormat
