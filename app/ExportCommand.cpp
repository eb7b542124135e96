/*
 * Exports one voting's results from the command line by driving a session without a window. The
 * name is first checked against the voting list, then the session gets its record settings and its
 * store before it opens the voting from the journal. When a shared store is enabled, its count
 * must arrive before anything is exported. Failures are reported on standard error and end the run
 * early, except a refused signing key, which is reported and passed over. On success the paths of
 * the results go to standard output, one per line.
 */
#include "app/ExportCommand.h"

#include "app/RecordSetup.h"
#include "app/ResultsBoard.h"
#include "app/StoredSettings.h"
#include "app/StoreSetup.h"
#include "files/ProgramFolder.h"
#include "files/Settings.h"
#include "session/VotingSession.h"
#include "voting/AuditPackage.h"
#include "voting/ResultsExport.h"
#include "voting/ResultsLayout.h"
#include "voting/VotingList.h"
#include "voting/VotingRules.h"

#include <cstdio>
#include <QDir>

namespace ExportCommand {

namespace {

// Written with fputs, not as a format string, so percent signs in names and paths come out as they
// are.
void say(FILE* stream, const QString& text) {
    std::fputs(qPrintable(text + u'\n'), stream);
}

} // namespace

int run(const QStringList& arguments, const QString& journalPath) {
    if (arguments.size() != 2 || arguments[0].isEmpty() || arguments[1].isEmpty()) {
        say(stderr, QStringLiteral("Использование: quorvel --export \"ГОЛОСОВАНИЕ\" ПАПКА"));
        return 2;
    }
    const QString name = arguments[0];
    // Made absolute so that the printed paths hold whatever the reader's working directory is.
    const QString folder = QDir(arguments[1]).absolutePath();
    const QString listFile = ProgramFolder::file(VotingList::FileName);
    const ProfileFileText list = VotingList::readFile(listFile);
    if (const QString why = VotingList::whyNotRead(list); !why.isEmpty()) {
        say(stderr, why);
        return 1;
    }
    if (!VotingList::names(list.text).contains(name)) {
        say(stderr, QStringLiteral("Голосования «%1» нет в файле %2.").arg(name, listFile));
        return 1;
    }
    VotingSession session(journalPath);
    // The package is signed as the program signs it; a refused key still lets the files out.
    RecordSetup::Loaded record = RecordSetup::load();
    if (record.failure) {
        say(stderr, RecordSetup::refusal(*record.failure));
    }
    // The key is moved into the session, so record.key must not be used after this line.
    session.startRecord(record.settings, std::move(record.key));
    // A shared voting is exported as the database has it; the window (if it runs) ships.
    const StoreSettings store = StoredSettings::store();
    session.setStore(store, false);
    if (!session.open(name, listFile,
                      timeToleranceSeconds(Settings::read(Settings::TimeTolerance)))) {
        say(stderr, QStringLiteral("Журнал %1 не прочитан: %2.")
                        .arg(session.journalPath(), session.errorString()));
        return 1;
    }
    if (store.enabled() && !StoreSetup::waitForSharedCount(session, 30000)) {
        say(stderr, QStringLiteral("Общий счет не прочитан из базы данных: %1.")
                        .arg(StoreSetup::countProblem(session)));
        return 1;
    }
    // A run the journal leaves open ended when the program did; the journal is only read.
    session.results().end(QDateTime::currentDateTime());
    // A returned value is the reason of a failure; an empty optional means the export succeeded.
    // The board picture is supplied as a function that draws from the session's own results.
    if (const auto failure = session.exportResults(folder, [&session] {
            return boardPicture(session.results(), ResultsLayout::Values, BoardLook::Dark);
        })) {
        say(stderr, QStringLiteral("Результаты не экспортированы: %1.").arg(*failure));
        return 1;
    }
    // The names are worked out again from folder and voting name, so they must follow the same
    // rule as the export.
    const ResultsExport::Files files = ResultsExport::fileNames(folder, name);
    say(stdout, files.results);
    say(stdout, files.messages);
    say(stdout, files.board);
    if (session.record().isSigning() || store.enabled()) {
        say(stdout, QDir(folder).filePath(AuditPackage::folderName(name)));
    }
    return 0;
}

} // namespace ExportCommand
