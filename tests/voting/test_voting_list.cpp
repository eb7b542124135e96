/*
 * Checks the text operations on the voting list and the reading and replacing of the file that
 * holds it. Table-driven cases cover building a section from the answer rows, deleting sections by
 * name, and classifying file contents on reading; names() serves as the common probe for which
 * votings a text still holds. Single tests cover names that cannot be stored, the encoding used on
 * replacing, and a write that fails half way. The failing write changes limits and signal handling
 * of the whole process, so it has to put them back before it checks anything.
 */
#include "files/CodePage.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "voting/VotingList.h"

#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <QDir>
#include <sys/resource.h>

using VotingList::PointInput;
using VotingList::PointInputs;

namespace {

// One input of the voting form and the exact section text expected from it; the array index of a
// point becomes its key in the section.
struct SectionCase {
    const char* name;
    PointInputs points;
    const char* expected;
};

void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << c.name;
}

// Fills a single row and leaves the others unset. An unset row gives no line, whereas a row set
// with two empty texts still gives one, as the case for row 2 shows.
PointInputs only(int i, const char* main, const char* alternatives) {
    PointInputs p;
    p[i] = PointInput{QString::fromUtf8(main), QString::fromUtf8(alternatives)};
    return p;
}

PointInputs rowsOneAndThree() {
    PointInputs p;
    p[1] = PointInput{QStringLiteral("Нет"), QStringLiteral("Net, Никогда, No")};
    p[3] = PointInput{QStringLiteral("Х"), QString()};
    return p;
}

// The main answer and the alternatives are joined into one comma-separated value and the spaces
// around each entry are dropped. So "Да, конечно" with " ага " becomes three entries, and a comma
// typed in the main answer cannot be told from a separator afterwards. With no alternatives the
// comma after the main answer stays.
const SectionCase SectionCases[] = {
    {"DefaultsOfRowZero", only(0, "Да", "Da, Ага, Yes, Согласен"),
     "[В]\r\n0=Да,Da,Ага,Yes,Согласен\r\n"},
    {"EmptyAlternativesLeaveTrailingComma", only(3, "Х", ""), "[В]\r\n3=Х,\r\n"},
    {"BothFieldsEmptyGiveLoneComma", only(2, "", ""), "[В]\r\n2=,\r\n"},
    {"CommaInMainAnswerMakesTwoEntries", only(0, "Да, конечно", " ага "),
     "[В]\r\n0=Да,конечно,ага\r\n"},
    {"RowsOneAndThreeInOrder", rowsOneAndThree(), "[В]\r\n1=Нет,Net,Никогда,No\r\n3=Х,\r\n"},
};

class SectionTextTest : public ::testing::TestWithParam<SectionCase> {};

} // namespace

TEST_P(SectionTextTest, BuildsSection) {
    EXPECT_EQ(VotingList::sectionText(QStringLiteral("В"), GetParam().points),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, SectionTextTest, ::testing::ValuesIn(SectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct DeleteCase {
    const char* name;
    const char* file;
    const char* remove;
    // Names expected to remain, in file order; empty when the last voting is deleted.
    std::vector<const char*> namesLeft;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.name;
}

// Each section here has exactly one key line, and neither an equals sign nor an opening bracket
// appears anywhere else. The count at the end of the test relies on this, so new cases must keep
// to it.
const DeleteCase DeleteCases[] = {
    {"OnlyTheExactName",
     "[A]\r\n0=1,\r\n\r\n[AB]\r\n0=2,\r\n\r\n[A B]\r\n0=3,\r\n\r\n",
     "A",
     {"AB", "A B"}},
    {"AdjacentSectionsOfOneName",
     "[A]\r\n0=1,\r\n\r\n[A]\r\n0=2,\r\n\r\n[B]\r\n0=3,\r\n\r\n",
     "A",
     {"B"}},
    {"SeparatedSectionsOfOneName",
     "[A]\r\n0=1,\r\n\r\n[B]\r\n0=2,\r\n\r\n[A]\r\n0=3,\r\n\r\n",
     "A",
     {"B"}},
    {"TheOnlyVoting", "[Один]\r\n0=Да,\r\n\r\n", "Один", {}},
    {"NameIsCaseSensitive", "[a]\r\n0=1,\r\n\r\n[A]\r\n0=2,\r\n\r\n", "A", {"a"}},
    {"FileEditedWithLineFeeds", "[A]\n0=1,\n\n[B]\n0=2,\n", "A", {"B"}},
    {"MissingNameChangesNoSection", "[A]\r\n0=1,\r\n", "Z", {"A"}},
};

class DeleteTest : public ::testing::TestWithParam<DeleteCase> {};

} // namespace

TEST_P(DeleteTest, RemovesEverySectionOfTheName) {
    const DeleteCase& c = GetParam();
    const QString after =
        VotingList::withoutVoting(QString::fromUtf8(c.file), QString::fromUtf8(c.remove));
    QStringList expected;
    for (const char* n : c.namesLeft) {
        expected << QString::fromUtf8(n);
    }
    EXPECT_EQ(VotingList::names(after), expected);
    // Removing a section must take its blank line along, otherwise two blank lines would pile up
    // where it stood.
    EXPECT_FALSE(after.contains(QStringLiteral("\r\n\r\n\r\n")));
    // The key lines of the sections left keep their headers.
    EXPECT_EQ(after.count(u'='), QString::fromUtf8(c.file).count(u'=') -
                                     (QString::fromUtf8(c.file).count(u'[') - expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Files, DeleteTest, ::testing::ValuesIn(DeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line with brackets counts as a header even with text around them: only the brackets are taken
// out, so "x[y]z" is named "xyz". Spaces inside a name are kept, which matters when a name is
// compared for deletion.
TEST(VotingListNames, HeadersAnywhereInLineAndBracketsRemoved) {
    EXPECT_EQ(
        VotingList::names(QStringLiteral("\r\n[Первое]\r\n0=Да,\r\nx[y]z\r\n[ с пробелами ]\r\n")),
        (QStringList{QStringLiteral("Первое"), QStringLiteral("xyz"),
                     QStringLiteral(" с пробелами ")}));
    EXPECT_TRUE(VotingList::names(QString()).isEmpty());
}

TEST(VotingListStorable, RefusesWhatCannotBeReadBack) {
    const auto ansi = CodePage::FileEncoding::Ansi;
    // An empty reason means that the name can be stored. The literal question mark has to pass,
    // although converters often use that character in place of one they cannot represent.
    EXPECT_TRUE(
        VotingList::whyNotStorable(QStringLiteral("Выбор №1 — «тест» = да; ?"), ansi).isEmpty());
    // Brackets would be stripped when names are read, and a line break would split the header, so
    // the name read back would differ.
    EXPECT_FALSE(VotingList::whyNotStorable(QStringLiteral("a[b"), ansi).isEmpty());
    EXPECT_FALSE(VotingList::whyNotStorable(QStringLiteral("a]b"), ansi).isEmpty());
    EXPECT_FALSE(VotingList::whyNotStorable(QStringLiteral("a\nb"), ansi).isEmpty());
    const QString thumb = QString::fromUtf8("\xF0\x9F\x91\x8D");
    // This character takes two UTF-16 units, so the reason has to quote the pair whole. UTF-8 can
    // hold it, which makes the answer depend on the encoding of the file.
    EXPECT_TRUE(VotingList::whyNotStorable(thumb, ansi).contains(thumb));
    EXPECT_TRUE(VotingList::whyNotStorable(thumb, CodePage::FileEncoding::Utf8).isEmpty());
}

TEST(VotingListReplace, KeepsTheEncodingOfTheFile) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("List.ini"));
    folder.writeBytes(QStringLiteral("List.ini"), QStringLiteral("[Старое]\r\n0=Да,\r\n").toUtf8());
    // A false result means no failure. The text given has no final line break, and the expected
    // bytes show that replaceFile adds it.
    ASSERT_FALSE(VotingList::replaceFile(path, QStringLiteral("[Новое]\r\n0=Нет,")));
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")),
              QStringLiteral("[Новое]\r\n0=Нет,\r\n").toUtf8());

    // Without an old file there is no encoding to carry over, and the new file is written in ANSI.
    QFile::remove(path);
    ASSERT_FALSE(VotingList::replaceFile(path, QStringLiteral("[Новое]")));
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")),
              CodePage::toAnsi(QStringLiteral("[Новое]\r\n")));
}

// A write that fails part way (here: the file size limit of the process) leaves the old file.
TEST(VotingListReplace, FailedWriteKeepsOldFile) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("List.ini"));
    QByteArray old;
    // Makes about 7 KB of text, so the replacement without V0 is still far above the 1024 bytes
    // allowed below. The old file must be written before the limit is lowered.
    for (int i = 0; i < 400; ++i) {
        old += "[V" + QByteArray::number(i) + "]\r\n0=Yes,\r\n\r\n";
    }
    folder.writeBytes(QStringLiteral("List.ini"), old);
    const QString text = VotingList::withoutVoting(QString::fromLatin1(old), QStringLiteral("V0"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit returns an
    // error that replaceFile can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto failure = VotingList::replaceFile(path, text);
    // Restored before any check, since the limit applies to all files the process writes,
    // including test reports. No assertion stands between lowering and restoring that could leave
    // the test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(failure.has_value());
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")), old);
    // The old file must be the only one left, so a partly written temporary file has to be removed
    // on failure.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("List.ini")});
}

namespace {

struct ReadCase {
    const char* name;
    QByteArray bytes; // empty: a folder in the file's place
    ProfileFileText::Status status;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadListFile : public testing::TestWithParam<ReadCase> {};

// The voting dialogs read List.ini with the limits of every profile read: a binary or oversized
// file lists no votings, the operator is told, and the file is left as it was.
TEST_P(ReadListFile, AppliesTheProfileLimits) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("List.ini"));
    // Empty bytes select the folder case, so an empty file cannot be expressed as a case of this
    // table.
    if (GetParam().bytes.isEmpty()) {
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("List.ini")));
    } else {
        folder.writeBytes(QStringLiteral("List.ini"), GetParam().bytes);
    }
    const ProfileFileText read = VotingList::readFile(path);
    EXPECT_EQ(read.status, GetParam().status);
    if (read.status == ProfileFileText::Status::Read) {
        // The same Cyrillic name is expected from the UTF-8 and the ANSI bytes, which proves that
        // the encoding was recognised and not just that reading succeeded.
        EXPECT_EQ(VotingList::names(read.text), QStringList{QStringLiteral("Фильм")});
        EXPECT_TRUE(VotingList::whyNotRead(read).isEmpty());
    } else {
        // A refused file hands out no partial text, so a caller that ignores the status sees an
        // empty list.
        EXPECT_TRUE(read.text.isEmpty());
        EXPECT_TRUE(VotingList::whyNotRead(read).startsWith(
            QStringLiteral("Список голосований List.ini не прочитан: ")))
            << VotingList::whyNotRead(read).toStdString();
    }
}

// The binary cases pass an explicit length, because a byte array made from a literal alone would
// stop at the first zero byte; the one named Binary would then shrink to "[a]" and its line break.
INSTANTIATE_TEST_SUITE_P(
    VotingList, ReadListFile,
    testing::Values(ReadCase{"Utf8", QStringLiteral("[Фильм]\r\n0=ДА,\r\n").toUtf8(),
                             ProfileFileText::Status::Read},
                    ReadCase{"Windows1251",
                             CodePage::toAnsi(QStringLiteral("[Фильм]\r\n0=ДА,\r\n")),
                             ProfileFileText::Status::Read},
                    ReadCase{"Binary", QByteArray("[a]\r\n\x00\x01\x02[b]\x7f\x00", 13),
                             ProfileFileText::Status::NotText},
                    ReadCase{"Utf16", QByteArray("\xff\xfe[\x00a\x00]\x00", 8),
                             ProfileFileText::Status::NotText},
                    ReadCase{"TwentyMebibytes", QByteArray(20 * 1024 * 1024, '['),
                             ProfileFileText::Status::TooLarge},
                    ReadCase{"Folder", QByteArray(), ProfileFileText::Status::NotAFile}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// A missing file has its own status but no message, unlike the refused ones: having no list yet is
// a normal state, not an error to show.
TEST(ReadListFile, MissingFileHasNoVotingsAndNothingToTell) {
    TempProgramFolder folder;
    const ProfileFileText read = VotingList::readFile(folder.file(QStringLiteral("List.ini")));
    EXPECT_EQ(read.status, ProfileFileText::Status::Missing);
    EXPECT_TRUE(VotingList::whyNotRead(read).isEmpty());
}

} // namespace
