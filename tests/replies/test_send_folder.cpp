/*
 * Drops files into a temporary folder, has a SendFolder scan it and checks what became of each
 * file. The fixture ties a ReplyDispatcher to a journal on disk and to a phone sink that collects
 * what it is handed, so a test can compare the SMS handed over, the Outgoing records and the files
 * left behind. Each test puts its files in place first and then calls scan() itself.
 */
#include "journal/JournalReader.h"
#include "replies/ReplyDispatcher.h"
#include "replies/SendFolder.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

namespace {

class SendFolderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder()));
        replies.setPhoneSink([this](const QString& via, const ReplySms& sms) {
            // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a lambda
            // returning bool cannot do.
            EXPECT_EQ(via, QStringLiteral("1"));
            handed << sms;
            return true;
        });
        ASSERT_TRUE(replies.start());
    }
    QString folder() const { return program.file(QStringLiteral("out")); }
    // The file is closed on return, which flushes the bytes before a scan reads them. A failed
    // ASSERT here ends only drop(), not the test that called it.
    void drop(const QString& name, const QByteArray& bytes) const {
        QFile file(QDir(folder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file reads as empty, so the checks on its contents fail rather than pass by
    // accident.
    QByteArray failed(const QString& name) const {
        QFile file(QDir(folder()).filePath(QStringLiteral("failed/") + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QList<OutgoingRecord> onRecord() const {
        QList<OutgoingRecord> records;
        JournalReader reader(journal.path());
        reader.readMore([&](const JournalRecord& r) {
            if (r.type == JournalRecord::Type::Outgoing) {
                records << r.outgoing;
            }
        });
        return records;
    }

    TempProgramFolder program;
    ReceivedJournal journal;
    // Takes its path from journal, so journal must stay declared above it: members are built in
    // that order.
    ReplyDispatcher replies{journal.path()};
    QList<ReplySms> handed;
};

// Each file is sent once, on record first and then deleted; those that cannot be sent go into
// failed/ with the reason as their last line, and nothing of them is sent.
TEST_F(SendFolderTest, SendsEachFileOnceAndSetsAsideWhatCannotGo) {
    // A Windows-1251 file, as Notepad of the time wrote it.
    drop(QStringLiteral("a.txt"),
         QByteArray("+79001234567\r\n") +
             QByteArray("\xc3\xee\xeb\xee\xf1\xee\xe2\xe0\xed\xe8\xe5 "
                        "\xed\xe0\xf7\xed\xb8\xf2\xf1\xff \xe2 20:00\r\n"));
    drop(QStringLiteral("b.txt"), "MegaBank\nhello\n");
    drop(QStringLiteral("c.txt"), "+79001234568\n\n");
    // A number starting with 8 goes as written, the line break inside the text is kept, and the
    // last line needs none.
    drop(QStringLiteral("d.txt"), "89001234569\nline one\nline two");
    drop(QStringLiteral("e.dat"), "+79001234570\nnot a message file\n");
    SendFolder sendFolder(folder(), replies);
    sendFolder.scan();

    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed[0].to, QStringLiteral("+79001234567"));
    EXPECT_EQ(handed[0].text, QStringLiteral("Голосование начнётся в 20:00"));
    EXPECT_EQ(handed[1].to, QStringLiteral("89001234569"));
    EXPECT_EQ(handed[1].text, QStringLiteral("line one\nline two"));
    const QList<OutgoingRecord> records = onRecord();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].kind, QStringLiteral("folder"));
    EXPECT_TRUE(records[0].answers.isEmpty());
    EXPECT_EQ(records[0].id, handed[0].replyId);

    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("e.dat")});
    EXPECT_TRUE(failed(QStringLiteral("b.txt")).startsWith("MegaBank\nhello\n"));
    EXPECT_TRUE(failed(QStringLiteral("b.txt")).endsWith("«MegaBank»\r\n"));
    EXPECT_TRUE(QString::fromUtf8(failed(QStringLiteral("c.txt")))
                    .endsWith(QStringLiteral("нет текста сообщения\r\n")));

    // Nothing is sent twice.
    sendFolder.scan();
    EXPECT_EQ(handed.size(), 2);
}

// A link in the folder is set aside as it is: what it points at is neither sent nor written.
TEST_F(SendFolderTest, LinkIsSetAsideWithoutWritingThroughIt) {
    const QString outside = program.file(QStringLiteral("secret.txt"));
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("+79001234567\nkeep out\n");
    }
    // The target holds a valid number and text, so following the link would send it, and adding
    // the reason through the link would change it.
    ASSERT_TRUE(QFile::link(outside, QDir(folder()).filePath(QStringLiteral("link.txt"))));
    SendFolder sendFolder(folder(), replies);
    sendFolder.scan();
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(folder()).filePath(QStringLiteral("failed/link.txt"))).isSymLink());
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "+79001234567\nkeep out\n");
}

// A number that said «СТОП» gets nothing from the folder either; a journal that cannot be
// written keeps the file for a later scan.
TEST_F(SendFolderTest, StoppedNumberAndUnwritableJournal) {
    TakenMessage stop;
    stop.takenAt = QDateTime::currentDateTime();
    stop.identity = QStringLiteral("TPDU-STOP");
    stop.sender = QStringLiteral("+79001234567");
    stop.text = QStringLiteral("Стоп");
    // SetUp() has already started the dispatcher, which knows only the journal's path, so it has
    // to learn of this message from the file.
    ASSERT_TRUE(journal.append(stop));
    drop(QStringLiteral("a.txt"), "+79001234567\nnews\n");
    SendFolder sendFolder(folder(), replies);
    sendFolder.scan();
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_TRUE(
        QString::fromUtf8(failed(QStringLiteral("a.txt"))).contains(QStringLiteral("СТОП")));

    // /dev/full opens like a file but fails every write as if the disk were full. The record
    // cannot be made, and without it nothing may be sent.
    ReplyDispatcher full(QStringLiteral("/dev/full"));
    full.setPhoneSink([this](const QString&, const ReplySms& sms) {
        handed << sms;
        return true;
    });
    // This number never sent the stop word, so only the journal can hold the file back.
    drop(QStringLiteral("b.txt"), "+79007654321\nnews\n");
    SendFolder stuck(folder(), full);
    stuck.scan();
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("b.txt"))));
}

} // namespace
