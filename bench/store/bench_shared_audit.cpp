// The auditor's package of a shared voting: two nodes of LINES journal lines each (default
// 250,000) shipped with their checkpoints to a local PostgreSQL that the benchmark starts itself
// (the tests' PgCluster), counted as the export counts them; then the package written from the
// database, and quorvel-verify on it: wall time, and the verifier's peak memory.

#include "journal/CheckpointStore.h"
#include "journal/JournalTree.h"
#include "store/JournalShipper.h"
#include "store/SharedCount.h"
#include "store/SharedPackage.h"
#include "tests/store/PgCluster.h"
#include "voting/ResultsExport.h"

#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QString Voting = QStringLiteral("Bench");

// The sender's number wraps at a million, so n = 1234 and n = 1001234 both give +79000001234,
// while the identity keeps the whole n after the node's name and stays unique across both nodes.
// Every third message, from n = 0 on, answers "нет", the others "да".
JournalRecord message(const QString& node, qint64 n) {
    TakenMessage m;
    m.takenAt = QDateTime::currentDateTime();
    m.votingName = Voting;
    m.source = TakenMessage::Source::Gateway;
    m.origin = QStringLiteral("fake");
    m.identity = node + u'-' + QString::number(n);
    m.sender = QStringLiteral("+7900%1").arg(n % 1000000, 7, 10, QLatin1Char('0'));
    m.serviceCentreTime = m.takenAt;
    m.text = n % 3 == 0 ? QStringLiteral("нет") : QStringLiteral("да");
    return {JournalRecord::Type::Message, m};
}

// Polls on the calling thread and runs its Qt events between two checks, so timers and queued
// calls of objects living here go on during the wait. The condition is tested before the clock, so
// one that already holds returns true at once, and false comes only after ms have passed.
bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

// A node's journal of lines lines (a reset first on the desk), signed whole, and shipped.
bool node(PgCluster& cluster, const QString& folder, const char* name, const char* role,
          qint64 lines) {
    const QString dir = QDir(folder).filePath(QString::fromLatin1(name));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("Received.txt"));
    ReceivedJournal journal(path);
    // The append sits in the condition for its side effect: only the control node gets that far,
    // so only its journal opens with the reset and holds one record more than the other's.
    if (QByteArray(role) == "control" &&
        !journal.append({JournalRecord::reset(Voting, QDateTime::currentDateTime())})) {
        return false;
    }
    // Appends in groups of 10,000 so that the whole journal is never held in memory as records;
    // 25,000 lines make groups of 10,000, 10,000 and 5,000.
    for (qint64 k = 0; k < lines; k += 10000) {
        QList<JournalRecord> records;
        for (qint64 j = k; j < std::min(lines, k + 10000); ++j) {
            records.append(message(QString::fromLatin1(name), j));
        }
        if (!journal.append(records)) {
            return false;
        }
    }
    const auto key = SigningKey::generate(QStringLiteral("bench-") + QString::fromLatin1(name));
    JournalTree tree(path);
    // The order of the tests matters: the key is checked before it is dereferenced, and the tree
    // has read the journal before its state is signed. writeCheckpoint reports a failure by a
    // value that tests true, hence no negation there.
    if (!key || !tree.readMore() ||
        CheckpointStore::writeCheckpoint(tree.state(), QStringLiteral("bench/") + name, *key,
                                         CheckpointStore::folderBeside(path))) {
        return false;
    }
    JournalShipper shipper(
        StoreSettings::fromValues(cluster.url(), QString::fromLatin1(name), role, QString()), path);
    // The public half of the key that signed the checkpoint is given to the shipper before it
    // starts.
    shipper.setVerifierKey(key->verifier().text());
    shipper.start();
    // The shipper is a local of this function and is destroyed on return, so the wait keeps it
    // running until the database holds this node's one checkpoint, for ten minutes at most.
    return waitFor(
        [&] {
            return cluster.value(QStringLiteral("SELECT count(*) FROM quorvel_checkpoints WHERE "
                                                "node = '%1'")
                                     .arg(QString::fromLatin1(name))) == QStringLiteral("1");
        },
        600000);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const QString why = PgCluster::missing(); !why.isEmpty()) {
        std::printf("skipped: %s\n", why.toUtf8().constData());
        return 77;
    }
    const qint64 lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 250000;
    PgCluster cluster;
    QTemporaryDir folder;
    // QUORVEL_BENCH_KEEP=1 keeps the package (and the journals) for a look after.
    folder.setAutoRemove(qEnvironmentVariableIsEmpty("QUORVEL_BENCH_KEEP"));
    // The nodes are made one after the other, the desk with its reset first; the intake node is
    // not begun if the desk's fails.
    if (!cluster.start() || !node(cluster, folder.path(), "desk", "control", lines) ||
        !node(cluster, folder.path(), "intake", "intake", lines)) {
        std::printf("no shared voting: %s\n", cluster.error().toUtf8().constData());
        return 1;
    }
    const QString list = QDir(folder.path()).filePath(QStringLiteral("List.ini"));
    // The same two answers, in the same order, as the shared count is given below; the package
    // takes this text itself, not the file's path.
    const QString section = QStringLiteral("[Bench]\r\n0=да\r\n1=нет\r\n");
    ResultsExport::writeFile(list, section.toUtf8());

    // Counted as the export counts, the results file written.
    const StoreSettings settings =
        StoreSettings::fromValues(cluster.url(), "desk", "control", QString());
    SharedCount count(settings, Voting, {QStringLiteral("да"), QStringLiteral("нет")},
                      VotingRules(), 60);
    count.start();
    if (!waitFor([&] { return count.caughtUp(); }, 600000)) {
        std::printf("the shared count did not catch up\n");
        return 1;
    }
    // The voting is closed before its results are turned into the CSV.
    count.results().end(QDateTime::currentDateTime());
    QList<ResultsExport::NodeRow> rows;
    for (const SharedCount::Node& n : count.nodes()) {
        rows.append({n.name, n.journalLines, n.shippedLines});
    }
    const QString out = QDir(folder.path()).filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const QString csv = ResultsExport::fileNames(out, Voting).results;
    // The CSV has to be on disk before the package is written, since the sources name it by its
    // path.
    ResultsExport::writeFile(csv, ResultsExport::resultsCsv(count.results(), rows));

    AuditPackage::Sources sources;
    sources.votingName = Voting;
    sources.listSection = section;
    sources.resultsCsv = csv;
    QElapsedTimer timer;
    timer.start();
    // A returned value is the failure's text, an empty one means success. Only this call lies
    // between the timer's start and its reading.
    if (const auto failure = SharedPackage::write(settings, count.lastSeq(), {}, sources, out)) {
        std::printf("no package: %s\n", failure->toUtf8().constData());
        return 1;
    }
    const double writing = double(timer.elapsed()) / 1000;
    // Adds up the journals inside the finished package, not the nodes' own, and does so after the
    // time was taken, so looking at the files costs the measurement nothing.
    const qint64 bytes = [&] {
        qint64 sum = 0;
        for (const char* n : {"desk", "intake"}) {
            sum += QFileInfo(QDir(out).filePath(QStringLiteral("Bench-audit/nodes/%1/Received.txt")
                                                    .arg(QString::fromLatin1(n))))
                       .size();
        }
        return sum;
    }();
    std::printf("package of 2 nodes, %lld lines (%.0f MiB) from the database: %.1f s\n",
                static_cast<long long>(count.lastSeq()), double(bytes) / (1 << 20), writing);

    // Its peak resident memory as /usr/bin/time measures it, where that is installed.
    const bool timed = QFileInfo::exists(QStringLiteral("/usr/bin/time"));
    const QString package = QDir(out).filePath(AuditPackage::folderName(Voting));
    timer.restart();
    QProcess verify;
    if (timed) {
        verify.start(QStringLiteral("/usr/bin/time"),
                     {QStringLiteral("-f"), QStringLiteral("peak %M"),
                      QStringLiteral(QUORVEL_VERIFY), package});
    } else {
        verify.start(QStringLiteral(QUORVEL_VERIFY), {package});
    }
    // No time limit: a large package may take the verifier longer than the 30 seconds Qt would
    // wait by default.
    verify.waitForFinished(-1);
    const double checking = double(timer.elapsed()) / 1000;
    // time writes its report to standard error once the program has ended, so the peak is the last
    // line there. Splitting gives at least one element even for no output, so last() is valid. The
    // figure is in KiB: "peak 204800" is printed as 200 MiB.
    const QList<QByteArray> said = verify.readAllStandardError().trimmed().split('\n');
    const QByteArray peak =
        timed && said.last().startsWith("peak ") ? said.last().mid(5) : QByteArray();
    std::printf("quorvel-verify: exit %d in %.1f s, peak resident memory %s\n", verify.exitCode(),
                checking,
                peak.isEmpty() ? "not measured"
                               : qPrintable(QString::number(peak.toLongLong() / 1024) + " MiB"));
    if (verify.exitCode() != 0) {
        std::printf("%s\n", said.join('\n').constData());
    }
    if (!folder.autoRemove()) {
        std::printf("kept: %s\n", qPrintable(folder.path()));
    }
    // The verifier's verdict becomes the benchmark's, so a package it rejects fails the run even
    // though the timings were printed.
    return verify.exitCode();
}
