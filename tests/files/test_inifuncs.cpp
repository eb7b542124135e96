/*
 * Checks the INI functions and the settings built on them against files with exactly known bytes.
 * Reading tests fix how sections, keys, quotes, lengths and encodings are interpreted; writing
 * tests compare the whole file and then read the value back, so both directions must agree.
 * Damaged files, directories, links and folders that cannot be written show when a write must
 * leave the disk as it was. The settings tests pass no path: they rely on a live TempProgramFolder
 * to make its Quorvel.ini the one that is used.
 */
#include "files/CodePage.h"
#include "files/INIFuncs.h"
#include "files/Settings.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <optional>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace {

// Gives the bytes a Windows-1251 file would hold, so that a case can state the same Cyrillic text
// in either encoding.
QByteArray ansi(const QString& text) {
    return CodePage::toAnsi(text);
}

QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadCase {
    const char* name;
    std::optional<QByteArray> file; // nothing: no file at all
    QString section;
    QString key;
    QString defaultValue;
    QString expected;
};

// Keeps failure output to the case name; found through argument-dependent lookup, so it belongs in
// the namespace of ReadCase.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadIniTest : public ::testing::TestWithParam<ReadCase> {};

// Passes the full path of the file, so the outcome depends on that file and the arguments, not on
// the program's own settings.
TEST_P(ReadIniTest, ReadsLikeTheWindowsProfileFunctions) {
    const ReadCase& c = GetParam();
    TempProgramFolder folder;
    // An empty QByteArray still creates a file with no content; only nullopt leaves the file out.
    // The two are separate cases.
    if (c.file) {
        folder.writeBytes(QStringLiteral("t.ini"), *c.file);
    }
    EXPECT_EQ(ReadIni(folder.file(QStringLiteral("t.ini")), c.section, c.key, c.defaultValue),
              c.expected);
}

// Longer than the 254 characters a read returns, so it shows the cut both for a stored value and
// for a default.
const QString longValue = QString(300, u'x');

// Only the first section of a given name is searched, even when the key exists in a later one.
// Quotes are dropped only as a matching pair, and after the outer spaces are trimmed, so a quoted
// value keeps its inner spaces. An empty value counts as present and beats the default. The 254
// limit counts characters, not bytes: 300 Cyrillic letters take 600 bytes in UTF-8, and 254
// letters come back.
INSTANTIATE_TEST_SUITE_P(
    Profile, ReadIniTest,
    ::testing::Values(
        ReadCase{"NoFile", std::nullopt, "Phone", "ComPort", "1", "1"},
        ReadCase{"NoSection", QByteArray("[SMS]\r\nNumber=5\r\n"), "Phone", "ComPort", "1", "1"},
        ReadCase{"NoKey", QByteArray("[Phone]\r\nLog=1\r\n"), "Phone", "ComPort", "1", "1"},
        ReadCase{"NamesIgnoreCase", QByteArray("[pHONE]\r\ncomPORT=3\r\n"), "Phone", "ComPort", "1",
                 "3"},
        ReadCase{"CyrillicSectionIgnoresCase", ansi(QStringLiteral("[Выборы]\r\n0=да,ага\r\n")),
                 QStringLiteral("ВЫБОРЫ"), "0", "", QStringLiteral("да,ага")},
        ReadCase{"FirstOfTwoEqualSections", QByteArray("[A]\r\nk=1\r\n[a]\r\nk=2\r\nj=3\r\n"), "A",
                 "k", "d", "1"},
        ReadCase{"KeyOnlyInSecondEqualSection", QByteArray("[A]\r\nk=1\r\n[A]\r\nj=3\r\n"), "A",
                 "j", "d", "d"},
        ReadCase{"FirstOfTwoEqualKeys", QByteArray("[A]\r\nk=1\r\nK=2\r\n"), "A", "k", "d", "1"},
        ReadCase{"EmptyValueIsNotTheDefault", QByteArray("[Phone]\r\nComPortSpeed=\r\n"), "Phone",
                 "ComPortSpeed", "19200", ""},
        ReadCase{"ValueCutTo254", "[A]\r\nk=" + longValue.toLatin1() + "\r\n", "A", "k", "",
                 longValue.left(254)},
        ReadCase{"DefaultCutTo254", QByteArray(), "A", "k", longValue, longValue.left(254)},
        ReadCase{"SpacesAroundNamesAndValue", QByteArray("  [ A ]  \r\n  k  =  v w  \r\n"), "A",
                 "k", "", "v w"},
        ReadCase{"DoubleQuotesDropped", QByteArray("[A]\r\nk=\" v \"\r\n"), "A", "k", "", " v "},
        ReadCase{"SingleQuotesDropped", QByteArray("[A]\r\nk='v'\r\n"), "A", "k", "", "v"},
        ReadCase{"UnpairedQuoteKept", QByteArray("[A]\r\nk=\"v'\r\n"), "A", "k", "", "\"v'"},
        ReadCase{"EqualsSignInValue", QByteArray("[A]\r\nk=a=b\r\n"), "A", "k", "", "a=b"},
        ReadCase{"LfLineEnds", QByteArray("[A]\nk=1\n[B]\nk=2\n"), "B", "k", "", "2"},
        ReadCase{"CrLineEnds", QByteArray("[A]\rk=1\r[B]\rk=2"), "B", "k", "", "2"},
        ReadCase{"LastLineWithoutLineEnd", QByteArray("[A]\r\nk=1"), "A", "k", "", "1"},
        ReadCase{"KeyBeforeAnySectionIgnored", QByteArray("k=0\r\n[A]\r\nj=1\r\n"), "A", "k", "d",
                 "d"},
        ReadCase{"CommentedKeyIgnored", QByteArray("[A]\r\n;k=1\r\n"), "A", "k", "d", "d"},
        ReadCase{"KeyOfNextSectionNotRead", QByteArray("[A]\r\n[B]\r\nk=1\r\n"), "A", "k", "d",
                 "d"},
        ReadCase{"Windows1251Value", ansi(QStringLiteral("[SMSreports]\r\nDelivered=Дошло\r\n")),
                 "SMSreports", "Delivered", "", QStringLiteral("Дошло")},
        ReadCase{"Utf8File", utf8(QStringLiteral("[Выборы]\nответ=Да\n")), QStringLiteral("выборы"),
                 QStringLiteral("Ответ"), "", QStringLiteral("Да")},
        ReadCase{"Utf8FileWithBom", "\xEF\xBB\xBF" + utf8(QStringLiteral("[A]\r\nk=Ёж\r\n")), "A",
                 "k", "", QStringLiteral("Ёж")},
        ReadCase{"Utf8ValueCutBy254Characters",
                 utf8(QStringLiteral("[A]\r\nk=") + QString(300, u'ж') + QStringLiteral("\r\n")),
                 "A", "k", "", QString(254, u'ж')},
        ReadCase{"CtrlZAtEndOfOldFile", QByteArray("[A]\r\nk=1\r\n\x1A"), "A", "k", "", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Writing

struct WriteCase {
    const char* name;
    // With nullopt the file does not exist and the write has to create it.
    std::optional<QByteArray> before;
    QString section;
    QString key;
    QString value;
    // The complete file expected afterwards, so that damage outside the written key is noticed
    // too.
    QByteArray after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteIniTest : public ::testing::TestWithParam<WriteCase> {};

// Checks the write twice: the raw bytes show what was stored, and reading the key back shows that
// ReadIni finds it under the same names.
TEST_P(WriteIniTest, ChangesOnlyTheOneKey) {
    const WriteCase& c = GetParam();
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("t.ini"));
    if (c.before) {
        folder.writeBytes(QStringLiteral("t.ini"), *c.before);
    }
    WriteIni(path, c.section, c.key, c.value);
    EXPECT_EQ(folder.readBytes(QStringLiteral("t.ini")), c.after);
    // Repeats the replacement WriteIni makes. CR and LF each become one space, since a line end
    // inside a value would start a new line in the file; CR LF therefore gives two spaces.
    const QString stored = QString(c.value).replace(u'\r', u' ').replace(u'\n', u' ');
    // The cut belongs to reading only: a value of 300 characters is stored whole but comes back as
    // 254. The default differs from every value written, so a key that was not found would show.
    EXPECT_EQ(ReadIni(path, c.section, c.key, QStringLiteral("default")), stored.left(254));
}

// Holds what a parse and rewrite of the whole file could easily lose: a comment, a key with spaces
// around it and other capitals, a line without an equals sign, and a blank line between sections.
const QByteArray settingsFile = "; hand-written settings\r\n"
                                "[Phone]\r\n"
                                "Log=1\r\n"
                                "  comport = 3 \r\n"
                                "strange line without equals\r\n"
                                "\r\n"
                                "[SMS]\r\n"
                                "Number=10\r\n";

// A replaced line keeps the key's spelling from the file but loses its spaces, so "  comport = 3 "
// becomes comport=7. A new key goes after the last non-blank line of its section, ahead of the
// blank line that separates the next one. An unfinished last line is ended before a section is
// appended. A file with LF line ends gets LF for new lines too, while a new file uses CR LF and
// Windows-1251.
INSTANTIATE_TEST_SUITE_P(
    Profile, WriteIniTest,
    ::testing::Values(
        WriteCase{"CreatesFile", std::nullopt, "Phone", "ComPort", "5", "[Phone]\r\nComPort=5\r\n"},
        WriteCase{"FillsEmptyFile", QByteArray(), "Phone", "ComPort", "5",
                  "[Phone]\r\nComPort=5\r\n"},
        WriteCase{"ReplacesKeyInPlaceKeepingEveryOtherByte", settingsFile, "PHONE", "ComPort", "7",
                  "; hand-written settings\r\n"
                  "[Phone]\r\n"
                  "Log=1\r\n"
                  "comport=7\r\n"
                  "strange line without equals\r\n"
                  "\r\n"
                  "[SMS]\r\n"
                  "Number=10\r\n"},
        WriteCase{"AddsKeyAtEndOfSectionBeforeBlankLine", settingsFile, "Phone", "ComPortSpeed",
                  "9600",
                  "; hand-written settings\r\n"
                  "[Phone]\r\n"
                  "Log=1\r\n"
                  "  comport = 3 \r\n"
                  "strange line without equals\r\n"
                  "ComPortSpeed=9600\r\n"
                  "\r\n"
                  "[SMS]\r\n"
                  "Number=10\r\n"},
        WriteCase{"AppendsMissingSection", QByteArray("[A]\r\nk=1"), "Phone", "ComPort", "2",
                  "[A]\r\nk=1\r\n[Phone]\r\nComPort=2\r\n"},
        WriteCase{"WritesIntoFirstOfTwoEqualSections", QByteArray("[A]\r\nk=1\r\n[A]\r\nk=2\r\n"),
                  "a", "k", "9", "[A]\r\nk=9\r\n[A]\r\nk=2\r\n"},
        WriteCase{"CrAndLfBecomeSpaces", std::nullopt, "A", "k", "a\r\nb\rc\nd",
                  "[A]\r\nk=a  b c d\r\n"},
        WriteCase{"EmptyValue", QByteArray("[Phone]\r\nComPort=3\r\n"), "Phone", "ComPort", "",
                  "[Phone]\r\nComPort=\r\n"},
        WriteCase{"LongValueStoredWhole", std::nullopt, "A", "k", longValue,
                  "[A]\r\nk=" + longValue.toLatin1() + "\r\n"},
        WriteCase{"KeepsLfLineEnds", QByteArray("[A]\nk=1\n"), "B", "k", "2",
                  "[A]\nk=1\n[B]\nk=2\n"},
        WriteCase{"NewFileIsWindows1251", std::nullopt, QStringLiteral("Выборы"), "0",
                  QStringLiteral("Да,Ага"), ansi(QStringLiteral("[Выборы]\r\n0=Да,Ага\r\n"))},
        WriteCase{"Windows1251FileStaysWindows1251", ansi(QStringLiteral("[Б]\r\nk=ё\r\n")),
                  QStringLiteral("б"), "j", QStringLiteral("Ж"),
                  ansi(QStringLiteral("[Б]\r\nk=ё\r\nj=Ж\r\n"))},
        WriteCase{"Utf8FileStaysUtf8", utf8(QStringLiteral("[Б]\nk=ё\n")), QStringLiteral("Б"), "k",
                  QStringLiteral("Жук"), utf8(QStringLiteral("[Б]\nk=Жук\n"))},
        WriteCase{"Utf8BomKept", "\xEF\xBB\xBF" + utf8(QStringLiteral("[A]\r\nk=ё\r\n")), "A", "j",
                  QStringLiteral("Ж"),
                  "\xEF\xBB\xBF" + utf8(QStringLiteral("[A]\r\nk=ё\r\nj=Ж\r\n"))}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Damaged files: read as missing, never rewritten

struct DamagedCase {
    const char* name;
    // Expected unchanged after the write attempt, so it serves as both input and result.
    QByteArray bytes;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns the 256 byte values in ascending order, so the first one is NUL. Dropping that byte with
// mid(1) gives binary data that a search for NUL alone would not recognise.
QByteArray everyByte() {
    QByteArray b;
    for (int i = 0; i < 256; ++i) {
        b.append(static_cast<char>(i));
    }
    return b;
}

// Writes a little-endian byte order mark and then each code unit with its low byte first, so the
// letter P becomes 50 00.
QByteArray utf16(const QString& text) {
    QByteArray b("\xFF\xFE");
    for (QChar c : text) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

class DamagedIniTest : public ::testing::TestWithParam<DamagedCase> {};

// Apart from the case without line ends, the files do contain ComPort=3 in some form. Getting the
// default 1 therefore shows that the file as a whole was refused, not that the key was absent.
TEST_P(DamagedIniTest, ReadsAsMissingAndIsNeverRewritten) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("t.ini"));
    folder.writeBytes(QStringLiteral("t.ini"), GetParam().bytes);

    EXPECT_EQ(
        ReadIni(path, QStringLiteral("Phone"), QStringLiteral("ComPort"), QStringLiteral("1")),
        QStringLiteral("1"));
    WriteIni(path, QStringLiteral("Phone"), QStringLiteral("ComPort"), QStringLiteral("4"));
    EXPECT_EQ(folder.readBytes(QStringLiteral("t.ini")), GetParam().bytes);
    // The listing includes hidden files, so a leftover temporary file with a leading dot would be
    // counted as well.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left behind";
}

// The explicit length of 21 keeps the NUL and the CR LF after it; built from the plain literal,
// the array would end at the NUL. The last two cases are ordinary letters, refused because a
// single line runs to 100 KiB, even when a valid section comes before it.
INSTANTIATE_TEST_SUITE_P(
    Profile, DamagedIniTest,
    ::testing::Values(DamagedCase{"NulByte", QByteArray("[Phone]\r\nComPort=3\0\r\n", 21)},
                      DamagedCase{"Binary", "[Phone]\r\nComPort=3\r\n" + everyByte()},
                      DamagedCase{"BinaryWithoutNul",
                                  "[Phone]\r\nComPort=3\r\n" + everyByte().mid(1)},
                      DamagedCase{"Utf16", utf16(QStringLiteral("[Phone]\r\nComPort=3\r\n"))},
                      DamagedCase{"NoLineEnds", QByteArray(100 * 1024, 'x')},
                      DamagedCase{"VeryLongLine", "[Phone]\r\nComPort=3\r\n" +
                                                      QByteArray(100 * 1024, 'x') + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory under the name of the settings file gives the default on reading, and a write must
// not put a file in its place.
TEST(IniFile, DirectoryReadsAsMissingAndStaysADirectory) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("Quorvel.ini"));
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_EQ(ReadIni(path, QStringLiteral("Phone"), QStringLiteral("Log"), QStringLiteral("0")),
              QStringLiteral("0"));
    WriteIni(path, QStringLiteral("Phone"), QStringLiteral("Log"), QStringLiteral("1"));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(IniFile, WriteReplacesTheFileAndKeepsItsPermissions) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("t.ini"));
    folder.writeBytes(QStringLiteral("t.ini"), "[A]\r\nk=1\r\n");
    // Qt reports the rights of the current user separately from those of the owner. The test runs
    // as the owner, so both sets are named here to match what is read back.
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadUser | QFileDevice::WriteUser;
    ASSERT_TRUE(QFile::setPermissions(path, permissions));

    WriteIni(path, QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_EQ(folder.readBytes(QStringLiteral("t.ini")), "[A]\r\nk=2\r\n");
    // The mask keeps the read, write and execute bits of owner, user, group and others. The new
    // content arrives as a new file, which would have permissions of its own if the old ones were
    // not carried over.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, permissions & 0x7777);
    // An exact list, hidden files included: the temporary file must be gone and the target must
    // still have its name.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("t.ini")});
}

TEST(IniFile, WriteThroughALinkKeepsTheLink) {
    TempProgramFolder folder;
    folder.writeBytes(QStringLiteral("real.ini"), "[A]\r\nk=1\r\n");
    const QString link = folder.file(QStringLiteral("t.ini"));
    // The first argument is the existing file and the second the link to create, so t.ini points
    // to real.ini.
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("real.ini")), link));

    WriteIni(link, QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("2"));
    // Replacing the file at the link's own path would turn the link into a regular file and leave
    // real.ini with the old value. The write has to follow the link and replace its target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(folder.readBytes(QStringLiteral("real.ini")), "[A]\r\nk=2\r\n");
}

TEST(IniFile, WriteThatCannotReplaceTheFileLeavesItAlone) {
    // Root may create files in a folder without write permission, so the write would succeed and
    // the test would have nothing to show.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into every folder";
    }
    TempProgramFolder folder;
    folder.writeBytes(QStringLiteral("t.ini"), "[A]\r\nk=1\r\n");
    // The file itself is writable, its folder is not: no temporary file, so no write at all.
    const auto permissions = QFile::permissions(folder.path());
    // Read and execute let the folder be listed and entered, but no entry can be created in it or
    // removed from it.
    ASSERT_TRUE(
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    WriteIni(folder.file(QStringLiteral("t.ini")), QStringLiteral("A"), QStringLiteral("k"),
             QStringLiteral("2"));
    // Restored before the checks, because without write permission on the folder the file in it
    // could not be deleted when the test is over.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), permissions));
    EXPECT_EQ(folder.readBytes(QStringLiteral("t.ini")), "[A]\r\nk=1\r\n");
}

// A missing parent folder makes the write do nothing; it is not created on the way.
TEST(IniFile, WriteIntoMissingFolderCreatesNothing) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("missing/t.ini"));
    WriteIni(path, QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1"));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("missing"))));
}

// ---------------------------------------------------------------------------------------------
// The settings catalogue

struct CatalogueCase {
    const char* name;
    // Points to the catalogue entry itself, so the test uses the same object as callers of
    // Settings::read.
    const SettingKey* key;
    // Section and key are repeated here as literals, not taken from the entry, so that renaming
    // one in the catalogue fails the test. Values already stored under the old name would no
    // longer be found.
    const char* section;
    const char* keyName;
    QString defaultValue;
};

void PrintTo(const CatalogueCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsCatalogueTest : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(SettingsCatalogueTest, KeyAndDefaultAsDocumented) {
    const CatalogueCase& c = GetParam();
    // Settings::read takes no path, so this object must exist before the first read. Its folder
    // has no Quorvel.ini yet, which brings out the default.
    TempProgramFolder folder;
    EXPECT_STREQ(c.key->section, c.section);
    EXPECT_STREQ(c.key->key, c.keyName);
    EXPECT_EQ(Settings::read(*c.key), c.defaultValue) << "no settings file";

    // Starting with a QByteArray makes each + join text; two plain char pointers could not be
    // added. The file appears after the first read, so the second read finds its value only if the
    // missing file was not remembered.
    folder.writeBytes(QStringLiteral("Quorvel.ini"),
                      QByteArray("[") + c.section + "]\r\n" + c.keyName + "=by hand\r\n");
    EXPECT_EQ(Settings::read(*c.key), QStringLiteral("by hand")) << "read on every use";
}

// Settings::Suspended is looked up in the file as Sepended. Correcting that spelling in the
// catalogue alone would make values stored under it read as missing.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsCatalogueTest,
    ::testing::Values(
        CatalogueCase{"ComPort", &Settings::ComPort, "Phone", "ComPort", "1"},
        CatalogueCase{"ComPortSpeed", &Settings::ComPortSpeed, "Phone", "ComPortSpeed", "19200"},
        CatalogueCase{"Device", &Settings::Device, "Phone", "Device", ""},
        CatalogueCase{"Log", &Settings::Log, "Phone", "Log", "0"},
        CatalogueCase{"BatteryLevel", &Settings::BatteryLevel, "Phone", "BatteryLevel", "AT+CBC"},
        CatalogueCase{"Number", &Settings::Number, "SMS", "Number", "10"},
        CatalogueCase{"ToLatin", &Settings::ToLatin, "SMS", "ToLatin", "0"},
        CatalogueCase{"LongID", &Settings::LongID, "SMS", "LongID", "1"},
        CatalogueCase{"Delivered", &Settings::Delivered, "SMSreports", "Delivered",
                      QStringLiteral("Доставлено")},
        CatalogueCase{"Sepended", &Settings::Suspended, "SMSreports", "Sepended",
                      QStringLiteral("Отложено")},
        CatalogueCase{"Deleted", &Settings::Deleted, "SMSreports", "Deleted",
                      QStringLiteral("Удалено")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, WritesIntoQuorvelIniOfTheProgramFolder) {
    TempProgramFolder folder;
    Settings::write(Settings::ComPort, QStringLiteral("3"));
    EXPECT_EQ(Settings::filePath(), folder.file(QStringLiteral("Quorvel.ini")));
    EXPECT_EQ(folder.readBytes(QStringLiteral("Quorvel.ini")), "[Phone]\r\nComPort=3\r\n");
    // The stored 3 differs from the catalogue default of 1 and from the empty string passed here,
    // so it can only have come from the file.
    EXPECT_EQ(Settings::read(Settings::ComPort, QString()), QStringLiteral("3"));
}

} // namespace

// Files that are there but are no settings file: each says why, is read as missing and is
// never rewritten.
TEST(ProfileFileProblem, DamagedFilesSayWhyAndStayAsTheyWere) {
    TempProgramFolder folder;
    // Ends in a Cyrillic letter, which takes two bytes in UTF-8. Leaving off the last byte
    // therefore cuts through a letter, while the full text serves below as a file without a
    // problem.
    const QByteArray utf8 = QStringLiteral("[Phone]\r\nComPort=Порт").toUtf8();
    // Cases with NUL bytes give their length explicitly, since the array would otherwise end at
    // the first NUL. The literal after \x7F is split because E is a hex digit and would be read as
    // part of the escape.
    struct Case {
        const char* name;
        QByteArray bytes; // empty: a folder
        // A fragment of the Russian message that names the cause; the rest of the wording is left
        // open.
        const char* says;
    } cases[] = {
        {"binary",
         QByteArray("\x7F"
                    "ELF\x02\x01\x01\x00\x00",
                    9),
         "двоичные данные"},
        {"utf16", QByteArray("\xFF\xFE[\x00P\x00]\x00", 8), "UTF-16"},
        {"cut off", utf8.left(utf8.size() - 1), "посреди символа"},
        {"cut off with BOM", "\xEF\xBB\xBF[Phone]\r\nComPort=\xD0", "посреди символа"},
        {"oversized", QByteArray(20 * 1024 * 1024, 'a'), "больше 16 МиБ"},
        {"folder", {}, "папка"},
    };
    for (const Case& c : cases) {
        const QString path = folder.file(QString::fromLatin1(c.name));
        // Empty content stands for a directory, so an empty file cannot be expressed as a case in
        // this table.
        if (c.bytes.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            folder.writeBytes(QString::fromLatin1(c.name), c.bytes);
        }
        const auto problem = ProfileFileProblem(path);
        // Stops the test here if no problem was reported, because the next line dereferences the
        // optional.
        ASSERT_TRUE(problem.has_value()) << c.name;
        EXPECT_TRUE(problem->contains(QString::fromUtf8(c.says))) << qPrintable(*problem);
        EXPECT_EQ(
            ReadIni(path, QStringLiteral("Phone"), QStringLiteral("ComPort"), QStringLiteral("1")),
            QStringLiteral("1"))
            << c.name;
        WriteIni(path, QStringLiteral("Phone"), QStringLiteral("ComPort"), QStringLiteral("3"));
        // The folder case has no bytes to compare, so the unchanged content is checked for regular
        // files only.
        if (!c.bytes.isEmpty()) {
            EXPECT_EQ(folder.readBytes(QString::fromLatin1(c.name)), c.bytes) << c.name;
        }
    }
    // A whole file, a missing one, and Windows-1251 text ending in a letter are fine.
    folder.writeBytes(QStringLiteral("whole"), utf8);
    // In Windows-1251 the last two bytes are two letters. C4 would start a UTF-8 pair, but E0
    // cannot continue it, so the file counts as Windows-1251 and not as UTF-8 cut off in
    // mid-letter.
    folder.writeBytes(QStringLiteral("ansi"), "[Phone]\r\nName=\xC4\xE0");
    // A file that does not exist is no problem either: nullopt means there is nothing to report,
    // not that the file is there.
    for (const char* name : {"whole", "missing", "ansi"}) {
        EXPECT_EQ(ProfileFileProblem(folder.file(QString::fromLatin1(name))), std::nullopt) << name;
    }
}
