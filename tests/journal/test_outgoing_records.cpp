/*
 * Writes messages that are sent out, and the later changes of their state, into the journal that
 * also holds the messages taken in, then checks the bytes on disk and what is read back.
 * ReceivedJournal does the writing, JournalReader gives the records back and JournalTree computes
 * the tree over the lines. An outgoing message is an O line, and a later state is a U line that
 * refers to it by id. The TempProgramFolder has to exist before the journal, since a journal made
 * without a path writes into that folder.
 */
#include "journal/JournalReader.h"
#include "journal/JournalTree.h"
#include "journal/ReceivedJournal.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <QTimeZone>

namespace {

// The fixed offset of three hours keeps the written time, 10:05:07+03:00, the same whatever time
// zone the machine is in.
const QDateTime At(QDate(2024, 3, 1), QTime(10, 5, 7), QTimeZone(3 * 3600));
const QString JournalName = QStringLiteral("Received.txt");

OutgoingRecord reply() {
    OutgoingRecord o;
    o.at = At;
    o.id = QStringLiteral("r-1f2e");
    o.votingName = QStringLiteral("Лучший фильм");
    o.via = QStringLiteral("2");
    o.to = QStringLiteral("+79001234567");
    o.answers = QStringLiteral("0B919700214365F7");
    o.kind = QStringLiteral("accepted");
    // What a template may hold: a line break, a TAB, a backslash.
    o.text = QStringLiteral("Голос «ДА» учтён.\nСпасибо!\t\\");
    return o;
}

// A failed read is reported but does not stop the test, and the records read until then are
// returned, so callers check the size before they index.
QList<JournalRecord> readAll(const QString& path) {
    QList<JournalRecord> records;
    JournalReader reader(path);
    EXPECT_TRUE(reader.readMore([&](const JournalRecord& r) { records.append(r); }));
    return records;
}

TakenMessage message() {
    TakenMessage m;
    m.takenAt = At;
    m.votingName = QStringLiteral("Лучший фильм");
    m.source = TakenMessage::Source::Simulated;
    m.identity = QStringLiteral("sim-1");
    m.text = QStringLiteral("да");
    return m;
}

} // namespace

TEST(OutgoingRecords, ReadBackWithEveryFieldOnOneLineEach) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(JournalRecord::outgoingMessage(reply())));
    ASSERT_TRUE(journal.append(JournalRecord::outgoingState(
        reply().id, OutgoingRecord::State::Sending, QString(), At.addSecs(1))));
    ASSERT_TRUE(journal.append(JournalRecord::outgoingState(
        reply().id, OutgoingRecord::State::Sent, QStringLiteral("17,18"), At.addSecs(2))));

    QList<QByteArray> lines = folder.readBytes(JournalName).split('\n');
    // Two header lines, three records and the empty piece after the last line end make six.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "#quorvel-journal\t2");
    EXPECT_EQ(lines[1], "#quorvel-journal\t3");
    lines.removeAt(0);
    // In the text field a line break, a TAB and a backslash are written as \n, \t and \\, so the
    // real TABs on the line only divide fields. The dot in the last field marks the line as whole.
    EXPECT_EQ(QString::fromUtf8(lines[1]),
              QStringLiteral("O\t2024-03-01T10:05:07+03:00\tr-1f2e\tЛучший фильм\t2\t+79001234567\t"
                             "0B919700214365F7\taccepted\tГолос «ДА» учтён.\\nСпасибо!\\t\\\\\t."));
    EXPECT_EQ(lines[2], "U\t2024-03-01T10:05:08+03:00\tr-1f2e\tsending\t\t.");
    EXPECT_EQ(lines[3], "U\t2024-03-01T10:05:09+03:00\tr-1f2e\tsent\t17,18\t.");

    const QList<JournalRecord> records = readAll(journal.path());
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].type, JournalRecord::Type::Outgoing);
    const OutgoingRecord& o = records[0].outgoing;
    const OutgoingRecord expected = reply();
    EXPECT_EQ(o.at, expected.at);
    EXPECT_EQ(o.id, expected.id);
    EXPECT_EQ(o.votingName, expected.votingName);
    EXPECT_EQ(o.via, expected.via);
    EXPECT_EQ(o.to, expected.to);
    EXPECT_EQ(o.answers, expected.answers);
    EXPECT_EQ(o.kind, expected.kind);
    EXPECT_EQ(o.text, expected.text);
    // It is neither a mark nor a message, so code that picks records by those two tests passes it
    // over.
    EXPECT_FALSE(records[0].isMark());
    EXPECT_FALSE(records[0].isMessage());
    EXPECT_EQ(records[2].type, JournalRecord::Type::OutgoingState);
    EXPECT_EQ(records[2].outgoing.state, OutgoingRecord::State::Sent);
    EXPECT_EQ(records[2].outgoing.detail, QStringLiteral("17,18"));
    EXPECT_EQ(records[2].outgoing.at, At.addSecs(2));
}

struct DamagedCase {
    const char* name;
    QByteArray line;
};

class DamagedOutgoing : public testing::TestWithParam<DamagedCase> {};

// What a crash leaves of an outgoing line, or one written wrong, is no record; it is taken for
// a cut line of ours, not for another program's.
TEST_P(DamagedOutgoing, IsSkippedAsACutLine) {
    TempProgramFolder folder;
    // Both headers are in place, so what is counted can only come from the line under test.
    folder.writeBytes(JournalName,
                      "#quorvel-journal\t2\n#quorvel-journal\t3\n" + GetParam().line + "\n");
    JournalReader reader(folder.file(JournalName));
    int records = 0;
    ASSERT_TRUE(reader.readMore([&](const JournalRecord&) { ++records; }));
    EXPECT_EQ(records, 0);
    EXPECT_EQ(reader.damagedLines(), 1);
    EXPECT_EQ(reader.unreadableLines(), 0);
}

// The first case has eight of the ten fields and no closing dot. The others have the right number
// of fields and the dot, with one field wrong: an empty id, a state that a U line cannot name, or
// a time with a space for the T and no offset.
INSTANTIATE_TEST_SUITE_P(
    Lines, DamagedOutgoing,
    testing::Values(
        DamagedCase{"CutBeforeItsEnd", "O\t2024-03-01T10:05:07+03:00\tr-1\tV\t1\t+7900\t\taccep"},
        DamagedCase{"NoId", "O\t2024-03-01T10:05:07+03:00\t\tV\t1\t+7900\tk\taccepted\tt\t."},
        DamagedCase{"UnknownState", "U\t2024-03-01T10:05:07+03:00\tr-1\tlost\t\t."},
        DamagedCase{"QueuedIsNoState", "U\t2024-03-01T10:05:07+03:00\tr-1\tqueued\t\t."},
        DamagedCase{"BadTime", "U\t2024-03-01 10:05:07\tr-1\tsent\t1\t."}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// A journal says version 3 before its first outgoing record, on a line of its own that is signed
// like a record: nothing written before moves, the tree over it (and so every checkpoint signed
// before) stays the same, and the line is said once, by whichever writer comes first.
TEST(OutgoingRecords, ComeAfterALineNamingTheirVersion) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(message()));
    ASSERT_TRUE(journal.append(message()));
    const QByteArray earlier = folder.readBytes(JournalName);
    EXPECT_TRUE(earlier.startsWith("#quorvel-journal\t2\nM\t"));
    EXPECT_EQ(earlier.count("#quorvel-journal"), 1);
    JournalTree before(folder.file(JournalName));
    ASSERT_TRUE(before.readMore());
    EXPECT_EQ(before.size(), 2);

    ASSERT_TRUE(journal.append(JournalRecord::outgoingMessage(reply())));
    ASSERT_TRUE(journal.append(message()));
    // Another writer of the same file (the next start of the program) finds the line there.
    ReceivedJournal later;
    ASSERT_TRUE(later.append(
        JournalRecord::outgoingState(reply().id, OutgoingRecord::State::Sending, QString(), At)));
    const QByteArray after = folder.readBytes(JournalName);
    ASSERT_TRUE(after.startsWith(earlier));
    EXPECT_TRUE(after.sliced(earlier.size()).startsWith("#quorvel-journal\t3\nO\t"));
    EXPECT_EQ(after.count("#quorvel-journal"), 2);

    folder.writeBytes(QStringLiteral("prefix.txt"), earlier);
    JournalTree same(folder.file(QStringLiteral("prefix.txt")));
    ASSERT_TRUE(same.readMore());
    // before has not been read further since the two messages, so it still holds their state, and
    // a second tree over the old bytes alone must reach the same one.
    EXPECT_EQ(same.state(), before.state());
    JournalTree whole(folder.file(JournalName));
    ASSERT_TRUE(whole.readMore());
    // The four are the version line, the O line, the message and the U line, so 2 + 4 = 6. Unlike
    // the header on the first line, the version line counts in the tree.
    EXPECT_EQ(whole.size(), before.size() + 4);

    const QList<JournalRecord> records = readAll(journal.path());
    // The reader does not hand out the version line as a record, hence five here against six in
    // the tree.
    ASSERT_EQ(records.size(), 5);
    EXPECT_TRUE(records[2].isOutgoing());
    EXPECT_TRUE(records[3].isMessage());
    EXPECT_TRUE(records[4].isOutgoing());
}

// A journal of the first format gets the current header before the first record appended, an
// outgoing one too.
TEST(OutgoingRecords, OnAJournalOfTheFirstFormatComeAfterTheCurrentHeader) {
    TempProgramFolder folder;
    // A line of the first format has no type letter and no header above it, and it ends with the
    // PDU instead of a dot.
    const QByteArray old =
        "2024-03-01T10:05:07+03:00\tV\t11\t+79001234567\t\tDA\t07919730071111F1040B919700214365F70"
        "000422130125000210244C4\n";
    folder.writeBytes(JournalName, old);
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(JournalRecord::outgoingMessage(reply())));
    const QByteArray bytes = folder.readBytes(JournalName);
    EXPECT_TRUE(bytes.startsWith(old + "#quorvel-journal\t2\n#quorvel-journal\t3\nO\t"));
}
