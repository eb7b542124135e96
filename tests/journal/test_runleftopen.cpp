/*
 * Checks that the voting whose run was left open can be told from the marks in a journal file.
 * Each table case is turned into records, appended through ReceivedJournal, and then read back
 * from the path by RunLeftOpen, so the two meet only in the file. A last test covers a journal
 * that does not exist and one whose final line was cut short.
 */
#include "journal/ReceivedJournal.h"
#include "journal/RunLeftOpen.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace {

using Type = JournalRecord::Type;

struct Mark {
    Type type;
    const char* voting;
};

// An empty open means that no run is left open.
struct RunCase {
    const char* name;
    QList<Mark> marks;
    std::optional<QString> open;
};

// An end closes the voting it names and no other. In the last case А's run and В's run are both
// open, and the one started later is the answer.
const RunCase runCases[] = {
    {"NoMarks", {}, std::nullopt},
    {"StartedAndEnded", {{Type::Start, "A"}, {Type::End, "A"}}, std::nullopt},
    {"StartedOnly", {{Type::Start, "A"}}, QStringLiteral("A")},
    {"EndedThenStartedAgain",
     {{Type::Start, "A"}, {Type::End, "A"}, {Type::Start, "A"}},
     QStringLiteral("A")},
    {"AnotherEndedAfter", {{Type::Start, "Б"}, {Type::End, "A"}}, QStringLiteral("Б")},
    {"ResetDoesNotEndIt", {{Type::Start, "A"}, {Type::Reset, "A"}}, QStringLiteral("A")},
    {"TwoLeftOpenTheLaterStarted",
     {{Type::Start, "A"}, {Type::Start, "Б"}, {Type::End, "Б"}, {Type::Start, "В"}},
     QStringLiteral("В")},
};

class RunLeftOpenCases : public testing::TestWithParam<RunCase> {};

TEST_P(RunLeftOpenCases, FromTheJournalsMarks) {
    QTemporaryDir dir;
    ReceivedJournal journal(dir.filePath(QStringLiteral("Received.txt")));
    const QDateTime at = QDateTime::currentDateTime();
    QList<JournalRecord> records;
    for (const Mark& mark : GetParam().marks) {
        // Messages between the marks, some of a voting's own name: only marks count.
        TakenMessage message;
        message.source = TakenMessage::Source::Gateway;
        // Each round adds two records, so the identities run id-0, id-2, id-4 and never repeat.
        message.identity = QStringLiteral("id-%1").arg(records.size());
        message.votingName = QString::fromUtf8(mark.voting);
        message.content = TakenMessage::Content::Text;
        // The tab and the mark letter E must stay part of the message and not be taken for a field
        // or an end mark.
        message.text = QStringLiteral("S\tE");
        message.takenAt = at;
        records.append({Type::Message, message});
        records.append(JournalRecord::mark(mark.type, QString::fromUtf8(mark.voting), at));
    }
    // With no marks there is nothing to append, and the answer must still be none.
    ASSERT_TRUE(records.isEmpty() || journal.append(records));
    EXPECT_EQ(RunLeftOpen::votingName(journal.path()), GetParam().open);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunLeftOpenCases, testing::ValuesIn(runCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunLeftOpen, ALineCutByACrashOrNoJournalLeavesNoneOpen) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Received.txt"));
    EXPECT_EQ(RunLeftOpen::votingName(path), std::nullopt);
    ReceivedJournal journal(path);
    ASSERT_TRUE(journal.append(
        {JournalRecord::mark(Type::Start, QStringLiteral("A"), QDateTime::currentDateTime())}));
    // An end mark cut short is no end.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The voting's name is already complete; what is missing is the closing field and the line
    // feed, so A must stay open.
    file.write("E\t2026-03-01T10:05:07+03:00\tA");
    file.close();
    EXPECT_EQ(RunLeftOpen::votingName(path), QStringLiteral("A"));
}

} // namespace
