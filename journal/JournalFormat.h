#pragma once

#include "journal/OutgoingRecord.h"
#include "journal/TakenMessage.h"

#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>

// One record of the received-message journal: a message taken in, a mark of a voting (the
// start of a new run, its counts begin again from there; «Начать» or «Закончить»), or a
// message the program sends and the states of its sending. Counting reads only the messages
// and the marks.
struct JournalRecord {
    enum class Type { Message, Reset, Start, End, Outgoing, OutgoingState };
    Type type = Type::Message;
    // For a mark only takenAt (when) and votingName are used.
    TakenMessage message;
    // For an outgoing message and its states.
    OutgoingRecord outgoing = {};

    bool isMessage() const { return type == Type::Message; }
    bool isMark() const { return type == Type::Reset || type == Type::Start || type == Type::End; }
    bool isOutgoing() const { return type == Type::Outgoing || type == Type::OutgoingState; }

    static JournalRecord mark(Type type, const QString& votingName, const QDateTime& at) {
        JournalRecord record;
        record.type = type;
        record.message.votingName = votingName;
        record.message.takenAt = at;
        return record;
    }
    static JournalRecord reset(const QString& votingName, const QDateTime& at) {
        return mark(Type::Reset, votingName, at);
    }
    static JournalRecord outgoingMessage(const OutgoingRecord& outgoing) {
        JournalRecord record;
        record.type = Type::Outgoing;
        record.outgoing = outgoing;
        return record;
    }
    static JournalRecord outgoingState(const QString& id, OutgoingRecord::State state,
                                       const QString& detail, const QDateTime& at) {
        JournalRecord record;
        record.type = Type::OutgoingState;
        record.outgoing.id = id;
        record.outgoing.state = state;
        record.outgoing.detail = detail;
        record.outgoing.at = at;
        return record;
    }
};

// The lines of Received.txt. Version 3: a first line naming the format, then one record per
// line, TAB-separated UTF-8 fields, every control character escaped, ending in a field "."
// so that a line cut short by a crash is recognised. Version 3 adds the outgoing records to
// version 2; a program that reads only version 2 would take them for damage. A journal starts
// with the header of version 2 and says version 3, on a line of its own, before its first
// outgoing record: a journal without them stays one of version 2, and that line, like every
// line but the first header, is signed. Version 1 (seven fields, no header) is read too.
namespace JournalFormat {

inline constexpr int Version = 3;
// The version a journal starts with, and stays at while it holds no outgoing records.
inline constexpr int MessagesOnlyVersion = 2;
// "#quorvel-journal", TAB, the version a journal starts with.
QByteArray headerLine();
// The line naming version 3 that comes before the first outgoing record.
QByteArray currentVersionLine();
bool isHeaderLine(QByteArrayView line);
// The version a header line names; 0 for a line that is no header.
int headerVersion(QByteArrayView line);
// True when the line is a header or a record of version 2 or later, not a line of version 1.
bool isVersion2Line(QByteArrayView line);
// True for a line that holds an outgoing record or one of its states (whole or cut): a
// journal with such lines must say version 3. Reading only the first characters.
bool isOutgoingLine(QByteArrayView line);
// A line that holds no record but begins as one of ours (a record of version 2, or one of
// version 1 with its time): what a crash leaves of a record. Anything else that holds no record
// was never written by this program.
bool looksCut(QByteArrayView line);

// The line for a record, with its line end.
QByteArray formatRecord(const JournalRecord& record);

// Backslash, TAB, CR and LF as \\ \t \r \n; the other C0 controls, DEL and the C1 controls as
// \xHH; the line and paragraph separators and unpaired surrogates as \uHHHH.
QString escaped(QStringView text);
// The reverse, from the UTF-8 of a field. An unknown escape stays as it was written.
QString unescaped(QByteArrayView field);

// ISO 8601 with the offset from UTC: 2026-03-01T10:05:07+03:00; invalid for anything else.
QDateTime readTime(QByteArrayView field);

// The names a source and a content have in the journal.
QString sourceName(TakenMessage::Source source);
QString contentName(TakenMessage::Content content);

// One line without its line end: the record it holds, or nothing for the header, an empty line
// or a damaged one (cut by a crash, not a record). A line of version 1 is decoded from its PDU.
// Without withPdu the message's PDU is left out (what counting reads needs none).
std::optional<JournalRecord> parseLine(QByteArrayView line, bool withPdu = true);

} // namespace JournalFormat
