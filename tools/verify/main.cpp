// quorvel-verify: checks a journal against its signed checkpoints and its exported results,
// and proves single lines to be in the signed record. No display and no window code.
#include "files/INIFuncs.h"
#include "journal/Checkpoint.h"
#include "journal/CheckpointStore.h"
#include "journal/InclusionProof.h"
#include "journal/JournalFormat.h"
#include "journal/JournalTree.h"
#include "journal/RecordKey.h"
#include "journal/SignedNote.h"
#include "journal/TreeLevels.h"
#include "tools/verify/ProofFile.h"
#include "tools/verify/RecordCheck.h"
#include "tools/verify/Recount.h"
#include "tools/verify/ResultsCsv.h"
#include "tools/verify/SharedCheck.h"
#include "voting/AuditPackage.h"
#include "voting/ResultsExport.h"
#include "voting/ResultsLayout.h"
#include "voting/VotingList.h"
#include "voting/VotingRules.h"

#include <cstdio>
#include <malloc.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <thread>

namespace {

// Differs is a verdict on files that could be read; Usage says that no verdict was reached,
// through wrong arguments or a file that cannot be opened. Scripts can rely on the numbers, which
// the usage text states.
enum Exit { Agrees = 0, Differs = 1, Usage = 2 };

const QString UsageText = QStringLiteral(
    "Usage: quorvel-verify DIR\n"
    "       quorvel-verify --journal FILE --checkpoints DIR --key FILE.vkey [--list List.ini]\n"
    "                      [--voting NAME]\n"
    "       quorvel-verify --prove SENDER DIR\n"
    "       quorvel-verify --check-proof FILE --key FILE.vkey\n"
    "       quorvel-verify --help | --version\n"
    "Exit status: 0 everything agrees, 1 something does not, 2 wrong usage or an unreadable "
    "file.");

// Labels of the results file's figures, as the export writes them.
const QString VotingLabel = QStringLiteral("Голосование");
// Gives the moment at which a run left open is ended in the recount. The four labels after it name
// figures that compare checks. They must match the file letter for letter, since a label not found
// reads as an empty value.
const QString EndLabel = QStringLiteral("Окончание");
const QString VotesLabel = QStringLiteral("Голосов");
const QString MessagesLabel = QStringLiteral("Сообщений");
const QString ParticipantsLabel = QStringLiteral("Участников");
const QString NotCountedLabel = QStringLiteral("Не учтено");

void out(const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
}

// Standard output is flushed first, so that where both streams go to one place the lines about
// what held stand before the failure. The status is handed back to let a caller print and return
// in one statement.
int failed(int status, const QString& why) {
    std::fflush(stdout);
    std::fputs((QStringLiteral("FAIL: ") + why + u'\n').toUtf8().constData(), stderr);
    return status;
}

int usage(const QString& why) {
    std::fputs(
        (QStringLiteral("quorvel-verify: ") + why + u'\n' + UsageText + u'\n').toUtf8().constData(),
        stderr);
    return Usage;
}

// On failure the reason is already printed and status is set, so the caller just returns it. On
// success status keeps its value.
std::optional<VerifierKey> readKey(const QString& path, int& status) {
    const RecordKey::ReadVerifier read = RecordKey::readVerifierKey(path);
    if (!read.key) {
        status = failed(Usage, read.failure->text());
    }
    return read.key;
}

// The one file in dir ending so; empty when none or several.
QString onlyFile(const QString& dir, const QString& pattern) {
    const QFileInfoList found = QDir(dir).entryInfoList({pattern}, QDir::Files);
    return found.size() == 1 ? found.first().filePath() : QString();
}

// Sends a value through the export's own quoting and back through the reader, so that whatever
// csvField adds and fields does not remove is on both sides of a comparison. A value that does not
// come back as one field is compared as it is.
QString field(const QString& value) {
    const auto fields = ResultsCsv::fields(ResultsExport::csvField(value));
    return fields && fields->size() == 1 ? fields->first() : value;
}

void printFigures(const RecountFigures& f) {
    QStringList votes;
    // Points not in use have an empty list and are left out. A point with the list "Yes,y,1" and
    // 12 votes is shown by its first answer, as "Yes 12".
    for (int j = 0; j < PointCount; ++j) {
        if (!f.answers[j].isEmpty()) {
            votes << QStringLiteral("%1 %2").arg(f.answers[j].section(u',', 0, 0)).arg(f.counts[j]);
        }
    }
    out(QStringLiteral("voting \"%1\": %2; votes %3, messages %4, participants %5, not counted %6")
            .arg(f.voting, votes.join(QStringLiteral(", ")))
            .arg(f.total)
            .arg(f.messages)
            .arg(f.participants)
            .arg(f.notCounted));
}

// The first figure of the results file that the recount does not give, or "".
QString compare(const RecountFigures& f, const ResultsCsv& csv, const QString& csvName) {
    // Maps a row of the results file to its point, as the file has rows for the points in use
    // only. With points 0, 2 and 5 in use, row 1 is compared with point 2.
    QList<int> shown;
    for (int j = 0; j < PointCount; ++j) {
        if (!f.answers[j].isEmpty()) {
            shown << j;
        }
    }
    // Has to come before the loop, which takes a row for every point shown without testing that it
    // is there.
    if (shown.size() != csv.answerRows.size()) {
        return QStringLiteral("%1 has %2 answers, the voting %3")
            .arg(csvName)
            .arg(csv.answerRows.size())
            .arg(shown.size());
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const int j = shown[i];
        const QStringList answers = f.answers[j].split(u',');
        const QStringList& row = csv.answerRows[i];
        // With no votes there is nothing to take a share of, so the file is expected to say 0.
        const qint64 percent = f.total > 0 ? ResultsLayout::percent(f.counts[j], f.total) : 0;
        const QString main = answers.first();
        if (row[0] != field(main)) {
            return QStringLiteral("%1 names the answer \"%2\" where the voting has \"%3\"")
                .arg(csvName, row[0], main);
        }
        // For the list "Yes,y,1" the main answer is "Yes" and the alternatives are "y,1"; an
        // answer without alternatives gives an empty text here.
        const QString alternatives = answers.mid(1).join(u',');
        if (row[1] != field(alternatives)) {
            return QStringLiteral(
                       "%1 gives \"%2\" as the alternatives of \"%3\", the voting \"%4\"")
                .arg(csvName, row[1], main, alternatives);
        }
        if (row[2] != QString::number(f.counts[j])) {
            return QStringLiteral("%1 gives %2 votes for \"%3\", the journal counts %4")
                .arg(csvName, row[2], main)
                .arg(f.counts[j]);
        }
        if (row[3] != QString::number(percent)) {
            return QStringLiteral("%1 gives %2 percent for \"%3\", the journal counts %4")
                .arg(csvName, row[3], main)
                .arg(percent);
        }
    }
    const std::pair<QString, qint64> figures[] = {{VotesLabel, f.total},
                                                  {MessagesLabel, f.messages},
                                                  {ParticipantsLabel, f.participants},
                                                  {NotCountedLabel, f.notCounted}};
    for (const auto& [label, value] : figures) {
        // Compared as text, so a missing figure differs even from a count of 0, and "07" does not
        // pass for 7.
        if (csv.figure(label) != QString::number(value)) {
            return QStringLiteral("%1 gives %2 \"%3\", the journal counts %4")
                .arg(csvName, csv.figure(label), label)
                .arg(value);
        }
    }
    return QString();
}

// The paths a check works on, filled either by packageParts or from the options in main. An empty
// csv means that no results are compared, and an empty voting leaves verify to find the name
// itself.
struct Parts {
    QString journal;
    QString checkpoints;
    QString key;
    QString list;
    QString settings; // Quorvel.ini with the tolerance, when there is one
    QString voting;
    QString csv;
};

// Reads the key and the results file first, as a failure there makes the long work needless. Then
// the signed record is checked and the voting counted at the same time, but the record is reported
// first: figures from a journal that does not hold are not printed.
int verify(const Parts& parts) {
    int status = Agrees;
    const auto key = readKey(parts.key, status);
    if (!key) {
        return status;
    }
    std::optional<ResultsCsv> csv;
    // The name is looked for in three places: the one given, then the one in the results file,
    // then the list, if that holds exactly one voting. With several in the list the voting stays
    // unnamed and is not counted.
    QString voting = parts.voting;
    if (!parts.csv.isEmpty()) {
        QFile file(parts.csv);
        if (!file.open(QIODevice::ReadOnly)) {
            return failed(
                Usage, QStringLiteral("%1 cannot be read: %2").arg(parts.csv, file.errorString()));
        }
        csv = ResultsCsv::parse(file.readAll());
        // The file was read, but its content is not what an export writes, so this counts as a
        // difference and not as an unreadable file.
        if (!csv) {
            return failed(Differs,
                          QStringLiteral("%1 is not an exported results file").arg(parts.csv));
        }
        if (voting.isEmpty()) {
            voting = csv->figure(VotingLabel);
        }
    }
    const bool haveList = QFileInfo::exists(parts.list);
    if (voting.isEmpty() && haveList) {
        const QStringList names = VotingList::names(VotingList::readFile(parts.list).text);
        if (names.size() == 1) {
            voting = names.first();
        }
    }
    const int tolerance = timeToleranceSeconds(
        ReadIni(parts.settings, QStringLiteral("Voting"), QStringLiteral("TimeTolerance"),
                QString::number(DefaultTimeToleranceSeconds)));
    // The end written in the results file makes a run that is still open in the journal stop where
    // the export stopped it. Without a results file the run is counted up to now.
    const QDateTime endAt = csv ? QDateTime::fromString(csv->figure(EndLabel), Qt::ISODate)
                                : QDateTime::currentDateTime();

    // The tree and the recount each read the journal once; side by side they take the time
    // of the longer. The tree, which needs little memory, gets the second thread.
    const bool recounting = !voting.isEmpty() && haveList;
    // Written by the second thread through a reference, so it must not be read before the join. No
    // return may be placed between the start of the thread and the join either: destroying a
    // thread that is not joined ends the program.
    RecordCheck::Report report;
    std::thread checking(
        [&] { report = RecordCheck::check(parts.journal, parts.checkpoints, *key); });
    Recount::Outcome recount;
    if (recounting) {
        recount = Recount::count(parts.journal, parts.list, voting, tolerance, endAt);
    }
    checking.join();
    // What held is printed even when the check failed further on, to show how far the record
    // agrees.
    for (const QString& line : report.checked) {
        out(line);
    }
    if (report.status == RecordCheck::Status::Unreadable) {
        return failed(Usage, report.failure);
    }
    if (report.status == RecordCheck::Status::Fails) {
        return failed(Differs, report.failure);
    }
    // Not counting is no failure: the record has held by now, so the result is OK, with a line
    // saying that the votes were not counted and why.
    if (!recounting) {
        out(haveList ? QStringLiteral("no voting named: give --voting NAME to count one")
                     : QStringLiteral("no %1: the voting was not counted again").arg(parts.list));
        out(QStringLiteral("OK"));
        return Agrees;
    }
    if (!recount.figures) {
        return failed(Differs, recount.error);
    }
    printFigures(*recount.figures);
    if (csv) {
        const QString csvName = QFileInfo(parts.csv).fileName();
        if (const QString differs = compare(*recount.figures, *csv, csvName); !differs.isEmpty()) {
            return failed(Differs, differs);
        }
        out(QStringLiteral("results: %1 agrees with the journal").arg(csvName));
    }
    out(QStringLiteral("OK"));
    return Agrees;
}

// A package's files; a proof needs no results file (one node's folder of a shared package).
std::optional<Parts> packageParts(const QString& dir, QString& why, bool needResults = true) {
    // The journal, list and settings are named without testing that they exist; those who open
    // them deal with that. The key and the results file have free names, so they are searched for,
    // and more than one match is refused as firmly as none. The voting stays empty, which makes
    // verify take it from the results file.
    const QDir package(dir);
    if (!package.exists()) {
        why = QStringLiteral("no folder %1").arg(dir);
        return std::nullopt;
    }
    Parts parts;
    parts.journal = package.filePath(AuditPackage::JournalFile);
    parts.checkpoints = package.filePath(CheckpointStore::FolderName);
    parts.key = onlyFile(dir, QStringLiteral("*") + RecordKey::VerifierSuffix);
    parts.list = package.filePath(AuditPackage::ListFile);
    parts.settings = package.filePath(AuditPackage::SettingsFile);
    parts.csv = onlyFile(dir, QStringLiteral("*-results.csv"));
    if (parts.key.isEmpty()) {
        why = QStringLiteral("%1 holds no single verifier key (*.vkey)").arg(dir);
        return std::nullopt;
    }
    if (parts.csv.isEmpty() && needResults) {
        why = QStringLiteral("%1 holds no single results file (*-results.csv)").arg(dir);
        return std::nullopt;
    }
    return parts;
}

// A shared voting's package: each node's journal against its own checkpoints and key, the
// order of the lines, and the count again over the lines in that order.
int verifyShared(const QString& dir) {
    // Goes from the single journals to the whole: each node's signed record, then the order of the
    // lines, then the recount, then the results file. Every stage builds on the one before, so the
    // first failure ends the check.
    const QDir package(dir);
    QString why;
    const auto nodes = SharedCheck::nodes(dir, why);
    if (!nodes) {
        return failed(Usage, why);
    }
    const QString csvPath = onlyFile(dir, QStringLiteral("*-results.csv"));
    if (csvPath.isEmpty()) {
        return failed(Usage,
                      QStringLiteral("%1 holds no single results file (*-results.csv)").arg(dir));
    }
    QFile csvFile(csvPath);
    if (!csvFile.open(QIODevice::ReadOnly)) {
        return failed(Usage,
                      QStringLiteral("%1 cannot be read: %2").arg(csvPath, csvFile.errorString()));
    }
    const std::optional<ResultsCsv> csv = ResultsCsv::parse(csvFile.readAll());
    if (!csv) {
        return failed(Differs, QStringLiteral("%1 is not an exported results file").arg(csvPath));
    }

    // Each node's record checked on a thread of its own; said in the nodes' order.
    struct Checked {
        // One node's outcome. keyFailure and report exclude each other: a node whose key could not
        // be read gets no thread, and its report stays as it was made.
        std::optional<VerifierKey> key;
        QString keyFailure;
        RecordCheck::Report report;
    };
    // Given its full size before the first thread starts. The threads hold references to the
    // elements, and a list that grew could move them.
    QList<Checked> checked(nodes->size());
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < nodes->size(); ++i) {
        const SharedCheck::Node& node = nodes->at(i);
        Checked& c = checked[i];
        // Skipped without a word here and reported after the joins. A return from this loop would
        // leave threads running that still use this function's variables.
        if (node.signsNothing) {
            continue;
        }
        if (node.key.isEmpty()) {
            c.keyFailure = QStringLiteral("%1/%2 holds no single verifier key (*.vkey)")
                               .arg(AuditPackage::NodesFolder, node.folder);
            continue;
        }
        const RecordKey::ReadVerifier read = RecordKey::readVerifierKey(node.key);
        if (!read.key) {
            c.keyFailure = read.failure->text();
            continue;
        }
        // Must be set before the thread starts, since the thread reads the key from here.
        c.key = read.key;
        threads.emplace_back(
            [&node, &c] { c.report = RecordCheck::check(node.journal, node.checkpoints, *c.key); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Reporting from one thread and in name order keeps the output the same from run to run,
    // whichever node finishes first. The first node that fails ends it, even if later ones fail
    // too.
    for (qsizetype i = 0; i < nodes->size(); ++i) {
        const QString prefix = QStringLiteral("node %1: ").arg(nodes->at(i).folder);
        const Checked& c = checked[i];
        // Tested ahead of keyFailure, which is empty for such a node. A node with nothing signed
        // is a difference, whereas a key that is missing beside checkpoints, or is one of several,
        // means the check could not be made.
        if (nodes->at(i).signsNothing) {
            return failed(Differs, prefix + QStringLiteral("no verifier key and no checkpoints: "
                                                           "nothing in its journal is signed"));
        }
        if (!c.keyFailure.isEmpty()) {
            return failed(Usage, prefix + c.keyFailure);
        }
        for (const QString& line : c.report.checked) {
            out(prefix + line);
        }
        if (c.report.status != RecordCheck::Status::Holds) {
            return failed(c.report.status == RecordCheck::Status::Unreadable ? Usage : Differs,
                          prefix + c.report.failure);
        }
    }

    const QString orderPath = package.filePath(AuditPackage::OrderFile);
    // The recount below reads each journal straight on and trusts the order for which line comes
    // next, so it may start only once this holds.
    const SharedCheck::OrderReport order = SharedCheck::checkOrder(orderPath, *nodes);
    if (!order.holds) {
        return failed(order.unreadable ? Usage : Differs, order.failure);
    }
    out(order.checked);

    const QString listPath = package.filePath(AuditPackage::ListFile);
    // Taken from the results file alone; unlike verify, there is no falling back on a list with a
    // single voting.
    const QString voting = csv->figure(VotingLabel);
    const int tolerance = timeToleranceSeconds(
        ReadIni(package.filePath(AuditPackage::SettingsFile), QStringLiteral("Voting"),
                QStringLiteral("TimeTolerance"), QString::number(DefaultTimeToleranceSeconds)));
    const QDateTime endAt = QDateTime::fromString(csv->figure(EndLabel), Qt::ISODate);
    // The feed opens the order and the journals again, and runs inside countFed. A read that fails
    // there comes back as the recount's error.
    const Recount::Outcome recount = Recount::countFed(SharedCheck::inOrder(orderPath, *nodes),
                                                       listPath, voting, tolerance, endAt);
    if (!recount.figures) {
        return failed(Differs, recount.error);
    }
    printFigures(*recount.figures);
    const QString csvName = QFileInfo(csvPath).fileName();
    if (const QString differs = compare(*recount.figures, *csv, csvName); !differs.isEmpty()) {
        return failed(Differs, differs);
    }
    out(QStringLiteral("results: %1 agrees with the journals counted in that order").arg(csvName));
    out(QStringLiteral("OK"));
    return Agrees;
}

// A leading plus is ignored on either side, so "123" finds "+123" and the other way round. One
// plus at most is dropped. A record without a sender matches nothing, not even an empty request.
bool sameSender(const QString& sender, const QString& asked) {
    const auto bare = [](QString s) { return s.startsWith(u'+') ? s.mid(1) : s; };
    return !sender.isEmpty() && bare(sender) == bare(asked);
}

// Checks the record, then reads the journal a second time to gather the hashes of all signed lines
// and the sender's messages, and last works out a path for each message. The paths have to wait
// for the end of the reading, as they draw on hashes from the whole tree.
int prove(const QString& sender, const QString& dir) {
    QString why;
    const auto parts = packageParts(dir, why, false);
    if (!parts) {
        return failed(Usage, why);
    }
    int status = Agrees;
    const auto key = readKey(parts->key, status);
    if (!key) {
        return status;
    }
    // Proofs lead to the last checkpoint, so the journal has to hold up to it first.
    const RecordCheck::Report report = RecordCheck::check(parts->journal, parts->checkpoints, *key);
    if (report.status == RecordCheck::Status::Unreadable) {
        return failed(Usage, report.failure);
    }
    // Without a checkpoint there is no signed root for a path to lead to.
    if (!report.last) {
        return failed(Differs, report.failure);
    }
    // Lines are indexed from 0, so a checkpoint over 100 lines covers indexes 0 to 99. Lines added
    // to the journal later have no signature yet and are left out below, even if they are from the
    // sender.
    const qint64 size = report.last->checkpoint.tree.size;
    QList<TreeHash::Hash> leaves;
    QList<ProofFile::Entry> entries;
    JournalTree tree(parts->journal);
    // Has to be set before readMore, which calls it for the lines it reads.
    tree.setLeafSeen([&](const JournalTree::Leaf& leaf, const MerkleTree&) {
        if (leaf.index >= size) {
            return;
        }
        // Kept for every signed line, not just for the sender's, because the path of one line is
        // made of the hashes of others.
        leaves.append(leaf.hash);
        const auto record = JournalFormat::parseLine(leaf.bytes, false);
        if (record && record->isMessage() && sameSender(record->message.sender, sender)) {
            // The line is copied into the entry with its path left empty; the path is filled in
            // once the levels are built.
            entries.append({leaf.index, leaf.lineNumber, leaf.bytes.toByteArray(), {}});
        }
    });
    if (!tree.readMore()) {
        return failed(Usage, tree.errorString());
    }
    if (entries.isEmpty()) {
        return failed(
            Differs,
            QStringLiteral("no message from %1 among the %2 signed lines").arg(sender).arg(size));
    }
    // The hashes are moved, not copied, which matters with a long journal; leaves must not be used
    // after this.
    const TreeLevels levels(std::move(leaves));
    ProofFile proof;
    proof.note = report.lastNote.toUtf8();
    for (ProofFile::Entry& entry : entries) {
        // A path holds the neighbouring hash at each level on the way up: in a tree of 8 lines
        // that is 3 hashes, enough to work out the root again from the line alone.
        entry.path = InclusionProof::path(levels, entry.leafIndex, size);
        proof.entries.append(entry);
    }
    // The proof goes to standard output and the summary to standard error, so sending the output
    // to a file stores just the proof.
    std::fputs(proof.text().constData(), stdout);
    std::fputs(QStringLiteral("%1 message(s) of %2 proved against checkpoint %3\n")
                   .arg(entries.size())
                   .arg(sender, report.last->file)
                   .toUtf8()
                   .constData(),
               stderr);
    return Agrees;
}

// Needs no journal. The note's signature is verified first, then size and root are read from the
// signed text, and then each line is led up to that root. Nothing about the checkpoint is printed
// as signed before the key has confirmed it.
int checkProof(const QString& path, const QString& keyPath) {
    int status = Agrees;
    const auto key = readKey(keyPath, status);
    if (!key) {
        return status;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failed(Usage, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    }
    const ParsedProof parsed = ProofFile::parse(file.readAll());
    if (!parsed.proof) {
        return failed(Differs, QStringLiteral("%1 is not a proof: %2").arg(path, parsed.error));
    }
    const Note::Parsed note = Note::parse(parsed.proof->note);
    if (!note.note) {
        return failed(Differs, QStringLiteral("the proof's checkpoint is damaged: %1")
                                   .arg(Note::describe(note.error)));
    }
    switch (Note::verify(*note.note, *key)) {
    case Note::Check::Verified:
        break;
    case Note::Check::NotSignedByKey:
        return failed(Differs, QStringLiteral("the proof's checkpoint is not signed by the key "
                                              "%1")
                                   .arg(QString::fromUtf8(key->text())));
    case Note::Check::BadSignature:
        return failed(Differs, QStringLiteral("the proof's checkpoint does not match its "
                                              "signature: it was altered"));
    }
    const ParsedCheckpoint checkpoint = Checkpoint::parse(note.note->text);
    if (!checkpoint.checkpoint) {
        return failed(Differs, QStringLiteral("the proof's checkpoint is damaged: %1")
                                   .arg(Checkpoint::describe(checkpoint.error)));
    }
    // Size and root are taken from the signed text and serve for every entry, so all lines of the
    // proof are held against the same tree.
    const TreeState& signedTree = checkpoint.checkpoint->tree;
    out(QStringLiteral("checkpoint of \"%1\": %2 lines, root %3, signed by %4")
            .arg(checkpoint.checkpoint->origin)
            .arg(signedTree.size)
            .arg(QString::fromLatin1(TreeHash::toBase64(signedTree.root)), key->name));
    for (const ProofFile::Entry& entry : parsed.proof->entries) {
        // The hash is worked out here from the line as it stands in the proof, so a changed letter
        // leads to another root. The first entry that fails ends the check; those before it have
        // already been printed.
        if (!InclusionProof::verify(entry.leafIndex, signedTree.size, TreeHash::leaf(entry.line),
                                    entry.path, signedTree.root)) {
            return failed(Differs, QStringLiteral("journal line %1 is not in the signed "
                                                  "checkpoint: the line or its proof was changed")
                                       .arg(entry.lineNumber));
        }
        const auto record = JournalFormat::parseLine(entry.line, false);
        // A line that is not a message can be in the record too, so it is not a failure. The four
        // values are put in by a single arg call: a "%1" inside a sender's text then stays text
        // and is not taken for a place to fill.
        const QString what = record && record->isMessage()
                                 ? QStringLiteral("%1 at %2 from %3: \"%4\"")
                                       .arg(record->message.votingName,
                                            record->message.takenAt.toString(Qt::ISODate),
                                            record->message.sender, record->message.text)
                                 : QStringLiteral("not a message");
        // The line number goes in first and the description last, for the same reason: a later arg
        // would fill any place marker found in the text.
        out(QStringLiteral("journal line %1 is in the record: %2").arg(entry.lineNumber).arg(what));
    }
    out(QStringLiteral("OK"));
    return Agrees;
}

} // namespace

int main(int argc, char* argv[]) {
    // A recount of a million messages grows its tables by doubling; blocks this large are
    // mapped apart, so each table given up on the way goes back to the system at once and the
    // peak stays near what is held.
    constexpr int MapApartBytes = 64 * 1024;
    // In glibc, setting this also stops the threshold from being raised while the program runs,
    // which would bring large blocks back into the heap. It is set before Qt makes its first
    // allocations here.
    mallopt(M_MMAP_THRESHOLD, MapApartBytes);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        return usage(QStringLiteral("nothing to check"));
    }
    // The whole list is compared, so "--help" with anything after it is not help and ends below as
    // an unknown argument.
    if (args == QStringList{QStringLiteral("--help")}) {
        out(UsageText);
        return Agrees;
    }
    if (args == QStringList{QStringLiteral("--version")}) {
        out(QStringLiteral("quorvel-verify ") + QStringLiteral(QUORVEL_VERSION));
        return Agrees;
    }
    // Takes its two values by position, so it has to be handled before the loop below, which reads
    // pairs of name and value and does not know this name.
    if (args.first() == QStringLiteral("--prove")) {
        return args.size() == 3 ? prove(args[1], args[2])
                                : usage(QStringLiteral("--prove takes SENDER and DIR"));
    }
    if (args.size() == 1 && !args.first().startsWith(QStringLiteral("--"))) {
        // Asked before packageParts, which looks for a key in the folder itself, while a shared
        // package keeps its keys in the nodes' folders.
        if (SharedCheck::isShared(args.first())) {
            return verifyShared(args.first());
        }
        QString why;
        const auto parts = packageParts(args.first(), why);
        return parts ? verify(*parts) : failed(Usage, why);
    }
    // Options with their values.
    QHash<QString, QString> options;
    const QStringList known{QStringLiteral("--journal"), QStringLiteral("--checkpoints"),
                            QStringLiteral("--key"),     QStringLiteral("--list"),
                            QStringLiteral("--voting"),  QStringLiteral("--check-proof")};
    // Names stand at even places and their values after them, hence the step of two. What follows
    // a name is its value whatever it looks like: in "--key --list" the key's path is "--list".
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (!known.contains(args[i])) {
            return usage(QStringLiteral("unknown argument %1").arg(args[i]));
        }
        if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
            return usage(QStringLiteral("%1 needs a value").arg(args[i]));
        }
        if (options.contains(args[i])) {
            return usage(QStringLiteral("%1 given twice").arg(args[i]));
        }
        options.insert(args[i], args[i + 1]);
    }
    const auto given = [&options](const char* name) {
        return options.contains(QString::fromLatin1(name));
    };
    if (given("--check-proof")) {
        // Two options in all, one of them the key, leave no room for another. Extra options are
        // refused, not ignored, so that nobody takes them for checked.
        if (options.size() != 2 || !given("--key")) {
            return usage(QStringLiteral("--check-proof takes FILE and --key FILE.vkey only"));
        }
        return checkProof(options.value(QStringLiteral("--check-proof")),
                          options.value(QStringLiteral("--key")));
    }
    if (!given("--journal") || !given("--checkpoints") || !given("--key")) {
        return usage(QStringLiteral("--journal, --checkpoints and --key are all needed"));
    }
    Parts parts;
    parts.journal = options.value(QStringLiteral("--journal"));
    parts.checkpoints = options.value(QStringLiteral("--checkpoints"));
    parts.key = options.value(QStringLiteral("--key"));
    // The list and the settings are looked for next to the journal. --list replaces the first, but
    // the settings have no option of their own. csv stays empty in this form, so the figures are
    // printed without being compared with a results file.
    const QDir beside = QFileInfo(parts.journal).absoluteDir();
    parts.list = options.value(QStringLiteral("--list"), beside.filePath(VotingList::FileName));
    parts.settings = beside.filePath(AuditPackage::SettingsFile);
    // Empty when not given; verify then takes the name from a list that holds a single voting.
    parts.voting = options.value(QStringLiteral("--voting"));
    return verify(parts);
}
