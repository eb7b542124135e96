#include "CodePage.h"
#include "QtPrinters.h"
#include "TempProgramFolder.h"
#include "VotingList.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using VotingList::PointInput;
using VotingList::PointInputs;

namespace {

struct SectionCase {
    const char* name;
    PointInputs points;
    const char* expected;
};

void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << c.name;
}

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
    std::vector<const char*> namesLeft;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.name;
}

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
    EXPECT_FALSE(after.contains(QStringLiteral("\r\n\r\n\r\n")));
    // The key lines of the sections left keep their headers.
    EXPECT_EQ(after.count(u'='), QString::fromUtf8(c.file).count(u'=') -
                                     (QString::fromUtf8(c.file).count(u'[') - expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Files, DeleteTest, ::testing::ValuesIn(DeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VotingListNames, HeadersAnywhereInLineAndBracketsRemoved) {
    EXPECT_EQ(
        VotingList::names(QStringLiteral("\r\n[Первое]\r\n0=Да,\r\nx[y]z\r\n[ с пробелами ]\r\n")),
        (QStringList{QStringLiteral("Первое"), QStringLiteral("xyz"),
                     QStringLiteral(" с пробелами ")}));
    EXPECT_TRUE(VotingList::names(QString()).isEmpty());
}

TEST(VotingListStorable, RefusesWhatCannotBeReadBack) {
    const auto ansi = CodePage::FileEncoding::Ansi;
    EXPECT_TRUE(
        VotingList::whyNotStorable(QStringLiteral("Выбор №1 — «тест» = да; ?"), ansi).isEmpty());
    EXPECT_FALSE(VotingList::whyNotStorable(QStringLiteral("a[b"), ansi).isEmpty());
    EXPECT_FALSE(VotingList::whyNotStorable(QStringLiteral("a]b"), ansi).isEmpty());
    EXPECT_FALSE(VotingList::whyNotStorable(QStringLiteral("a\nb"), ansi).isEmpty());
    const QString thumb = QString::fromUtf8("\xF0\x9F\x91\x8D");
    EXPECT_TRUE(VotingList::whyNotStorable(thumb, ansi).contains(thumb));
    EXPECT_TRUE(VotingList::whyNotStorable(thumb, CodePage::FileEncoding::Utf8).isEmpty());
}

TEST(VotingListReplace, KeepsTheEncodingOfTheFile) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("List.ini"));
    folder.writeBytes(QStringLiteral("List.ini"), QStringLiteral("[Старое]\r\n0=Да,\r\n").toUtf8());
    ASSERT_FALSE(VotingList::replaceFile(path, QStringLiteral("[Новое]\r\n0=Нет,")));
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")),
              QStringLiteral("[Новое]\r\n0=Нет,\r\n").toUtf8());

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
    for (int i = 0; i < 400; ++i) {
        old += "[V" + QByteArray::number(i) + "]\r\n0=Yes,\r\n\r\n";
    }
    folder.writeBytes(QStringLiteral("List.ini"), old);
    const QString text = VotingList::withoutVoting(QString::fromLatin1(old), QStringLiteral("V0"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto failure = VotingList::replaceFile(path, text);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(failure.has_value());
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")), old);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("List.ini")});
}
