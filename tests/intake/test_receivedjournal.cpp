/*
 * Pins down the journal's line format byte for byte, then what append() leaves on disk and in
 * errorString() when writing succeeds, follows a cut line or fails. Expected file contents are
 * built with formatLine(), so the first test, which compares it with literal text, carries the
 * others.
 */
#include "ReceivedJournal.h"
#include "TempProgramFolder.h"

#include <gtest/gtest.h>
#include <ostream>
#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>
#include <sys/resource.h>

namespace {

JournalEntry sample() {
    JournalEntry e;
    // A fixed offset of three hours keeps the expected +03:00 the same whatever zone the machine
    // is in.
    e.takenAt = QDateTime(QDate(2024, 3, 1), QTime(10, 5, 7), QTimeZone(3 * 3600));
    e.votingName = QStringLiteral("Лучший фильм");
    e.msgId = QStringLiteral("24");
    e.sender = QStringLiteral("+79001234567");
    e.timeStamp = QStringLiteral("01.03.2024 10:05:06");
    // Tab, CR and LF would each break a tab-separated line; the backslash must be doubled so that
    // it can't be read as the start of an escape.
    e.text = QStringLiteral("Да\tнет\r\nC:\\x");
    e.pdu = QStringLiteral("07919700000000F0");
    return e;
}

TEST(ReceivedJournal, OneEscapedLinePerMessage) {
    EXPECT_EQ(QString::fromUtf8(ReceivedJournal::formatLine(sample())),
              QStringLiteral("2024-03-01T10:05:07+03:00\tЛучший фильм\t24\t+79001234567\t"
                             "01.03.2024 10:05:06\tДа\\tнет\\r\\nC:\\\\x\t07919700000000F0\n"));

    // Empty fields keep their tabs, so the PDU stays in the seventh column; a zero offset is
    // written +00:00, not Z.
    JournalEntry undecoded;
    undecoded.takenAt = QDateTime(QDate(2024, 3, 1), QTime(10, 5, 7), QTimeZone(0));
    undecoded.msgId = QStringLiteral("11");
    undecoded.pdu = QStringLiteral("0011");
    EXPECT_EQ(ReceivedJournal::formatLine(undecoded),
              QByteArray("2024-03-01T10:05:07+00:00\t\t11\t\t\t\t0011\n"));
}

TEST(ReceivedJournal, AppendsInTheProgramFolder) {
    TempProgramFolder folder;
    // Built after the folder, since the default path has to resolve inside it.
    ReceivedJournal journal;
    EXPECT_EQ(journal.path(), folder.file(QStringLiteral("Received.txt")));

    JournalEntry second = sample();
    second.msgId = QStringLiteral("25");
    ASSERT_TRUE(journal.append(sample())) << journal.errorString().toStdString();
    ASSERT_TRUE(journal.append(second));
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")),
              ReceivedJournal::formatLine(sample()) + ReceivedJournal::formatLine(second));
    EXPECT_TRUE(journal.errorString().isEmpty());
}

TEST(ReceivedJournal, LineCutByACrashIsClosedFirst) {
    TempProgramFolder folder;
    // No line feed at the end: append() must add one, or the new record would run on from the cut
    // one.
    folder.writeBytes(QStringLiteral("Received.txt"), "2024-03-01T10:05:07+03:00\tcut");
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(sample()));
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")),
              "2024-03-01T10:05:07+03:00\tcut\n" + ReceivedJournal::formatLine(sample()));
}

TEST(ReceivedJournal, FileSizeLimitIsReportedAndTheLineTakenBack) {
    TempProgramFolder folder;
    ReceivedJournal journal;
    ASSERT_TRUE(journal.append(sample()));
    const QByteArray before = folder.readBytes(QStringLiteral("Received.txt"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Room for part of the next line only.
    rlimit tight = saved;
    // Ten more bytes hold at most "2024-03-01" of the new line, so the write fails partway. Only
    // the soft limit is lowered, which lets the process raise it again.
    tight.rlim_cur = rlim_t(before.size() + 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool appended = journal.append(sample());
    // Restored before the result is checked, because the limit holds for the whole process,
    // including any file GoogleTest writes.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_FALSE(appended);
    EXPECT_TRUE(journal.errorString().startsWith(journal.path()))
        << journal.errorString().toStdString();
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")), before);
}

struct FailureCase {
    const char* name;
    // A function, because the temporary folder exists only once the test body runs.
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

// /dev/full opens normally and refuses the data with "no space left", so this case fails at
// writing, the other two at opening.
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
