// quorvel-verify on a package from a real run: journalled through the journal's writer,
// checkpointed as the journal grew, counted and exported by the program's own code. Every kind
// of tampering gives its exit status and its own message; any single changed byte fails; the
// proofs and signatures agree with an independent implementation.
#include "journal/Checkpoint.h"
#include "journal/CheckpointStore.h"
#include "journal/JournalTree.h"
#include "journal/ReceivedJournal.h"
#include "journal/RecordKey.h"
#include "journal/SignedNote.h"
#include "tests/common/RunVerifier.h"
#include "tools/verify/RecordCheck.h"
#include "voting/AuditPackage.h"
#include "voting/ResultsExport.h"
#include "voting/VotingResults.h"
#include "voting/VotingRules.h"
#include "voting/VotingTally.h"

#include <functional>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// The colon and question mark test that the package's file names are made from a safe form of the
// voting's name.
const QString Voting = QStringLiteral("Лучший фильм: итог?");
const QString Origin = QStringLiteral("quorvel/studio");
const QString KeyName = QStringLiteral("quorvel-studio");
// The section as it should appear in the package: the package's List.ini is compared with it byte
// for byte, CRLF line ends included. The third answer has no second spelling.
const QString List = QStringLiteral("[Лучший фильм: итог?]\r\n0=Да,da\r\n1=Нет,net\r\n"
                                    "2=Не знаю,\r\nOneVotePerNumber=1\r\nRepeatSuffix=1\r\n"
                                    "SentDuringVoting=0\r\n");
// The number that messages 3 and 10 get in SetUp, as both leave 3 when divided by 7. It also sends
// the message for the other voting.
const QString Sender = QStringLiteral("+79001110003");

// A file that can't be opened reads as empty, so a comparison with expected content fails instead
// of stopping the test.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The identity comes from n alone, so calling this twice with the same n gives one message taken
// twice, which the repeat in SetUp relies on.
TakenMessage gatewayMessage(int n, const QString& sender, const QString& text,
                            const QDateTime& at) {
    TakenMessage m;
    m.takenAt = at;
    m.votingName = Voting;
    m.source = TakenMessage::Source::Gateway;
    m.origin = QStringLiteral("smsc1");
    m.identity = QStringLiteral("id-%1").arg(n);
    m.sender = sender;
    m.serviceCentreTime = at.addSecs(-2);
    m.text = text;
    return m;
}

// A voting's run journalled in batches, a checkpoint after each, then exported and packed.
class AuditRun : public testing::Test {
protected:
    void SetUp() override {
        m_journal = m_dir.filePath(QStringLiteral("Received.txt"));
        m_checkpoints = CheckpointStore::folderBeside(m_journal);
        m_list = m_dir.filePath(QStringLiteral("List.ini"));
        writeAll(m_list, List.toUtf8());
        const RecordKey::Loaded key =
            RecordKey::loadOrCreate(m_dir.filePath(QStringLiteral("config")), KeyName);
        ASSERT_TRUE(key.key);
        m_key = *key.key;

        const QDateTime t0(QDate(2026, 3, 1), QTime(20, 0), QTimeZone(3 * 3600));
        // Six texts go round against seven senders, so a number's second message differs from its
        // first: sender 3 writes the unknown text first and then the third answer.
        const QStringList texts{QStringLiteral("да"),      QStringLiteral("Нет"),
                                QStringLiteral("да-3"),    QStringLiteral("что?"),
                                QStringLiteral("не знаю"), QStringLiteral("да")};
        QList<QList<JournalRecord>> batches;
        batches.append({JournalRecord::reset(Voting, t0),
                        JournalRecord::mark(JournalRecord::Type::Start, Voting, t0)});
        for (int b = 0; b < 3; ++b) {
            QList<JournalRecord> batch;
            for (int i = 0; i < 4; ++i) {
                // Runs from 0 to 11 over the three batches. Message n is on journal line n + 4,
                // and its sender ends in n % 7, so seven numbers take part and five of them write
                // twice.
                const int n = b * 4 + i;
                JournalRecord record;
                record.message =
                    gatewayMessage(n, QStringLiteral("+7900111%1").arg(n % 7, 4, 10, QChar(u'0')),
                                   texts[n % texts.size()], t0.addSecs(10 + n));
                batch.append(record);
            }
            batches.append(batch);
        }
        // Message 2 once more, with the same identity, sender and text but flagged as a repeat: it
        // is a journal line and a signed leaf, yet adds no vote.
        JournalRecord repeat;
        repeat.message = gatewayMessage(2, QStringLiteral("+79001110002"), QStringLiteral("да-3"),
                                        t0.addSecs(40));
        repeat.message.repeat = true;
        JournalRecord other;
        other.message = gatewayMessage(99, Sender, QStringLiteral("да"), t0.addSecs(41));
        other.message.votingName = QStringLiteral("Другое");
        batches.append(
            {repeat, other, JournalRecord::mark(JournalRecord::Type::End, Voting, t0.addSecs(60))});

        ReceivedJournal journal(m_journal);
        JournalTree tree(m_journal);
        // The order matters: the tree must read the batch just appended before its state is
        // signed, or the checkpoint would cover the batch before.
        for (const QList<JournalRecord>& batch : batches) {
            ASSERT_TRUE(journal.append(batch)) << qPrintable(journal.errorString());
            ASSERT_TRUE(tree.readMore());
            ASSERT_FALSE(
                CheckpointStore::writeCheckpoint(tree.state(), Origin, m_key, m_checkpoints));
        }
        // Seventeen: the header is not a leaf, the marks and the repeat are.
        m_leaves = tree.size();

        // The results as the export writes them.
        const QString csv = ResultsExport::fileNames(m_dir.path(), Voting).results;
        {
            VotingResults results;
            // The same answers as in List, one string for each point; the unused points stay
            // empty.
            std::array<QString, PointCount> lists{QStringLiteral("Да,da"),
                                                  QStringLiteral("Нет,net"),
                                                  QStringLiteral("Не знаю,"), QString(), QString()};
            results.setTolerance(DefaultTimeToleranceSeconds);
            results.setVoting(Voting, lists, VotingList::readRules(m_list, Voting));
            VotingTally tally(Voting, lists, m_journal);
            // Attached before the tally opens the journal, so the results already follow it when
            // the journal's records are counted.
            results.follow(tally);
            ASSERT_TRUE(tally.open());
            ASSERT_FALSE(ResultsExport::writeFile(csv, ResultsExport::resultsCsv(results)));
            // Kept for comparing with the verifier's recount, so the tests need not state the vote
            // numbers themselves.
            m_votes = results.counter().PointCounts();
        }
        AuditPackage::Sources sources;
        sources.journal = m_journal;
        sources.checkpoints = m_checkpoints;
        sources.verifierKey =
            m_dir.filePath(QStringLiteral("config/") + KeyName + RecordKey::VerifierSuffix);
        sources.votingName = Voting;
        sources.listSection = List;
        sources.resultsCsv = csv;
        sources.toleranceSeconds = DefaultTimeToleranceSeconds;
        const QString out = m_dir.filePath(QStringLiteral("export"));
        ASSERT_FALSE(AuditPackage::write(sources, out));
        m_package = QDir(out).filePath(AuditPackage::folderName(Voting));
    }

public:
    // For the tampering table's changes.
    QString packageFile(const QString& name) const { return QDir(m_package).filePath(name); }
    QString packageJournal() const { return packageFile(QStringLiteral("Received.txt")); }
    QString packageKey() const { return packageFile(KeyName + RecordKey::VerifierSuffix); }
    QString packageCsv() const {
        return packageFile(ResultsExport::safeFileName(Voting) + QStringLiteral("-results.csv"));
    }
    // Entries are in order of size, so indexes 0 to 4 stand for 2, 6, 10, 14 and 17 signed
    // records. The folder is listed anew on each call; once a note is removed, the later ones move
    // down.
    QString note(qsizetype index) const {
        return CheckpointStore::list(packageFile(CheckpointStore::FolderName)).entries[index].path;
    }

    // The package's journal lines (the header first), changed and written back.
    void editLines(const std::function<void(QList<QByteArray>&)>& change) const {
        // The journal ends in a line feed, so split leaves an empty last element. It is removed
        // here and the line feed is put back on writing; otherwise a change that appends lines
        // would leave an empty one before them.
        QList<QByteArray> lines = readAll(packageJournal()).split('\n');
        lines.removeLast();
        change(lines);
        writeAll(packageJournal(), lines.join('\n') + '\n');
    }

protected:
    QTemporaryDir m_dir;
    QString m_journal;
    QString m_checkpoints;
    QString m_list;
    QString m_package;
    SigningKey m_key;
    qint64 m_leaves = 0;
    std::array<qint32, PointCount> m_votes{};
};

TEST_F(AuditRun, PackageVerifies) {
    // The checkpoint folder counts as one of the seven entries, whatever it holds.
    const QStringList files =
        QDir(m_package).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(files.size(), 7) << qPrintable(files.join(u' '));
    EXPECT_TRUE(readAll(packageFile(QStringLiteral("README.txt"))).contains("phone numbers"));
    EXPECT_EQ(readAll(packageFile(QStringLiteral("List.ini"))), List.toUtf8());
    // The journal is packed byte for byte, since a changed byte would break the checkpoints that
    // sign it.
    EXPECT_EQ(readAll(packageJournal()), readAll(m_journal));

    const VerifyRun run = verify({m_package});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
    EXPECT_TRUE(run.out.contains(QStringLiteral("checkpoints: 5, each signed by the key")))
        << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("last checkpoint: %1 lines").arg(m_leaves)));
    // One vote per number: 7 numbers, the repeat and the other voting not counted.
    EXPECT_TRUE(run.out.contains(QStringLiteral("ДА %1, НЕТ %2, НЕ ЗНАЮ %3")
                                     .arg(m_votes[0])
                                     .arg(m_votes[1])
                                     .arg(m_votes[2])))
        << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("agrees with the journal")));
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("OK\n")));

    // The parts, beside the journal, name the same.
    const VerifyRun parts = verify(
        {QStringLiteral("--journal"), m_journal, QStringLiteral("--checkpoints"), m_checkpoints,
         QStringLiteral("--key"), packageKey(), QStringLiteral("--voting"), Voting});
    // Names the journal and checkpoints outside the package, and neither a results file nor a
    // list, yet must reach the same count.
    EXPECT_EQ(parts.exitCode, 0) << qPrintable(parts.out + parts.err);
    EXPECT_TRUE(parts.out.contains(QStringLiteral("ДА %1,").arg(m_votes[0])));
}

// The change is handed the finished run and alters files in its package; the message is a part of
// what the verifier must then write to standard error.
struct Tampering {
    const char* name;
    std::function<void(const AuditRun&)> change;
    int exitCode;
    const char* message;
};

// GoogleTest finds this by its name and uses it to print the parameter, which would otherwise
// appear as raw bytes.
void PrintTo(const Tampering& tampering, std::ostream* os) {
    *os << tampering.name;
}

// AuditRun is already a test class, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class Tampered : public AuditRun, public testing::WithParamInterface<Tampering> {};

// Signs the genuine text with a foreign key. The note is well formed and its tree is right, so the
// signer is all that can be refused.
QByteArray otherKeysNote(const QString& notePath) {
    const auto other = SigningKey::generate(QStringLiteral("someone-else"));
    const Note::Parsed note = Note::parse(readAll(notePath));
    return *Note::sign(note.note->text, *other);
}

// SetUp has written an intact package by now, and each case gets one of its own, so changes never
// add up.
TEST_P(Tampered, ExitAndMessage) {
    GetParam().change(*this);
    const VerifyRun run = verify({m_package});
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << qPrintable(run.out + run.err);
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(GetParam().message)))
        << "wanted: " << GetParam().message << "\ngot: " << qPrintable(run.err);
}

// In the edits below l[0] is the header and l[k] is journal line k + 1. Exit status 1 means that
// the record was examined and does not hold; 2 means that the key or the journal could not be used
// at all.
INSTANTIATE_TEST_SUITE_P(
    Verify, Tampered,
    testing::Values(
        Tampering{"EditedLine",
                  [](const AuditRun& r) {
                      r.editLines([](QList<QByteArray>& l) { l[5].replace("+7900", "+7901"); });
                  },
                  1,
                  "journal lines 4-7 (after checkpoint 000000000002.note, which holds) are "
                  "not what it signed; as many lines as signed: a line was changed"},
        Tampering{
            "RemovedLine",
            [](const AuditRun& r) { r.editLines([](QList<QByteArray>& l) { l.removeAt(9); }); }, 1,
            "lines were removed"},
        Tampering{"ReorderedLines",
                  [](const AuditRun& r) {
                      r.editLines([](QList<QByteArray>& l) { l.swapItemsAt(3, 4); });
                  },
                  1, "checkpoint 000000000006.note does not hold: journal lines 4-7"},
        Tampering{
            "InsertedLine",
            [](const AuditRun& r) { r.editLines([](QList<QByteArray>& l) { l.insert(8, l[7]); }); },
            1, "1 more than the last checkpoint signs: lines were inserted"},
        Tampering{"TruncatedJournal",
                  [](const AuditRun& r) {
                      r.editLines([](QList<QByteArray>& l) { l.resize(l.size() - 2); });
                  },
                  1,
                  "the journal is cut short: it holds 15 lines, but checkpoint "
                  "000000000017.note signs 17: the last 2 lines are missing"},
        Tampering{
            "GrownAfterTheLastCheckpoint",
            [](const AuditRun& r) { r.editLines([](QList<QByteArray>& l) { l << l[3] << l[4]; }); },
            1,
            "2 journal lines after the last checkpoint (journal lines 19-20) are not "
            "yet signed; everything up to it holds"},
        Tampering{"LineCutByACrash",
                  [](const AuditRun& r) {
                      QFile f(r.packageJournal());
                      f.open(QIODevice::Append);
                      f.write("M\t2026-03-01T20:09");
                  },
                  1, "the journal's last line (line 19, 18 bytes) is not ended"},
        Tampering{"ReplacedCheckpoint",
                  [](const AuditRun& r) { writeAll(r.note(2), otherKeysNote(r.note(2))); }, 1,
                  "checkpoint 000000000010.note is not signed by the key quorvel-studio+"},
        Tampering{"AlteredCheckpoint",
                  [](const AuditRun& r) {
                      QByteArray note = readAll(r.note(1));
                      // Finds the end of the second line and goes to the third character of the
                      // third. The first two lines and the signature stay as they were, so the
                      // text no longer fits its signature.
                      note[note.indexOf('\n', note.indexOf('\n') + 1) + 3] ^= 1;
                      writeAll(r.note(1), note);
                  },
                  1, "checkpoint 000000000006.note: its signature does not match its text"},
        Tampering{"CheckpointUnderAnotherSize",
                  [](const AuditRun& r) { writeAll(r.note(3), readAll(r.note(2))); }, 1,
                  "checkpoint 000000000014.note signs 10 lines, not the 14 its name says"},
        Tampering{"DamagedCheckpoint",
                  [](const AuditRun& r) { writeAll(r.note(0), "\x01\x02garbage"); }, 1,
                  "checkpoint 000000000002.note is damaged"},
        Tampering{"WrongKey",
                  [](const AuditRun& r) {
                      // A new key under the same name: the names agree, so the keys themselves
                      // must tell them apart.
                      writeAll(r.packageKey(),
                               SigningKey::generate(KeyName)->verifier().text() + '\n');
                  },
                  1, "none of the 5 checkpoints is signed by the key"},
        Tampering{"MissingCheckpointFolder",
                  [](const AuditRun& r) {
                      QDir(r.packageFile(QStringLiteral("checkpoints"))).removeRecursively();
                  },
                  1, "no checkpoint folder"},
        Tampering{"EmptyCheckpointFolder",
                  [](const AuditRun& r) {
                      // Goes from the last to the first, because note lists the folder again each
                      // time. Counting up, the third call would ask for index 2 of a list with
                      // three left, and the fourth for index 3 of two.
                      for (int i = 4; i >= 0; --i) {
                          QFile::remove(r.note(i));
                      }
                  },
                  1, "no checkpoints in"},
        Tampering{"VotesInTheResults",
                  [](const AuditRun& r) {
                      QByteArray csv = readAll(r.packageCsv());
                      const QByteArray start = "\r\nДА,DA,";
                      // Points at the first digit after the row's two names. At most seven votes
                      // are possible, so adding 1 still gives a digit and the table stays readable
                      // while its count is wrong.
                      const qsizetype row = csv.indexOf(start) + start.size();
                      csv[row] = char(csv[row] + 1);
                      writeAll(r.packageCsv(), csv);
                  },
                  1, "votes for \"ДА\", the journal counts"},
        Tampering{"ParticipantsInTheResults",
                  [](const AuditRun& r) {
                      QByteArray csv = readAll(r.packageCsv());
                      // Seven senders took part, so the file now claims one more than the journal
                      // shows.
                      csv.replace("Участников,7", "Участников,8");
                      writeAll(r.packageCsv(), csv);
                  },
                  1, "gives 8 \"Участников\", the journal counts 7"},
        Tampering{"DamagedKeyFile",
                  [](const AuditRun& r) { writeAll(r.packageKey(), "not a key\n"); }, 2,
                  "is not a key of the right form"},
        Tampering{"JournalMissing", [](const AuditRun& r) { QFile::remove(r.packageJournal()); }, 2,
                  "no journal"}),
    [](const auto& info) { return std::string(info.param.name); });

// In turn: no arguments, a journal without its checkpoints and key, an unknown option, a proof
// asked for without a package, a proof to check without a key, and a package that does not exist.
// Each must give 2, not the 1 of a failed check.
TEST_F(AuditRun, WrongUsage) {
    for (const QStringList& arguments :
         {QStringList{}, QStringList{QStringLiteral("--journal"), m_journal},
          QStringList{QStringLiteral("--nonsense"), QStringLiteral("x")},
          QStringList{QStringLiteral("--prove"), Sender},
          QStringList{QStringLiteral("--check-proof"), QStringLiteral("p.txt")},
          QStringList{m_dir.filePath(QStringLiteral("no-such-package"))}}) {
        const VerifyRun run = verify(arguments);
        EXPECT_EQ(run.exitCode, 2) << qPrintable(arguments.join(u' ') + u'\n' + run.err);
        EXPECT_FALSE(run.err.isEmpty());
    }
}

// Every byte of the journal matters: the header, the records, the line ends.
TEST_F(AuditRun, AnySingleByteChangeFails) {
    const QByteArray journal = readAll(packageJournal());
    // Read once, before any change; the loop rewrites the journal and leaves key and checkpoints
    // alone.
    const auto key = RecordKey::readVerifierKey(packageKey()).key;
    ASSERT_TRUE(key);
    const QString checkpoints = packageFile(CheckpointStore::FolderName);
    for (qsizetype i = 0; i < journal.size(); ++i) {
        // Starts again from the intact bytes, so exactly one byte differs in each round.
        QByteArray changed = journal;
        // Flipping the lowest bit always changes the byte. A line feed, 0x0A, becomes 0x0B, which
        // joins two lines or leaves the last one unended.
        changed[i] = char(changed[i] ^ 0x01);
        writeAll(packageJournal(), changed);
        // Called in this process for every byte; the program itself is started for bytes 0, 97,
        // 194 and so on.
        const RecordCheck::Report report = RecordCheck::check(packageJournal(), checkpoints, *key);
        ASSERT_EQ(report.status, RecordCheck::Status::Fails) << "byte " << i;
        // The real program on a few of them, the recount included.
        if (i % 97 == 0) {
            EXPECT_EQ(verify({m_package}).exitCode, 1) << "byte " << i;
        }
    }
    // With the bytes put back the package verifies again, which shows that the failures came from
    // the changed byte and not from the rewriting.
    writeAll(packageJournal(), journal);
    EXPECT_EQ(verify({m_package}).exitCode, 0);
}

class Proofs : public AuditRun {
protected:
    // Saves the program's output as the proof file. The path is the same on each call, so a second
    // proof replaces the first.
    QString prove(const QString& sender) {
        const VerifyRun run = verify({QStringLiteral("--prove"), sender, m_package});
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
        const QString path = m_dir.filePath(QStringLiteral("proof.txt"));
        writeAll(path, run.out.toUtf8());
        return path;
    }
    // Passes the proof and the public key but no package, so the proof must carry the lines, their
    // paths and the signed checkpoint itself.
    VerifyRun check(const QString& proof) {
        return verify(
            {QStringLiteral("--check-proof"), proof, QStringLiteral("--key"), packageKey()});
    }
};

TEST_F(Proofs, OneVotersMessagesProvedAndChecked) {
    // The sender wrote twice for the voting and once for another: all three are proved.
    const QString proof = prove(Sender);
    const VerifyRun run = check(proof);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
    EXPECT_EQ(run.out.count(QStringLiteral("is in the record")), 3) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("journal line 17 is in the record: Другое")));
    // A number that never wrote gives 1, as there is nothing to prove, and not the 2 of wrong
    // usage.
    EXPECT_EQ(
        verify({QStringLiteral("--prove"), QStringLiteral("+70000000000"), m_package}).exitCode, 1);

    const QByteArray good = readAll(proof);
    struct Bad {
        const char* name;
        QByteArray bytes;
        int exitCode;
        const char* message;
    };
    QByteArray otherLine = good;
    // The tabs restrict this to a whole field. Of the sender's three messages, the one for the
    // other voting has this text.
    otherLine.replace("\tда\t", "\tнет\t");
    QByteArray otherIndex = good;
    otherIndex.replace("entry 5 7", "entry 4 7");
    QByteArray otherPath = good;
    // The word and its space are five characters, so this is the second character of the first
    // hash. It is swapped for another letter, which leaves the proof readable with a wrong hash in
    // it.
    const qsizetype inPath = otherPath.indexOf("path ") + 6;
    otherPath[inPath] = otherPath[inPath] == 'A' ? 'B' : 'A';
    // The first three still read as proofs but don't lead to the signed root. The others have lost
    // the form of a proof, in the case of NoEnd by its last four bytes alone.
    const QList<Bad> bad{
        {"LineChanged", otherLine, 1, "is not in the signed checkpoint"},
        {"IndexChanged", otherIndex, 1, "is not in the signed checkpoint"},
        {"PathChanged", otherPath, 1, "is not in the signed checkpoint"},
        {"Cut", good.first(good.size() / 2), 1, "is not a proof"},
        {"NoEnd", good.chopped(4), 1, "is not a proof"},
        {"Garbage", QByteArray(300, '\x7f'), 1, "is not a proof"},
        {"Empty", QByteArray(), 1, "is not a proof"},
    };
    for (const Bad& b : bad) {
        writeAll(proof, b.bytes);
        const VerifyRun r = check(proof);
        EXPECT_EQ(r.exitCode, b.exitCode) << b.name << qPrintable(r.err);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(b.message))) << b.name << qPrintable(r.err);
    }
    // The good proof goes back first, so that the key, new but of the same name, is the one thing
    // wrong.
    writeAll(proof, good);
    const QString otherKey = m_dir.filePath(QStringLiteral("other.vkey"));
    writeAll(otherKey, SigningKey::generate(KeyName)->verifier().text());
    const VerifyRun wrongKey =
        verify({QStringLiteral("--check-proof"), proof, QStringLiteral("--key"), otherKey});
    EXPECT_EQ(wrongKey.exitCode, 1);
    EXPECT_TRUE(wrongKey.err.contains(QStringLiteral("not signed by the key")));
}

// Python's hashlib and PyNaCl, sharing no code with the program, agree with every checkpoint,
// proof and signature; and the program verifies a checkpoint that they signed.
TEST_F(Proofs, IndependentImplementationAgrees) {
    // This number sent messages 1 and 8, hence the two proofs expected in the script's output.
    const QString proof = prove(QStringLiteral("+79001110001"));
    // A fixed seed, handed to the script in hex and used again below, so both sides derive the
    // same key pair without passing a key file.
    const QByteArray seed = QByteArray(NoteKey::SeedSize, '\x5a');
    const QString theirNote = m_dir.filePath(QStringLiteral("independent.note"));
    QProcess python;
    python.start(QStringLiteral(QUORVEL_PYTHON3),
                 {QStringLiteral(QUORVEL_INDEPENDENT_CHECK), m_package, proof,
                  QString::fromLatin1(seed.toHex()), QStringLiteral("python-check"), theirNote});
    // Without an interpreter there is nothing to compare with, so the test is skipped and not
    // failed.
    if (!python.waitForStarted()) {
        GTEST_SKIP() << "no python3 at " << QUORVEL_PYTHON3;
    }
    python.waitForFinished(120000);
    const QString said =
        QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
    // The script exits with 77 when it can't run its check; what it printed becomes the reason for
    // the skip.
    if (python.exitCode() == 77) {
        GTEST_SKIP() << qPrintable(said);
    }
    ASSERT_EQ(python.exitCode(), 0) << qPrintable(said);
    EXPECT_TRUE(said.contains(QStringLiteral("5 checkpoints and 2 proofs agree")))
        << qPrintable(said);

    std::array<quint8, NoteKey::SeedSize> seedBytes{};
    std::copy(seed.cbegin(), seed.cend(), seedBytes.begin());
    // The public key is derived here from the seed, not taken from the script, so a difference in
    // key derivation would show as a failed signature.
    const auto theirKey = SigningKey::fromSeed(QStringLiteral("python-check"), seedBytes);
    const Note::Parsed note = Note::parse(readAll(theirNote));
    ASSERT_TRUE(note.note) << Note::describe(note.error).toStdString();
    EXPECT_EQ(Note::verify(*note.note, theirKey->verifier()), Note::Check::Verified);
    const ParsedCheckpoint checkpoint = Checkpoint::parse(note.note->text);
    ASSERT_TRUE(checkpoint.checkpoint);
    // The tree is computed afresh from the packed journal, and the root and size the script signed
    // must equal it.
    JournalTree tree(packageJournal());
    ASSERT_TRUE(tree.readMore());
    EXPECT_EQ(checkpoint.checkpoint->tree, tree.state());
}

} // namespace
