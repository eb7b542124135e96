/*
 * Builds an audit folder in a temporary directory beside its final place and renames it in once it
 * is complete. write() and writeShared() both go through writeWhole() and differ only in the
 * callback that fills the directory: fill() copies one journal with its checkpoints and key, while
 * the shared variant leaves that to the caller's fillNodes. Both then finish in fillCommon(). Each
 * step returns a reason on failure or an empty optional on success, and the first reason ends the
 * run and reaches the caller unchanged.
 */
#include "voting/AuditPackage.h"

#include "files/WholeFile.h"
#include "voting/ResultsExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace AuditPackage {

namespace {

const QString CheckpointFolder = QStringLiteral("checkpoints");
const QString CrLf = QStringLiteral("\r\n");

// QFile::copy does not overwrite, so a name already taken in the package is reported as a failure
// instead of replacing the file there. Both paths go into one arg() call, which fills them in a
// single pass: a "%2" inside the first path stays as it is.
std::optional<QString> copy(const QString& from, const QString& to) {
    if (!QFile::copy(from, to)) {
        return QStringLiteral("%1 could not be copied to %2").arg(from, to);
    }
    return std::nullopt;
}

// Each piece has its own arg() filled before it is appended, so a voting name that contains "%1"
// is not touched by the later ones.
QString readme(const Sources& sources, const QString& keyFile, const QString& csvFile) {
    QString text;
    text += QStringLiteral("Audit package of the voting \"%1\"\n\n").arg(sources.votingName);
    text += QStringLiteral(
        "Received.txt    the received-message journal as the program kept it: every message\n"
        "                taken in, one line each, with the sender's phone number\n"
        "checkpoints/    signed checkpoints of the journal: the number of its lines and the\n"
        "                root of the Merkle tree over them, signed with the program's key\n");
    // Padding to 14 plus the two spaces lines up with the fixed rows, whose text starts at column
    // 16: "a.vkey" gets 8 spaces of padding. A longer name is not cut, it only pushes its
    // description to the right.
    text += QStringLiteral("%1  the public key that checks the signatures\n")
                .arg(keyFile.leftJustified(14));
    text += QStringLiteral("List.ini        the voting's answers and rules\n"
                           "Quorvel.ini     the time tolerance the voting was counted with\n");
    text += QStringLiteral("%1  the results as exported\n").arg(csvFile.leftJustified(14));
    // %1 occurs twice here and the single arg() fills both. The name comes from folderName(), as
    // the real folder's does, so the commands fit the package they lie in.
    text +=
        QStringLiteral(
            "\nTo check it, run in the folder above this one:\n\n"
            "    quorvel-verify %1\n\n"
            "It checks every checkpoint's signature with the key, recomputes the tree from the\n"
            "journal and finds each checkpoint's root at its size (so the journal was only ever\n"
            "appended to), counts the voting again from the journal and compares the figures with\n"
            "the results file. Exit status 0: everything agrees; 1: something does not (the\n"
            "message says what); 2: a file could not be read. Get the key from the broadcaster\n"
            "before the show and compare it with the one here.\n\n"
            "    quorvel-verify --prove NUMBER %1 > proof.txt\n\n"
            "writes the proof that NUMBER's messages are in the signed journal, which\n"
            "quorvel-verify --check-proof proof.txt --key KEY.vkey checks without the journal.\n\n"
            "The journal holds the senders' phone numbers: treat this package as personal data.\n")
            .arg(folderName(sources.votingName));
    return text;
}

// Takes no key file name, unlike readme(): each node's folder holds its own key, so the text
// speaks of KEYNAME.vkey in general.
QString sharedReadme(const Sources& sources, const QString& csvFile) {
    QString text;
    text += QStringLiteral("Audit package of the shared voting \"%1\"\n\n").arg(sources.votingName);
    text += QStringLiteral(
        "Several copies of the program (nodes) took the messages in; each kept its own signed\n"
        "journal, and one count over all their lines gave the results.\n\n"
        "nodes/NODE/     one folder per node, named after it:\n"
        "  Received.txt  its journal, line for line as the node kept it (with the senders'\n"
        "                phone numbers)\n"
        "  checkpoints/  its signed checkpoints: the number of lines and the root of the\n"
        "                Merkle tree over them, signed with that node's key\n"
        "  KEYNAME.vkey  that node's public key\n"
        "order.txt       the order in which the shared count took the lines: after its first\n"
        "                line, NODE, line number and c (a control desk's line, whose marks\n"
        "                bound the run) or i (an intake node's), separated by TABs\n"
        "List.ini        the voting's answers and rules\n"
        "Quorvel.ini     the time tolerance the voting was counted with\n");
    text += QStringLiteral("%1  the results as exported, a row per node at its end\n")
                .arg(csvFile.leftJustified(14));
    text += QStringLiteral(
                "\nTo check it, run in the folder above this one:\n\n"
                "    quorvel-verify %1\n\n"
                "It checks every node's journal against that node's checkpoints and key, prints\n"
                "each node's key (compare each with the key that node's operator published,\n"
                "quorvel --record-key, before the show), checks that order.txt names every line\n"
                "of every journal exactly once and each node's lines in their own order, counts\n"
                "the voting again over the lines in that order (a message counted once whichever\n"
                "node took it, long messages joined across nodes, only the control desk's marks\n"
                "bounding the run) and compares the figures with the results file. Exit status\n"
                "0: everything agrees; 1: something does not (the message says what); 2: a file\n"
                "could not be read.\n\n"
                "The journals hold the senders' phone numbers: treat this package as personal "
                "data.\n")
                .arg(folderName(sources.votingName));
    return text;
}

// The voting's section of List.ini, its tolerance, the results and the README.
std::optional<QString> fillCommon(const Sources& sources, const QString& into, bool shared) {
    const QDir dir(into);
    // The CSV's name in the package is derived from the voting's name, not from what
    // sources.resultsCsv is called. Only the last part of the path is kept, for use both as the
    // copy's target and in the README.
    const QString csvFile =
        QFileInfo(ResultsExport::fileNames(into, sources.votingName).results).fileName();
    if (auto failure = copy(sources.resultsCsv, dir.filePath(csvFile))) {
        return failure;
    }
    QString section = sources.listSection;
    // Ends the last line of the section if it is open: "a=1" becomes "a=1\r\n", and a section that
    // already ends in a line feed is left alone.
    if (!section.endsWith(u'\n')) {
        section += CrLf;
    }
    // With a tolerance of 60 this gives "[Voting]\r\nTimeTolerance=60\r\n".
    const QString settings = QStringLiteral("[Voting]") + CrLf + QStringLiteral("TimeTolerance=") +
                             QString::number(sources.toleranceSeconds) + CrLf;
    // Only readme() uses this name; a shared package has no key at its top level.
    const QString keyFile = QFileInfo(sources.verifierKey).fileName();
    const QString about =
        shared ? sharedReadme(sources, csvFile) : readme(sources, keyFile, csvFile);
    // The pairs hold copies of the names and texts, and the list lives until the loop ends, so the
    // references bound here stay valid. Stopping at the first failure may leave some of the files
    // written; writeWhole() discards the directory then.
    for (const auto& [name, text] :
         {std::pair{ListFile, section}, std::pair{SettingsFile, settings},
          std::pair{ReadmeFile, about}}) {
        if (auto failure = ResultsExport::writeFile(dir.filePath(name), text.toUtf8())) {
            return failure;
        }
    }
    return std::nullopt;
}

// Expects into to exist and to be empty: neither copy() nor mkdir() accepts a name that is already
// there.
std::optional<QString> fill(const Sources& sources, const QString& into) {
    const QDir dir(into);
    if (auto failure = copy(sources.journal, dir.filePath(JournalFile))) {
        return failure;
    }
    if (!dir.mkdir(CheckpointFolder)) {
        return QStringLiteral("%1 could not be made").arg(dir.filePath(CheckpointFolder));
    }
    const QDir notes(sources.checkpoints);
    // A missing checkpoint folder is a failure, but one without notes is not: the loop below then
    // runs zero times and the package gets an empty checkpoints folder.
    if (!notes.exists()) {
        return QStringLiteral("no checkpoint folder %1").arg(sources.checkpoints);
    }
    // Takes only .note files lying directly in the folder; subfolders and other files stay behind.
    for (const QFileInfo& note : notes.entryInfoList({QStringLiteral("*.note")}, QDir::Files)) {
        if (auto failure =
                copy(note.filePath(), dir.filePath(CheckpointFolder + u'/' + note.fileName()))) {
            return failure;
        }
    }
    // The key keeps its own file name, worked out here just as in fillCommon(), so the README
    // names the file that is really there.
    const QString keyFile = QFileInfo(sources.verifierKey).fileName();
    if (auto failure = copy(sources.verifierKey, dir.filePath(keyFile))) {
        return failure;
    }
    return fillCommon(sources, into, false);
}

// Built beside its place and swapped in whole, so that a failure leaves no half package.
std::optional<QString> writeWhole(const QString& votingName, const QString& folder,
                                  const FillNodes& fillAll) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("%1 could not be made").arg(folder);
    }
    const QString target = QDir(folder).filePath(folderName(votingName));
    // Placed next to the target so that the final step is a rename within one parent folder rather
    // than a copy. The X's are replaced by random characters, which keeps two builds of the same
    // voting apart.
    QTemporaryDir building(target + QStringLiteral(".part-XXXXXX"));
    if (!building.isValid()) {
        return QStringLiteral("%1: %2").arg(target, building.errorString());
    }
    // On this return the destructor of building deletes the directory with whatever was filled in
    // so far; the older package has not been touched yet.
    if (auto failure = fillAll(building.path())) {
        return failure;
    }
    // Borrows the random part of the temporary name, e.g. "Show-audit.part-a1B2c3.old", so the
    // older package gets a name of its own beside the target.
    const QString old = building.path() + QStringLiteral(".old");
    const bool hadOld = QFileInfo::exists(target);
    // The older package has to move away first, since a rename does not replace a folder that has
    // files in it. It is kept, not deleted, until the new one is in place.
    if (hadOld && !QDir().rename(target, old)) {
        return QStringLiteral("%1 could not be replaced").arg(target);
    }
    // Between the two renames nothing stands at target. If this one fails, the older package is
    // moved back and building, still at its temporary path, is deleted by its destructor.
    if (!QDir().rename(building.path(), target)) {
        if (hadOld) {
            QDir().rename(old, target);
        }
        return QStringLiteral("%1 could not be written").arg(target);
    }
    // The directory now lives at target, so the destructor must no longer remove anything at the
    // temporary path.
    building.setAutoRemove(false);
    if (hadOld) {
        // The result is not looked at: the new package is already in place, and a failed removal
        // only leaves the older one beside it.
        QDir(old).removeRecursively();
    }
    return std::nullopt;
}

} // namespace

QString folderName(const QString& votingName) {
    return ResultsExport::safeFileName(votingName) + FolderSuffix;
}

// Capturing sources by reference is enough, because writeWhole() calls the callback before it
// returns and does not keep it.
std::optional<QString> write(const Sources& sources, const QString& folder) {
    return writeWhole(sources.votingName, folder,
                      [&sources](const QString& into) { return fill(sources, into); });
}

std::optional<QString> writeShared(const Sources& sources, const QString& folder,
                                   const FillNodes& fillNodes) {
    // fillNodes gets the temporary path, which stops existing after the swap, so it must not keep
    // it for later use. If it fails, fillCommon() is not reached and the package is dropped whole.
    return writeWhole(sources.votingName, folder, [&](const QString& into) {
        if (auto failure = fillNodes(into)) {
            return failure;
        }
        return fillCommon(sources, into, true);
    });
}

} // namespace AuditPackage
