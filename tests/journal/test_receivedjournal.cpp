/*
 * Appends messages and marks with ReceivedJournal, compares the bytes on disk with the exact lines
 * expected, and turns them back into records with JournalReader or JournalFormat. Around this come
 * the hard cases: control characters in the text, files of the first format, lines cut short,
 * lines of another program, several threads writing at once, and appends that fail. sample()
 * builds the same message on each call, so it serves both as input and as the expected value. A
 * TempProgramFolder must exist before a journal made without a path, which writes Received.txt
 * there.
 */
#include "journal/JournalReader.h"
#include "journal/MessageIdentity.h"
#include "journal/ReceivedJournal.h"
#include "tests/common/Pdus.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <ostream>
#include <QDir>
#include <QTimeZone>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

const QString Voting = QStringLiteral("Лучший фильм");
const QDateTime TakenAt(QDate(2024, 3, 1), QTime(10, 5, 7), QTimeZone(3 * 3600));

// Fields not set here keep their defaults, which the first test finds written as phone, text, new
// and an empty long part.
TakenMessage sample() {
    TakenMessage m;
    m.takenAt = TakenAt;
    m.votingName = Voting;
    m.origin = QStringLiteral("1");
    m.msgId = QStringLiteral("24");
    m.pdu = Pdus::Da.hex;
    m.identity = MessageIdentity::ofPdu(m.pdu);
    m.sender = QStringLiteral("+79001234567");
    m.serviceCentreTime = QDateTime(QDate(2024, 1, 3), QTime(21, 0, 0), QTimeZone(3 * 3600));
    m.text = QStringLiteral("ДА");
    return m;
}

// A failed read is reported with the reader's own error. Skipped lines are not, so a test that
// cares about them passes damaged or checks the number of records.
QList<JournalRecord> readAll(const QString& path, qint64* damaged = nullptr) {
    QList<JournalRecord> records;
    JournalReader reader(path);
    EXPECT_TRUE(reader.readMore([&](const JournalRecord& r) { records.append(r); }))
        << reader.errorString().toStdString();
    if (damaged != nullptr) {
        *damaged = reader.damagedLines();
    }
    return records;
}

void expectSameMessage(const TakenMessage& a, const TakenMessage& b) {
    EXPECT_EQ(a.takenAt, b.takenAt);
    // QDateTime compares instants, so 10:05:07+03:00 equals 07:05:07 UTC. The offset needs a check
    // of its own to show that it is kept too.
    EXPECT_EQ(a.takenAt.offsetFromUtc(), b.takenAt.offsetFromUtc());
    EXPECT_EQ(a.votingName, b.votingName);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.origin, b.origin);
    EXPECT_EQ(a.msgId, b.msgId);
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_EQ(a.sender, b.sender);
    EXPECT_EQ(a.serviceCentreTime, b.serviceCentreTime);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.repeat, b.repeat);
    EXPECT_TRUE(a.longPart == b.longPart);
    EXPECT_EQ(a.pdu, b.pdu);
}

TEST(ReceivedJournal, NamesItsFormatFirstAndReadsBackEveryField) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    EXPECT_EQ(journal.path(), folder.file(QStringLiteral("Received.txt")));

    TakenMessage part = sample();
    part.longPart = {16, 4660, 2, 3};
    part.repeat = true;
    part.origin = QStringLiteral("2");
    TakenMessage typed;
    typed.takenAt = TakenAt.toUTC();
    typed.votingName = Voting;
    typed.source = TakenMessage::Source::Simulated;
    typed.identity = QStringLiteral("sim-1");
    typed.text = QStringLiteral("нет-3");
    ASSERT_TRUE(journal.append(sample())) << journal.errorString().toStdString();
    ASSERT_TRUE(journal.append(part));
    ASSERT_TRUE(journal.appendReset(Voting, TakenAt.addSecs(60)));
    ASSERT_TRUE(journal.append(typed));
    ASSERT_TRUE(journal.append(
        {JournalRecord::mark(JournalRecord::Type::Start, Voting, TakenAt.addSecs(120)),
         JournalRecord::mark(JournalRecord::Type::End, Voting, TakenAt.addSecs(180))}));

    const QList<QByteArray> lines = folder.readBytes(QStringLiteral("Received.txt")).split('\n');
    // One header, six records and the empty piece after the last line end make eight.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "#quorvel-journal\t2");
    // The dot comes last, after the PDU, so a line cut anywhere before its end lacks it and can be
    // told from a whole one. The empty field before the text is the long part, which sample() does
    // not have.
    EXPECT_EQ(QString::fromUtf8(lines[1]),
              QStringLiteral("M\t2024-03-01T10:05:07+03:00\tЛучший фильм\tphone\t1\t24\t") +
                  sample().identity +
                  QStringLiteral("\t+79001234567\t2024-01-03T21:00:00+03:00\ttext\tnew\t\tДА\t") +
                  Pdus::Da.hex + QStringLiteral("\t."));
    EXPECT_EQ(QString::fromUtf8(lines[3]),
              QStringLiteral("R\t2024-03-01T10:06:07+03:00\tЛучший фильм\t."));
    EXPECT_EQ(QString::fromUtf8(lines[5]),
              QStringLiteral("S\t2024-03-01T10:07:07+03:00\tЛучший фильм\t."));
    EXPECT_EQ(QString::fromUtf8(lines[6]),
              QStringLiteral("E\t2024-03-01T10:08:07+03:00\tЛучший фильм\t."));

    const QList<JournalRecord> records = readAll(journal.path());
    ASSERT_EQ(records.size(), 6);
    expectSameMessage(records[0].message, sample());
    expectSameMessage(records[1].message, part);
    EXPECT_EQ(records[2].type, JournalRecord::Type::Reset);
    // A mark keeps its voting and time in the record's message field, and the other fields of that
    // message mean nothing for it.
    EXPECT_EQ(records[2].message.votingName, Voting);
    EXPECT_EQ(records[2].message.takenAt, TakenAt.addSecs(60));
    expectSameMessage(records[3].message, typed);
    EXPECT_EQ(records[4].type, JournalRecord::Type::Start);
    EXPECT_EQ(records[4].message.takenAt, TakenAt.addSecs(120));
    EXPECT_EQ(records[5].type, JournalRecord::Type::End);
    EXPECT_EQ(records[5].message.votingName, Voting);
    EXPECT_EQ(records[5].message.takenAt, TakenAt.addSecs(180));
}

// Lines whose voting and origin change from line to line, more of them than a reader keeps
// at hand, each read back with its own.
TEST(ReceivedJournal, EachLineKeepsItsVotingAndOriginAmongMany) {
    const QStringList votings{Voting,
                              QStringLiteral("Песня"),
                              QStringLiteral("В\tдва"),
                              QStringLiteral("Г"),
                              QStringLiteral("Д"),
                              QStringLiteral("Е")};
    const QStringList origins{QStringLiteral("1"), QStringLiteral("2"), QString(),
                              QStringLiteral("SMSC"), QStringLiteral("3")};
    // From n = 20 on the index is n * 7 % 6, so 20 gives 2, 21 gives 3 and 22 gives 4, and
    // neighbouring lines differ. A reader that reuses names it has already decoded is tried with
    // long repeats first and with steady change after.
    for (int n = 0; n < 200; ++n) {
        JournalRecord record;
        record.message = sample();
        // Runs of one name, then names in turn.
        record.message.votingName = votings[n < 20 ? 0 : (n * 7) % votings.size()];
        record.message.origin = origins[(n / 3) % origins.size()];
        QByteArray line = JournalFormat::formatRecord(record);
        // formatRecord closes the line with a line end, while parseLine takes the line without it.
        line.chop(1);
        const std::optional<JournalRecord> read = JournalFormat::parseLine(line);
        ASSERT_TRUE(read.has_value()) << n;
        ASSERT_EQ(read->message.votingName, record.message.votingName) << n;
        ASSERT_EQ(read->message.origin, record.message.origin) << n;
        ASSERT_EQ(read->message.text, record.message.text) << n;
    }
}

struct ControlCase {
    const char* name;
    QString text;
};

// GoogleTest finds this function by the type of its argument and prints the name in place of the
// text, which may hold control characters.
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlCharacters : public testing::TestWithParam<ControlCase> {};

// Whatever a sender put into a message, the journal keeps one record per line, with no control
// byte but its line end, and gives the text back unchanged.
TEST_P(ControlCharacters, RoundTripOnOneLine) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    TakenMessage m = sample();
    m.text = GetParam().text;
    m.sender = GetParam().text;
    m.votingName = Voting + GetParam().text;
    ASSERT_TRUE(journal.append(m));

    const QByteArray bytes = folder.readBytes(QStringLiteral("Received.txt"));
    EXPECT_EQ(bytes.count('\n'), 2);
    EXPECT_TRUE(bytes.endsWith('\n'));
    for (const char c : bytes) {
        // char may be signed, and then the UTF-8 bytes from 0x80 up would be negative and fail the
        // comparison with 0x20.
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 || c == '\t' || c == '\n') << "control byte " << int(u);
        EXPECT_NE(u, 0x7F);
    }
    const QString decoded = QString::fromUtf8(bytes);
    // In UTF-8 these four take two or three bytes, each 0x80 or above, so the loop over bytes
    // cannot see them: U+0085 is C2 85, for example.
    for (const char16_t c : {char16_t(0x85), char16_t(0x9B), char16_t(0x2028), char16_t(0x2029)}) {
        EXPECT_FALSE(decoded.contains(QChar(c))) << "unescaped U+" << std::hex << int(c);
    }
    const QList<JournalRecord> records = readAll(journal.path());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].message.text, GetParam().text);
    EXPECT_EQ(records[0].message.sender, GetParam().text);
    EXPECT_EQ(records[0].message.votingName, Voting + GetParam().text);
}

// Some cases try the way back more than the way out: a backslash followed by n or x41 in a message
// must return as those characters, not as a line break or an A. Half of a surrogate pair has no
// UTF-8 form and a plain conversion would replace it, so it has to be escaped, while a whole pair
// must come through as it is.
INSTANTIATE_TEST_SUITE_P(
    ReceivedJournal, ControlCharacters,
    testing::Values(
        ControlCase{"Nul", QString(QChar(0)) + QStringLiteral("да")},
        ControlCase{"Escape", QStringLiteral("\x1b[31mда\x1b[0m")},
        ControlCase{"StartOfHeading", QStringLiteral("\x01нет\x01")},
        ControlCase{"TabCrLfBackslash", QStringLiteral("Да\tнет\r\nC:\\x\\n")},
        ControlCase{"LooksLikeAnEscape", QStringLiteral("\\x41 \\u0410 \\q \\")},
        ControlCase{"DeleteAndC1", QStringLiteral("a\x7f") + QChar(0x85) + QChar(0x9B)},
        ControlCase{"LineSeparators", QStringLiteral("a") + QChar(0x2028) + QChar(0x2029)},
        ControlCase{"LoneSurrogates", QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDC00)},
        ControlCase{"SurrogatePair", QStringLiteral("👍 да")}),
    [](const testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

// Lines of the first format, as the program wrote them before: they still read, their identity
// and kind taken from their PDU; what is appended goes on in the current format.
TEST(ReceivedJournal, JournalOfTheFirstFormatStillReads) {
    TempProgramFolder folder;
    // The seven fields are time, voting, message id, sender, service centre time, text and PDU.
    // The second line leaves three of them empty and is still whole; the third stops after the
    // text, without a PDU.
    const QByteArray old =
        (QStringLiteral("2024-03-01T10:05:07+03:00\tЛучший фильм\t11\t+79001234567\t"
                        "03.01.2024 21:00:00\tДА\t") +
         Pdus::Da.hex + QStringLiteral("\n2024-03-01T10:05:08+03:00\tЛучший фильм\t12\t\t\t\t") +
         Pdus::Empty.hex +
         // Cut by a crash inside the text, then closed by the next line.
         QStringLiteral("\n2024-03-01T10:05:09+03:00\tЛучший фильм\t13\t+79007654321\t03.01.2024 "
                        "21:00:00\tН\n"))
            .toUtf8();
    folder.writeBytes(QStringLiteral("Received.txt"), old);

    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(sample()));
    const QByteArray bytes = folder.readBytes(QStringLiteral("Received.txt"));
    EXPECT_TRUE(bytes.startsWith(old));
    EXPECT_TRUE(bytes.mid(old.size()).startsWith(JournalFormat::headerLine()));
    ASSERT_TRUE(journal.append(sample()));
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")).count("#quorvel-journal"), 1);

    qint64 damaged = 0;
    const QList<JournalRecord> records = readAll(journal.path(), &damaged);
    EXPECT_EQ(damaged, 1);
    // Two whole old lines and two new ones; the cut line is the one counted in damaged.
    ASSERT_EQ(records.size(), 4);
    const TakenMessage& first = records[0].message;
    EXPECT_EQ(first.votingName, Voting);
    EXPECT_EQ(first.msgId, QStringLiteral("11"));
    EXPECT_EQ(first.identity, MessageIdentity::ofPdu(Pdus::Da.hex));
    EXPECT_EQ(first.identity, sample().identity);
    EXPECT_EQ(first.text, QStringLiteral("ДА"));
    EXPECT_EQ(first.content, TakenMessage::Content::Text);
    EXPECT_EQ(first.source, TakenMessage::Source::Phone);
    // The old line gives this time with no offset, yet it must be the same instant as
    // 21:00:00+03:00.
    EXPECT_EQ(first.serviceCentreTime, sample().serviceCentreTime);
    EXPECT_EQ(records[1].message.content, TakenMessage::Content::Empty);
    expectSameMessage(records[2].message, sample());
}

TEST(ReceivedJournal, LineCutByACrashIsClosedSkippedAndReadOnceWhole) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(sample()));
    const QByteArray whole = folder.readBytes(QStringLiteral("Received.txt"));
    // The same record again, cut inside its PDU: without its end mark it is no record.
    const QByteArray record = whole.mid(JournalFormat::headerLine().size());
    // The eight bytes taken off are the line end, the dot, the TAB before it and five characters
    // of the PDU.
    folder.writeBytes(QStringLiteral("Received.txt"), whole + record.left(record.size() - 8));

    JournalReader reader(journal.path());
    int seen = 0;
    ASSERT_TRUE(reader.readMore([&](const JournalRecord&) { ++seen; }));
    EXPECT_EQ(seen, 1);
    // The offset stays at the start of the unfinished line, so the next readMore takes it again
    // from its first byte. Had it moved on, the rest of a line still being written would be read
    // as a line of its own.
    EXPECT_EQ(reader.offset(), whole.size());

    ASSERT_TRUE(journal.append(sample()));
    // append finds the file without a final line end and adds one first. Otherwise the new record
    // would run on from the cut one and be lost with it.
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")),
              whole + record.left(record.size() - 8) + '\n' + record);
    // The same reader goes on from its offset: the cut line, now closed, is counted as damaged,
    // and the new record takes seen from 1 to 2.
    ASSERT_TRUE(reader.readMore([&](const JournalRecord&) { ++seen; }));
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(reader.damagedLines(), 1);
}

// Lines the program never wrote are told apart from what a crash leaves of a record: the
// first are counted with the line number of the first one, the second only skipped.
TEST(ReceivedJournal, ForeignLinesAreCountedApartFromLinesCutByACrash) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(sample()));
    const QByteArray whole = folder.readBytes(QStringLiteral("Received.txt"));
    const QByteArray record = whole.mid(JournalFormat::headerLine().size());
    struct Case {
        const char* name;
        QByteArray lines;
        qint64 unreadable;
        qint64 first;
    };
    const Case cases[] = {
        {"CutRecord", record.left(record.size() - 8) + '\n', 0, 0},
        {"CutFirstFormat", "2024-03-01T10:05:09+03:00\tОпрос\t13\t+7900\n", 0, 0},
        {"OtherTimes", "2024-03-01 10:05:09\tОпрос\t+7900\tда\n", 1, 3},
        {"Binary",
         QByteArray("\x7f"
                    "ELF\x02\x01\x00\x00\n\xff\xfe\n",
                    12),
         2, 3},
        {"AfterARecord", record + "garbage\n", 1, 4},
    };
    for (const Case& c : cases) {
        folder.writeBytes(QStringLiteral("Received.txt"), whole + c.lines);
        // Each case needs a new reader, since a reader keeps its offset and counts from one
        // readMore to the next.
        JournalReader reader(journal.path());
        ASSERT_TRUE(reader.readMore([](const JournalRecord&) {}));
        EXPECT_EQ(reader.unreadableLines(), c.unreadable) << c.name;
        EXPECT_EQ(reader.firstUnreadableLine(), c.first) << c.name;
    }
    // A file with nothing of ours.
    folder.writeBytes(QStringLiteral("Received.txt"), "when,who,what\n1,2,3\n");
    JournalReader foreign(journal.path());
    ASSERT_TRUE(foreign.readMore([](const JournalRecord&) {}));
    EXPECT_EQ(foreign.records(), 0);
    EXPECT_EQ(foreign.unreadableLines(), 2);
    EXPECT_EQ(foreign.firstUnreadableLine(), 1);
}

// The phones' workers and the gateway's thread append to one journal at once: each append is
// whole and on its own line, and a new journal gets its header once, however they meet.
TEST(ReceivedJournal, AppendsFromSeveralThreadsGoOneAfterTheOther) {
    TempProgramFolder folder;
    constexpr int Threads = 4;
    constexpr int Rounds = 40;
    constexpr int Appends = 25;
    // The threads can compete for the header only while the file is empty, so each round takes a
    // new file to let them meet there again.
    for (int round = 0; round < Rounds; ++round) {
        const QString path = folder.file(QStringLiteral("Received-%1.txt").arg(round));
        std::atomic<int> ready = 0;
        std::atomic<int> failures = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&] {
                // Each thread has a journal object of its own, so the order between appends cannot
                // rest on a member of one object.
                ReceivedJournal journal(path);
                // All start together, so that the first appends meet on the empty file.
                ++ready;
                while (ready < Threads) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < Appends; ++i) {
                    // Failures are only counted here and are judged on the main thread after the
                    // join, when no thread can still change the number.
                    failures += journal.append(sample()) ? 0 : 1;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(failures, 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_EQ(bytes.count("#quorvel-journal"), 1) << "round " << round;
        qint64 damaged = 0;
        ASSERT_EQ(readAll(path, &damaged).size(), Threads * Appends) << "round " << round;
        ASSERT_EQ(damaged, 0) << "round " << round;
    }
}

TEST(ReceivedJournal, BatchIsWrittenWholeOrNotAtAll) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(sample()));
    const QByteArray before = folder.readBytes(QStringLiteral("Received.txt"));
    QList<JournalRecord> batch(50, JournalRecord{JournalRecord::Type::Message, sample()});

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Room for part of the batch only.
    rlimit tight = saved;
    // Ten times the size of a header and one record is far less than 50 more records need, so the
    // write stops partway. Only the soft limit is lowered, because a process without privileges
    // cannot raise its hard limit again.
    tight.rlim_cur = rlim_t(before.size() * 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The result is kept and judged after the limit is put back. The limit holds for the whole
    // process, so an assertion that left the test in between would leave it in force for later
    // tests.
    const bool appended = journal.append(batch);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_FALSE(appended);
    EXPECT_TRUE(journal.errorString().startsWith(journal.path()))
        << journal.errorString().toStdString();
    // What fitted under the limit must be gone again, leaving the earlier record untouched.
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")), before);

    // The same journal object still works after the failure: 1 record from before and 50 now make
    // 51.
    ASSERT_TRUE(journal.append(batch));
    EXPECT_EQ(readAll(journal.path()).size(), 51);
}

struct FailureCase {
    const char* name;
    // The path comes from a function because the folder exists only while a test runs, later than
    // the table of cases is made.
    QString (*path)(const TempProgramFolder&);
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(JournalFailure, IsReportedNotSwallowed) {
    TempProgramFolder folder;
    QDir(folder.path()).mkdir(QStringLiteral("Received.txt"));
    const QString path = GetParam().path(folder);
    ReceivedJournal journal(path);
    EXPECT_FALSE(journal.append(sample()));
    EXPECT_TRUE(journal.errorString().startsWith(path)) << journal.errorString().toStdString();
}

// The first two paths cannot be opened as a file for writing. /dev/full can be opened, but writes
// to it fail for lack of space, so an error that comes only after opening is tried as well.
INSTANTIATE_TEST_SUITE_P(
    ReceivedJournal, JournalFailure,
    testing::Values(FailureCase{"PathIsAFolder",
                                [](const TempProgramFolder& f) {
                                    return f.file(QStringLiteral("Received.txt"));
                                }},
                    FailureCase{"FolderMissing",
                                [](const TempProgramFolder& f) {
                                    return f.file(QStringLiteral("gone/Received.txt"));
                                }},
                    FailureCase{
                        "DiskFull",
                        [](const TempProgramFolder&) { return QStringLiteral("/dev/full"); }}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

} // namespace
