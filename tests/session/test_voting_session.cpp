#include "files/ProgramFolder.h"
#include "gateway/GatewaySettings.h"
#include "journal/ReceivedJournal.h"
#include "journal/RecordKey.h"
#include "session/VotingSession.h"
#include "tests/common/TempProgramFolder.h"
#include "voting/AuditPackage.h"
#include "voting/ResultsExport.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

namespace {

// A List.ini of one voting with two answers and one vote per number.
void writeVoting(const TempProgramFolder& folder, const QString& rules = QString()) {
    folder.writeBytes(QStringLiteral("List.ini"),
                      QStringLiteral("[Опрос]\r\n0=да,yes\r\n1=нет\r\n%1").arg(rules).toUtf8());
}

QString listFile(const TempProgramFolder& folder) {
    return folder.file(QStringLiteral("List.ini"));
}

int linesOf(const QByteArray& journal, const char* prefix) {
    int count = 0;
    for (const QByteArray& line : journal.split('\n')) {
        count += line.startsWith(prefix) ? 1 : 0;
    }
    return count;
}

} // namespace

// The voting's life as the window drives it, without a window: typed-in messages count, the
// marks go into the journal, a reopened voting counts the same, a reset starts again from 0.
TEST(VotingSessionLife, CountsMarksAndReopensFromTheJournal) {
    TempProgramFolder folder;
    writeVoting(folder);
    const QDateTime at = QDateTime::currentDateTime();
    {
        VotingSession session;
        ASSERT_TRUE(session.open(QStringLiteral("Опрос"), listFile(folder), 60));
        session.takeMessages(GatewaySettings{});
        EXPECT_TRUE(session.hasVoting());
        ASSERT_TRUE(session.takeTyped(QStringLiteral("да"), 3, at));
        ASSERT_TRUE(session.takeTyped(QStringLiteral("нет-2"), 1, at));
        ASSERT_TRUE(session.takeTyped(QStringLiteral("может"), 1, at));
        EXPECT_EQ(session.results().counter().PointCounts()[0], 3);
        EXPECT_EQ(session.results().counter().PointCounts()[1], 2);
        EXPECT_EQ(session.results().rejected(), 1);
    }
    const QByteArray journal = folder.readBytes(QStringLiteral("Received.txt"));
    EXPECT_EQ(linesOf(journal, "M\t"), 5);

    VotingSession again;
    ASSERT_TRUE(again.open(QStringLiteral("Опрос"), listFile(folder), 60));
    EXPECT_EQ(again.results().counter().PointCounts()[0], 3);
    EXPECT_EQ(again.results().counter().PointCounts()[1], 2);
    ASSERT_TRUE(again.reset(at.addSecs(1)));
    EXPECT_EQ(again.results().counter().total(), 0);
    EXPECT_EQ(linesOf(folder.readBytes(QStringLiteral("Received.txt")), "R\t"), 1);
}

// Nothing can feed a voting without a phone or the gateway: the start is refused and nothing is
// marked; a run the journal leaves open ends when the voting is opened to take messages again.
TEST(VotingSessionLife, StartNeedsASourceAndAnOpenRunEndsOnReopening) {
    TempProgramFolder folder;
    writeVoting(folder);
    VotingSession session;
    ASSERT_TRUE(session.open(QStringLiteral("Опрос"), listFile(folder), 60));
    session.takeMessages(GatewaySettings{});
    EXPECT_EQ(session.start(60), VotingSession::StartRefusal::NoSource);
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(linesOf(folder.readBytes(QStringLiteral("Received.txt")), "S\t"), 0);

    // A start mark without its end, as a crash leaves it.
    ASSERT_TRUE(
        ReceivedJournal(folder.file(QStringLiteral("Received.txt")))
            .append({JournalRecord::mark(JournalRecord::Type::Start, QStringLiteral("Опрос"),
                                         QDateTime::currentDateTime())}));

    VotingSession reopened;
    ASSERT_TRUE(reopened.open(QStringLiteral("Опрос"), listFile(folder), 60));
    EXPECT_TRUE(reopened.results().isRunning());
    reopened.takeMessages(GatewaySettings{});
    EXPECT_FALSE(reopened.results().isRunning());
    EXPECT_EQ(linesOf(folder.readBytes(QStringLiteral("Received.txt")), "E\t"), 1);
}

// The export writes both CSV files and the picture it is given; without a picture it says so.
TEST(VotingSessionLife, ExportWritesTheFilesAndNamesAMissingPicture) {
    TempProgramFolder folder;
    writeVoting(folder);
    VotingSession session;
    ASSERT_TRUE(session.open(QStringLiteral("Опрос"), listFile(folder), 60));
    ASSERT_TRUE(session.takeTyped(QStringLiteral("да"), 1, QDateTime::currentDateTime()));
    const QString out = folder.file(QStringLiteral("out"));
    EXPECT_EQ(session.exportResults(out, [] { return QByteArray("png"); }), std::nullopt);
    const ResultsExport::Files files = ResultsExport::fileNames(out, QStringLiteral("Опрос"));
    EXPECT_TRUE(QFile::exists(files.results));
    EXPECT_TRUE(QFile::exists(files.messages));
    EXPECT_TRUE(QFile::exists(files.board));
    const auto failure = session.exportResults(out, [] { return QByteArray(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(files.board));
}

// A journal with nothing of ours is never written to: the voting cannot start, nothing typed in
// is taken, the gateway is not listened to; set aside, the voting goes on with a new journal.
TEST(VotingSessionLife, AJournalThatIsNotOursIsLeftAloneUntilSetAside) {
    TempProgramFolder folder;
    writeVoting(folder);
    const QByteArray foreign = "2026-03-01 10:05:07;+7900;да\r\n2026-03-01 10:05:08;+7901;нет\r\n";
    folder.writeBytes(QStringLiteral("Received.txt"), foreign);
    VotingSession session;
    session.open(QStringLiteral("Опрос"), listFile(folder), 60);
    GatewaySettings gateway;
    gateway.enabled = true;
    gateway.secret = QStringLiteral("s");
    gateway.port = 0;
    session.takeMessages(gateway);
    EXPECT_TRUE(session.isJournalUnreadable());
    EXPECT_EQ(session.firstUnreadableLine(), 1);
    EXPECT_EQ(session.gateway(), nullptr);
    EXPECT_EQ(session.start(60), VotingSession::StartRefusal::JournalUnreadable);
    EXPECT_FALSE(session.takeTyped(QStringLiteral("да"), 1, QDateTime::currentDateTime()));
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received.txt")), foreign);

    const QDateTime at(QDate(2026, 12, 25), QTime(17, 40, 5));
    const auto aside = session.setJournalAside(at);
    ASSERT_TRUE(aside.has_value()) << session.errorString().toStdString();
    EXPECT_EQ(*aside, folder.file(QStringLiteral("Received-20261225-174005.txt")));
    EXPECT_EQ(folder.readBytes(QStringLiteral("Received-20261225-174005.txt")), foreign);
    EXPECT_FALSE(session.isJournalUnreadable());
    EXPECT_TRUE(session.takeTyped(QStringLiteral("да"), 1, at));
    EXPECT_EQ(session.results().counter().PointCounts()[0], 1);
}

// The record as the program keeps it: a reset is signed at its own line, the export signs the
// whole journal and writes the auditor's package, which the verifier accepts; one byte changed
// in the package's journal and it does not.
TEST(VotingSessionRecord, AnExportedRunVerifiesAndAChangedByteDoesNot) {
    TempProgramFolder folder;
    writeVoting(folder);
    const std::optional<SigningKey> key = SigningKey::generate(QStringLiteral("test-key"));
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(RecordKey::writeVerifierKey(folder.path(), key->verifier()), std::nullopt);
    VotingSession::RecordSettings settings;
    settings.record.origin = QStringLiteral("quorvel/test");
    settings.verifierKeyPath = folder.file(RecordKey::verifierFileName(QStringLiteral("test-key")));
    VotingSession session;
    session.startRecord(settings, key);
    ASSERT_TRUE(session.open(QStringLiteral("Опрос"), listFile(folder), 60));
    const QDateTime at = QDateTime::currentDateTime();
    ASSERT_TRUE(session.takeTyped(QStringLiteral("нет"), 2, at));
    ASSERT_TRUE(session.reset(at));
    // Header, two messages and the reset mark: the checkpoint ends at the mark.
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("checkpoints/000000000003.note"))));
    EXPECT_EQ(session.results().checkpointSize(), 3);
    EXPECT_EQ(session.results().checkpointRoot().size(), 8);
    ASSERT_TRUE(session.takeTyped(QStringLiteral("да"), 3, at));

    const QString out = folder.file(QStringLiteral("out"));
    ASSERT_EQ(session.exportResults(out, [] { return QByteArray("png"); }), std::nullopt);
    const QString package = QDir(out).filePath(AuditPackage::folderName(QStringLiteral("Опрос")));
    const auto verify = [&package] {
        QProcess verifier;
        verifier.start(QStringLiteral(QUORVEL_VERIFY), {package});
        verifier.waitForFinished(60000);
        return std::pair{verifier.exitCode(), QString::fromUtf8(verifier.readAll())};
    };
    const auto [status, said] = verify();
    EXPECT_EQ(status, 0) << said.toStdString();

    QFile journal(QDir(package).filePath(QStringLiteral("Received.txt")));
    ASSERT_TRUE(journal.open(QIODevice::ReadWrite));
    QByteArray bytes = journal.readAll();
    const qsizetype at3 = bytes.indexOf("\tда\t");
    ASSERT_GT(at3, 0);
    bytes[at3 + 1] = 'x';
    journal.seek(0);
    journal.write(bytes);
    journal.close();
    EXPECT_EQ(verify().first, 1);
}

// A large journal is read on a thread of its own: the voting is the same as opened at once,
// progress is told on the way, and the voting cannot start until it is open.
TEST(VotingSessionLife, OpenedInTheBackgroundCountsAsOpenedAtOnce) {
    TempProgramFolder folder;
    writeVoting(folder);
    {
        VotingSession writer;
        ASSERT_TRUE(writer.open(QStringLiteral("Опрос"), listFile(folder), 60));
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(writer.takeTyped(i % 3 == 0 ? QStringLiteral("нет") : QStringLiteral("да"),
                                         1, QDateTime::currentDateTime()));
        }
    }
    VotingSession atOnce;
    ASSERT_TRUE(atOnce.open(QStringLiteral("Опрос"), listFile(folder), 60));

    VotingSession session;
    QSignalSpy progress(&session, &VotingSession::openProgress);
    QSignalSpy opened(&session, &VotingSession::opened);
    session.openInBackground(QStringLiteral("Опрос"), listFile(folder), 60);
    EXPECT_TRUE(session.isOpening());
    EXPECT_EQ(session.start(60), VotingSession::StartRefusal::Opening);
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_TRUE(opened.first().at(0).toBool());
    EXPECT_FALSE(session.isOpening());
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_EQ(session.results().counter().PointCounts(), atOnce.results().counter().PointCounts());
    EXPECT_EQ(session.results().messages(), 200);
    EXPECT_EQ(session.results().entries().size(), atOnce.results().entries().size());
    // It goes on from where the thread stopped reading.
    ASSERT_TRUE(session.takeTyped(QStringLiteral("да"), 1, QDateTime::currentDateTime()));
    EXPECT_EQ(session.results().messages(), 201);
}
