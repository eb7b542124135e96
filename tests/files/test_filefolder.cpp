/*
 * Drives FileFolder against real files in a temporary program folder. Tests put files there as raw
 * bytes, pass a folder code and a name to BuildPath, ReadFile or WriteFile, and compare the
 * resulting path, text or bytes. A FileFolder with no folders set resolves codes 0 to 3 inside
 * that temporary folder, so the fixture's folder has to exist first. Unnamed writes also depend on
 * the current date and on a counter kept in the FileFolder object, so those tests watch for
 * midnight and create new objects where a new count is wanted.
 */
#include "files/CodePage.h"
#include "files/FileFolder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace {

// Formats the local date as eight digits, for example 20210305, which is the start of the names
// given to unnamed writes. Callers take it before writing and compare again afterwards, because
// midnight can pass in between.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// GoogleTest builds a new fixture object for each test, so files and settings written by one test
// are not seen by the next.
class FileFolderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return folder.file(name); }
    QByteArray bytes(const QString& name) const { return folder.readBytes(name); }

    // Constructed before the test body runs, so a FileFolder created in the body already resolves
    // plain names to this directory.
    TempProgramFolder folder;
};

// ---------------------------------------------------------------------------------------------
// Paths by folder code

struct PathCase {
    const char* name;
    // 0 is the program folder, 1 the send folder, 2 the receive folder and 3 the log folder. With
    // other values, such as 7 or -1, the name itself is the whole path.
    int folder;
    QString fileName;
    // Shows up in the path only for code 2. The other cases pass 5 to prove that it leaves no
    // trace in their names.
    int counter;
    QString expected; // relative to the program folder, or absolute
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// PathCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildPathTest : public FileFolderTest, public ::testing::WithParamInterface<PathCase> {};

// Runs each case against two objects, one with its three folders set and one with none. For code
// 2, name 20210305 and counter 11 the first must give in/202103050011.txt and the second
// 202103050011.txt directly in the program folder.
TEST_P(BuildPathTest, PlacesNameByFolderCode) {
    const PathCase& c = GetParam();
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("out")));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("in")));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("log")));
    FileFolder set;
    set.setSendFolder(file(QStringLiteral("out")));
    set.setReceiveFolder(file(QStringLiteral("in")));
    set.setLogFolder(file(QStringLiteral("log")));
    const FileFolder unset;

    // Absolute expectations, used by the codes that take the name as a path, must not get the
    // program folder put in front.
    const QString expected = c.expected.startsWith(u'/') ? c.expected : file(c.expected);
    // Only codes 1 to 3 are affected by the setters, so only they expect a subfolder. The range
    // check also keeps codes such as 7 and -1 from indexing outside the array below.
    if (c.folder >= 1 && c.folder <= 3) {
        // The empty first element is a filler that lets the folder code serve directly as the
        // index.
        const QString folders[] = {QString(), QStringLiteral("out"), QStringLiteral("in"),
                                   QStringLiteral("log")};
        EXPECT_EQ(set.BuildPath(c.folder, c.fileName, c.counter),
                  file(folders[c.folder] + u'/' + c.expected));
    } else {
        EXPECT_EQ(set.BuildPath(c.folder, c.fileName, c.counter), expected);
    }
    // A folder never set stands for the program folder.
    EXPECT_EQ(unset.BuildPath(c.folder, c.fileName, c.counter), expected);
}

// The counter is padded to four digits, so 0 becomes a0000.txt and 9999 still fits as a9999.txt.
// Codes 1 to 3 add .txt, while code 0 and the path codes leave the name as given. The case names
// become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    FolderCodes, BuildPathTest,
    ::testing::Values(PathCase{"ProgramFolder", 0, "List.ini", 5, "List.ini"},
                      PathCase{"SendFolder", 1, "msg", 5, "msg.txt"},
                      PathCase{"ReceiveFolderWithCounter", 2, "20210305", 11, "202103050011.txt"},
                      PathCase{"ReceiveFolderCounterZero", 2, "a", 0, "a0000.txt"},
                      PathCase{"ReceiveFolderCounterFourDigits", 2, "a", 9999, "a9999.txt"},
                      PathCase{"LogFolder", 3, "20210305", 5, "20210305.txt"},
                      PathCase{"OtherCodeTakesNameAsPath", 7, "/tmp/x.log", 5, "/tmp/x.log"},
                      PathCase{"NegativeCodeTakesNameAsPath", -1, "/a/b", 5, "/a/b"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(FileFolderTest, ReadFileReturnsTheWholeFileWithItsLineEnds) {
    folder.writeBytes(QStringLiteral("List.ini"),
                      CodePage::toAnsi(QStringLiteral("[Выборы]\r\n0=Да\r\n1=Нет\r\n")));
    // Starts as false so that the test proves ReadFile sets it on success and does not merely
    // leave it alone.
    bool ok = false;
    EXPECT_EQ(FileFolder().ReadFile(0, QStringLiteral("List.ini"), &ok),
              QStringLiteral("[Выборы]\r\n0=Да\r\n1=Нет\r\n"));
    EXPECT_TRUE(ok);

    // The same call has to recognise UTF-8 without being told, and a bare LF must come back as LF,
    // not as CR LF.
    folder.writeBytes(QStringLiteral("utf8.txt"), QStringLiteral("Ёж\n").toUtf8());
    EXPECT_EQ(FileFolder().ReadFile(7, file(QStringLiteral("utf8.txt"))), QStringLiteral("Ёж\n"));
}

// A missing file, a dot file, an empty file and a directory all give empty text with ok set to
// true. Qt treats null and empty strings as equal in this comparison, so callers can tell these
// cases from a failed read only by ok.
TEST_F(FileFolderTest, ReadFileFindsNoFileWhereThereIsNone) {
    folder.writeBytes(QStringLiteral(".List.ini"), "[hidden]\r\n");
    folder.writeBytes(QStringLiteral("empty.ini"), "");
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("dir.ini")));
    const FileFolder files;
    for (const QString& name : {QStringLiteral("missing.ini"), QStringLiteral(".List.ini"),
                                QStringLiteral("empty.ini"), QStringLiteral("dir.ini")}) {
        bool ok = false;
        EXPECT_EQ(files.ReadFile(0, name, &ok), QString()) << name.toStdString();
        EXPECT_TRUE(ok) << name.toStdString();
    }
}

TEST_F(FileFolderTest, ReadFileFindsFilesInAHiddenProgramFolder) {
    // The per-user program folder lies under ~/.local; only the file's own name counts.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral(".local")));
    folder.writeBytes(QStringLiteral(".local/List.ini"), "[A]\r\n");
    EXPECT_EQ(FileFolder().ReadFile(7, file(QStringLiteral(".local/List.ini"))),
              QStringLiteral("[A]\r\n"));
}

TEST_F(FileFolderTest, ReadFileOfAnUnreadableFileSaysSo) {
    // Permission bits do not stop root from reading, so the failure this test needs could not be
    // produced.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    folder.writeBytes(QStringLiteral("List.ini"), "[A]\r\n");
    // Leaves the owner write permission only, so the file exists and has content but cannot be
    // opened for reading.
    ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("List.ini")), QFileDevice::WriteOwner));
    // Starts as true, the opposite of the expected result, so an untouched flag fails the test.
    bool ok = true;
    EXPECT_EQ(FileFolder().ReadFile(0, QStringLiteral("List.ini"), &ok), QString());
    EXPECT_FALSE(ok);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(FileFolderTest, WriteFileCreatesThenAppendsWindows1251Lines) {
    FileFolder files;
    files.WriteFile(0, QStringLiteral("[Выборы]"), QStringLiteral("List.ini"));
    EXPECT_EQ(bytes(QStringLiteral("List.ini")), CodePage::toAnsi(QStringLiteral("[Выборы]\r\n")));
    // A second object does the append, so the existing line can only have been kept because of the
    // file on disk, not because of state left in the first object.
    FileFolder().WriteFile(0, QStringLiteral("0=Да"), QStringLiteral("List.ini"));
    EXPECT_EQ(bytes(QStringLiteral("List.ini")),
              CodePage::toAnsi(QStringLiteral("[Выборы]\r\n0=Да\r\n")));
    EXPECT_EQ(files.FileCounter(), 0) << "a named write leaves the counter alone";
}

struct EncodingCase {
    const char* name;
    // Raw file content before the write; the text is given without a line end, and WriteFile adds
    // CR LF after it.
    QByteArray before;
    QString text;
    QByteArray after;
};

// Prints the case name alone; some cases hold files of 64 KiB and more, which would swamp a
// failure message.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class AppendEncodingTest : public FileFolderTest,
                           public ::testing::WithParamInterface<EncodingCase> {};

// Compares the whole file, not just its tail, so a changed encoding, a second byte order mark or a
// rewritten start would all show up.
TEST_P(AppendEncodingTest, AppendKeepsTheEncodingOfTheFile) {
    const EncodingCase& c = GetParam();
    folder.writeBytes(QStringLiteral("f.txt"), c.before);
    FileFolder().WriteFile(0, c.text, QStringLiteral("f.txt"));
    EXPECT_EQ(bytes(QStringLiteral("f.txt")), c.after);
}

// A long ASCII start, then a UTF-8 letter that straddles the end of the first block read.
const QByteArray longUtf8 = QByteArray(64 * 1024 - 1, 'a') + QStringLiteral("Д\r\n").toUtf8();
// The only non-ASCII byte before the append lies at offset 204800 and is followed by CR, which
// cannot continue a UTF-8 sequence, so the file has to count as Windows-1251. It ends in b without
// a line end, and the new text follows directly.
const QByteArray longAnsi = QByteArray(200 * 1024, 'a') +
                            CodePage::toAnsi(QStringLiteral("Д\r\n")) + QByteArray(70 * 1024, 'b');

// Pure ASCII fits both encodings, and then Windows-1251 is used for the new line. No line end is
// supplied for an unfinished last line: a followed by a write of b gives ab and CR LF on one line.
INSTANTIATE_TEST_SUITE_P(
    Encodings, AppendEncodingTest,
    ::testing::Values(EncodingCase{"Windows1251", CodePage::toAnsi(QStringLiteral("Да\r\n")),
                                   QStringLiteral("Ёж"),
                                   CodePage::toAnsi(QStringLiteral("Да\r\nЁж\r\n"))},
                      EncodingCase{"AsciiFileTakesWindows1251", "ok\r\n", QStringLiteral("Ёж"),
                                   "ok\r\n" + CodePage::toAnsi(QStringLiteral("Ёж\r\n"))},
                      EncodingCase{"Utf8", QStringLiteral("Да\r\n").toUtf8(), QStringLiteral("Ёж"),
                                   QStringLiteral("Да\r\nЁж\r\n").toUtf8()},
                      EncodingCase{"Utf8WithBom", "\xEF\xBB\xBF" + QStringLiteral("x\r\n").toUtf8(),
                                   QStringLiteral("Ёж"),
                                   "\xEF\xBB\xBF" + QStringLiteral("x\r\nЁж\r\n").toUtf8()},
                      EncodingCase{"LongUtf8File", longUtf8, QStringLiteral("Ёж"),
                                   longUtf8 + QStringLiteral("Ёж\r\n").toUtf8()},
                      EncodingCase{"LongWindows1251File", longAnsi, QStringLiteral("Ёж"),
                                   longAnsi + CodePage::toAnsi(QStringLiteral("Ёж\r\n"))},
                      EncodingCase{"FileWithoutLastLineEnd", "a", QStringLiteral("b"), "ab\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ReadFile treats a dot file as absent, but a write must not follow that rule: it would start the
// file afresh and lose the line already there.
TEST_F(FileFolderTest, WriteFileAppendsToAHiddenFileInsteadOfReplacingIt) {
    folder.writeBytes(QStringLiteral(".journal"), "kept\r\n");
    FileFolder().WriteFile(0, QStringLiteral("new"), QStringLiteral(".journal"));
    EXPECT_EQ(bytes(QStringLiteral(".journal")), "kept\r\nnew\r\n");
}

TEST_F(FileFolderTest, WriteFileReturnsTheFailureAndGoesOn) {
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("dir.txt")));
    FileFolder files;
    // Two different obstacles: a parent folder that does not exist and a directory that already
    // has the file's name.
    const std::optional<QString> failures[] = {
        files.WriteFile(7, QStringLiteral("lost"), file(QStringLiteral("missing/x.txt"))),
        files.WriteFile(0, QStringLiteral("lost"), QStringLiteral("dir.txt"))};

    for (const auto& failure : failures) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_FALSE(failure->isEmpty());
        EXPECT_FALSE(failure->contains(folder.path())) << "the failure's own description";
    }
    // A failed write neither creates the missing folder nor replaces the directory that was in its
    // way.
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("missing"))));
    EXPECT_TRUE(QFileInfo(file(QStringLiteral("dir.txt"))).isDir());
}

// ---------------------------------------------------------------------------------------------
// Writing without a name: date and counter

TEST_F(FileFolderTest, UnnamedWritesAreNamedByDateAndCounter) {
    const QString date = today();
    FileFolder files;
    files.WriteFile(2, QStringLiteral("first"));
    files.WriteFile(3, QStringLiteral("log line"));
    files.WriteFile(2, QStringLiteral("third"));
    // If the date changed, the three files may carry different dates and the names below would be
    // wrong, so the test gives up instead of failing.
    if (today() != date) {
        GTEST_SKIP() << "the day changed during the test";
    }
    // No key Number: the counter starts at 10, the first unnamed write uses 11, and it grows
    // with every unnamed write in any folder.
    EXPECT_EQ(bytes(date + QStringLiteral("0011.txt")), "first\r\n");
    // This write used up number 12 although a log name shows no counter, which is why the next
    // receive file is 0013 and not 0012.
    EXPECT_EQ(bytes(date + QStringLiteral(".txt")), "log line\r\n");
    EXPECT_EQ(bytes(date + QStringLiteral("0013.txt")), "third\r\n");
    EXPECT_EQ(files.FileCounter(), 13);

    // Reading looks for counter 0000 whatever the counter is.
    folder.writeBytes(QStringLiteral("x0000.txt"), "zero");
    EXPECT_EQ(files.ReadFile(2, QStringLiteral("x")), QStringLiteral("zero"));
}

struct CounterCase {
    const char* name;
    // Content of Quorvel.ini, from which the counter takes its start.
    QByteArray settings;
    std::vector<int> counters; // after each unnamed write
};

void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << c.name;
}

class CounterTest : public FileFolderTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, CountsFromKeyNumberAndWrapsAfter9999) {
    const CounterCase& c = GetParam();
    // Written before the object is created, because an object reads its starting number once and
    // does not notice later changes to the key.
    folder.writeBytes(QStringLiteral("Quorvel.ini"), c.settings);
    FileFolder files;
    const QString date = today();
    for (int expected : c.counters) {
        files.WriteFile(2, QStringLiteral("m"));
        EXPECT_EQ(files.FileCounter(), expected);
        // Pads the number to four decimal digits, so 42 gives 0042.txt. The date is joined on
        // after arg has run and is not part of the pattern.
        const QString name = date + QStringLiteral("%1.txt").arg(expected, 4, 10, QChar(u'0'));
        // Only the check of the file name depends on the date; the counter is checked either way.
        if (today() == date) {
            EXPECT_TRUE(QFileInfo::exists(file(name))) << name.toStdString();
        }
    }
}

// An empty settings file gives the default start of 10, so the first write uses 11. After 9999
// comes 1, not 0. A start of 20000 is beyond the limit and leads to 1 as well, and text that is
// not a number counts as 0, so it also begins with 1.
INSTANTIATE_TEST_SUITE_P(
    Counter, CounterTest,
    ::testing::Values(CounterCase{"NoSettingsFile", "", {11, 12}},
                      CounterCase{"FromKey", "[SMS]\r\nNumber=41\r\n", {42, 43}},
                      CounterCase{"WrapsAfter9999", "[SMS]\r\nNumber=9998\r\n", {9999, 1, 2}},
                      CounterCase{"StartAboveTheLimit", "[SMS]\r\nNumber=20000\r\n", {1, 2}},
                      CounterCase{"NotANumber", "[SMS]\r\nNumber=many\r\n", {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first write uses 11. The key is then set to 500, but the same object goes on to 12, while a
// new object starts from the key and uses 501.
TEST_F(FileFolderTest, CounterReadsKeyNumberOncePerObject) {
    FileFolder files;
    files.WriteFile(2, QStringLiteral("m"));
    folder.writeBytes(QStringLiteral("Quorvel.ini"), "[SMS]\r\nNumber=500\r\n");
    files.WriteFile(2, QStringLiteral("m"));
    EXPECT_EQ(files.FileCounter(), 12);
    FileFolder fresh;
    fresh.WriteFile(2, QStringLiteral("m"));
    EXPECT_EQ(fresh.FileCounter(), 501);
}

} // namespace
