#include "files/FileFolder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

class MessageFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("log"))); }
    void TearDown() override { FileFolder::setMakeFolder(nullptr); }

    QString file(const QString& name) const { return folder.file(name); }
    void makeFolder(const QString& name) const { ASSERT_TRUE(QDir(folder.path()).mkpath(name)); }

    // The lines of today's error log in the given folder, without their time of day.
    QStringList logLines(const QString& logFolder) const {
        const QString name = (logFolder.isEmpty() ? QString() : logFolder + u'/') +
                             QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                             QStringLiteral(".txt");
        const QString text = QString::fromUtf8(folder.readBytes(name));
        QStringList lines;
        static const QRegularExpression line(
            QStringLiteral(R"(^\d{1,2}[:.]\d\d[:.]\d\d[^\t]*\t(.*)\r$)"),
            QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(text); it.hasNext();) {
            lines << it.next().captured(1);
        }
        EXPECT_EQ(text.count(u'\n'), lines.size()) << "every log line has its time and a TAB";
        return lines;
    }

    TempProgramFolder folder;
};

TEST_F(MessageFoldersTest, SettingAFolderMakesItsLastLevel) {
    makeFolder(QStringLiteral("out"));
    FileFolder files;
    files.setLogFolder(file(QStringLiteral("log")));
    files.setSendFolder(file(QStringLiteral("out")));
    EXPECT_EQ(files.Error(), QString());
    files.setReceiveFolder(file(QStringLiteral("in")));
    EXPECT_EQ(files.Error(), QString());
    EXPECT_TRUE(QFileInfo(file(QStringLiteral("in"))).isDir());
    EXPECT_EQ(files.LogFolder(), file(QStringLiteral("log")));
    EXPECT_TRUE(logLines(QStringLiteral("log")).isEmpty());
}

struct FolderErrorCase {
    const char* name;
    QString folder;                    // relative to the program folder
    FileFolder::MakeFolder makeFolder; // nullptr: the real one
    QString error;                     // prefix of Error, followed by the folder path
    QString logPrefix;
};

void PrintTo(const FolderErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderErrorTest : public MessageFoldersTest,
                        public ::testing::WithParamInterface<FolderErrorCase> {};

TEST_P(FolderErrorTest, LeavesErrorAndLogsIt) {
    const FolderErrorCase& c = GetParam();
    folder.writeBytes(QStringLiteral("plain"), "a file");
    FileFolder::setMakeFolder(c.makeFolder);
    FileFolder files;
    files.setLogFolder(file(QStringLiteral("log")));
    files.setSendFolder(file(c.folder));

    const QString error = c.error + file(c.folder);
    EXPECT_EQ(files.Error(), error);
    EXPECT_EQ(logLines(QStringLiteral("log")), QStringList{c.logPrefix + error});
    EXPECT_FALSE(QFileInfo(file(c.folder)).isDir());

    files.setReceiveFolder(file(QStringLiteral("log")));
    EXPECT_EQ(files.Error(), QString()) << "the next check starts afresh";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FolderErrorTest,
    ::testing::Values(
        FolderErrorCase{"MissingParent", "missing/out", nullptr,
                        "Error check folder existing: ", "FileIO Error;  Code: 201;  Descr: "},
        FolderErrorCase{"PathIsAFile", "plain", nullptr,
                        "Error check folder existing: ", "FileIO Error;  Code: 201;  Descr: "},
        FolderErrorCase{"StillMissingAfterCreation", "out", [](const QString&) { return true; },
                        "Can't create folder: ", "FileIO Error;  Code: 203;  Descr: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageFoldersTest, WithoutLogFolderTheLogGoesToTheProgramFolder) {
    FileFolder files;
    files.setSendFolder(file(QStringLiteral("missing/out")));
    EXPECT_EQ(logLines(QString()),
              QStringList{QStringLiteral("FileIO Error;  Code: 201;  Descr: Error check folder "
                                         "existing: ") +
                          file(QStringLiteral("missing/out"))});
}

TEST_F(MessageFoldersTest, LogLineThatCannotBeWrittenIsReportedAndNothingBreaks) {
    FileFolder files;
    files.setLogFolder(file(QStringLiteral("missing/log")));
    EXPECT_EQ(files.Error(), QStringLiteral("Error check folder existing: ") +
                                 file(QStringLiteral("missing/log")));
    ASSERT_TRUE(files.logFailure().has_value());
    EXPECT_FALSE(files.logFailure()->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("missing"))));
}

TEST_F(MessageFoldersTest, MessagesToSendAreTakenInNameOrderAndDeleted) {
    makeFolder(QStringLiteral("out"));
    makeFolder(QStringLiteral("out/d.txt"));
    for (const char* name : {"c.txt", "a.txt", "b.txt", ".0.txt", "0.txt.bak", "0.TXT", "0txt"}) {
        folder.writeBytes(QStringLiteral("out/") + QLatin1String(name),
                          QByteArray("text of ") + name + "\r\n");
    }
    FileFolder files;
    files.setLogFolder(file(QStringLiteral("log")));
    files.setSendFolder(file(QStringLiteral("out")));

    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(files.GetMsgToSend(), QStringLiteral("text of %1\r\n").arg(QLatin1String(name)));
        const QString path = file(QStringLiteral("out/") + QLatin1String(name));
        EXPECT_EQ(files.CurrentSendFile(), path);
        files.DeleteSendFile();
        EXPECT_EQ(files.Error(), QStringLiteral("OK"));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(files.CurrentSendFile(), path) << "kept after the deletion";
    }
    EXPECT_EQ(files.GetMsgToSend(), QString());
    EXPECT_EQ(files.CurrentSendFile(), QString());
    EXPECT_TRUE(logLines(QStringLiteral("log")).isEmpty());
}

TEST_F(MessageFoldersTest, ExtensionLosesItsDotsAndMatchesCase) {
    makeFolder(QStringLiteral("out"));
    folder.writeBytes(QStringLiteral("out/a.txt"), "lower");
    folder.writeBytes(QStringLiteral("out/b.TXT"), "upper");
    FileFolder files;
    files.setSendFolder(file(QStringLiteral("out")));
    files.setSendFileExt(QStringLiteral(".TXT"));
    EXPECT_EQ(files.GetMsgToSend(), QStringLiteral("upper"));
    EXPECT_EQ(files.CurrentSendFile(), file(QStringLiteral("out/b.TXT")));
}

TEST_F(MessageFoldersTest, DeletingWithoutACurrentFileIsError202) {
    makeFolder(QStringLiteral("out"));
    FileFolder files;
    files.setLogFolder(file(QStringLiteral("log")));
    files.setSendFolder(file(QStringLiteral("out")));
    EXPECT_EQ(files.GetMsgToSend(), QString());
    EXPECT_EQ(files.CurrentSendFile(), QString());

    files.DeleteSendFile();
    EXPECT_EQ(files.Error(), QStringLiteral("Error deleting file: "));

    // A file that went away after it was taken.
    folder.writeBytes(QStringLiteral("out/a.txt"), "x");
    EXPECT_EQ(files.GetMsgToSend(), QStringLiteral("x"));
    ASSERT_TRUE(QFile::remove(file(QStringLiteral("out/a.txt"))));
    files.DeleteSendFile();
    const QString gone =
        QStringLiteral("Error deleting file: ") + file(QStringLiteral("out/a.txt"));
    EXPECT_EQ(files.Error(), gone);

    EXPECT_EQ(
        logLines(QStringLiteral("log")),
        (QStringList{QStringLiteral("FileIO Error;  Code: 202;  Descr: Error deleting file: "),
                     QStringLiteral("FileIO Error;  Code: 202;  Descr: ") + gone}));
}

TEST_F(MessageFoldersTest, MissingSendFolderGivesNothingToSend) {
    FileFolder files;
    files.setSendFolder(file(QStringLiteral("missing/out")));
    EXPECT_EQ(files.GetMsgToSend(), QString());
    EXPECT_EQ(files.CurrentSendFile(), QString());
}

} // namespace
