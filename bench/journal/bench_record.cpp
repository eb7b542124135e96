// The signed record on a large journal: building the tree of a journal file as the program
// does when it opens one, the cost of each appended line to the tree, and quorvel-verify on the
// whole journal with its checkpoints (wall time and peak resident memory).
#include "journal/CheckpointStore.h"
#include "journal/JournalFormat.h"
#include "journal/JournalTree.h"
#include "journal/MessageIdentity.h"
#include "journal/NoteKey.h"
#include "journal/RecordKey.h"
#include "sms/DeliverBuilder.h"
#include "sms/PduDecoder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Measures the Merkle tree over a journal at three levels: a whole file read into a JournalTree, a
// single line appended in memory, and the separate verifier run as a child process. The two that
// need a file call journalOf before their timing loop, so generating the fixture is not timed.
// That fixture is one folder holding the journal, a key, checkpoints and List.ini. VerifyJournal
// rebuilds the checkpoint and key paths from the journal's folder, so the names there must agree
// with those journalOf produces.
extern char** environ;

namespace {

const QString Voting = QStringLiteral("Лучший фильм года");
const QStringList Texts{QStringLiteral("да"), QStringLiteral("Нет"), QStringLiteral("не знаю"),
                        QStringLiteral("yes-2"), QStringLiteral("что?")};
constexpr qint64 CheckpointEvery = 100000;

// Phone messages for one voting between its start and end marks, one in twenty a repeat;
// QUORVEL_BENCH_JOURNALS names a folder that keeps it between runs.
QString journalOf(qint64 lines, const QTemporaryDir& dir) {
    const QString kept = qEnvironmentVariable("QUORVEL_BENCH_JOURNALS");
    const QString folder =
        (kept.isEmpty() ? dir.path() : kept) + QStringLiteral("/record-%1").arg(lines);
    const QString path = folder + QStringLiteral("/Received.txt");
    // Only the journal's presence is checked, so a kept folder has to be deleted by hand after any
    // change to what is generated below.
    if (QFileInfo::exists(path)) {
        return path;
    }
    QDir().mkpath(folder);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(JournalFormat::headerLine());
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), QTimeZone(3 * 3600));
    QByteArray batch =
        JournalFormat::formatRecord(JournalRecord::mark(JournalRecord::Type::Start, Voting, start));
    QString previous;
    // The start and end marks take two of the records, so for 1000000 lines n runs from 1 to
    // 999998.
    for (qint64 n = 1; n < lines - 1; ++n) {
        // At n = 27 the PDU of n = 26 is used again unchanged, so both records get their identity
        // from the same PDU. Otherwise the sender carries n padded to seven digits: n = 42 gives
        // +79000000042.
        const QString pdu =
            n % 20 == 7 && !previous.isEmpty()
                ? previous
                : DeliverBuilder::build(
                      QStringLiteral("+7900") +
                          QStringLiteral("%1").arg(n % 10000000, 7, 10, QLatin1Char('0')),
                      Texts[n % Texts.size()], start.addSecs(n / 10))
                      .first()
                      .hex;
        previous = pdu;
        const DecodedSms decoded = PduDecoder::decode(pdu);
        JournalRecord record;
        // Integer division puts ten messages in each second. For n = 25 the PDU is built with
        // start + 2 s and the message is taken at start + 3 s.
        record.message.takenAt = start.addSecs(n / 10 + 1);
        record.message.votingName = Voting;
        record.message.origin = QStringLiteral("1");
        record.message.msgId = QStringLiteral("1") + QString::number(n % 50 + 1);
        record.message.identity = MessageIdentity::ofPdu(pdu);
        record.message.sender = decoded.sender;
        record.message.serviceCentreTime = decoded.serviceCentreTime;
        record.message.text = decoded.text;
        record.message.pdu = pdu;
        batch += JournalFormat::formatRecord(record);
        // Records are gathered and written about 1 MiB at a time; what is left after the loop goes
        // out together with the end mark.
        if (batch.size() > (1 << 20)) {
            file.write(batch);
            batch.clear();
        }
    }
    // The end mark must be later than every message: with 1000000 lines it is at start + 100010 s,
    // while the last message is taken at start + 100000 s.
    batch += JournalFormat::formatRecord(
        JournalRecord::mark(JournalRecord::Type::End, Voting, start.addSecs(lines / 10 + 10)));
    file.write(batch);
    // Closing flushes the buffered tail, so the tree below reads the complete file from disk.
    file.close();

    // Its checkpoints as the program would have written them while it grew, its key and list.
    const auto key = RecordKey::loadOrCreate(folder, QStringLiteral("quorvel-bench")).key;
    JournalTree tree(path);
    const QString checkpoints = CheckpointStore::folderBeside(path);
    // The callback has to be set before readMore(), because reading is what delivers the leaves to
    // it.
    tree.setLeafSeen([&](const JournalTree::Leaf&, const MerkleTree& merkle) {
        if (merkle.size() % CheckpointEvery == 0) {
            CheckpointStore::writeCheckpoint(merkle.state(), QStringLiteral("quorvel/bench"), *key,
                                             checkpoints);
        }
    });
    tree.readMore();
    // Covers the lines after the last multiple of CheckpointEvery, so the newest checkpoint
    // describes the whole file.
    CheckpointStore::writeCheckpoint(tree.state(), QStringLiteral("quorvel/bench"), *key,
                                     checkpoints);
    QFile list(folder + QStringLiteral("/List.ini"));
    list.open(QIODevice::WriteOnly);
    list.write(("[" + Voting + "]\r\n0=Да,Da,Yes\r\n1=Нет,Net,No\r\n2=Не знаю,2\r\n").toUtf8());
    return path;
}

void TreeOfJournal(benchmark::State& state) {
    // Static, because the library may call this function several times while choosing an iteration
    // count; the journal is then generated once and found again.
    static QTemporaryDir dir;
    const QString path = journalOf(state.range(0), dir);
    for (auto _ : state) {
        // A new tree for each iteration makes readMore() start from the beginning of the file;
        // destroying the tree is part of the measured time too.
        JournalTree tree(path);
        if (!tree.readMore()) {
            state.SkipWithError("the journal could not be read");
            return;
        }
        benchmark::DoNotOptimize(tree.state());
    }
    state.counters["MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// What each journalled message adds to the program's work: its line handed to the tree.
void AppendLine(benchmark::State& state) {
    const QByteArray line =
        "M\t2026-03-01T10:05:07+03:00\tЛучший фильм года\tgateway\tsmsc1\t\tid-123456789\t"
        "+79001234567\t2026-03-01T10:05:05+03:00\ttext\tnew\t\tда\t\t.\n";
    // One tree grows through all iterations of a run, so the result is an average over increasing
    // sizes and not the cost at one fixed size.
    JournalTree tree;
    for (auto _ : state) {
        tree.append(line);
    }
    benchmark::DoNotOptimize(tree.state());
    state.SetItemsProcessed(state.iterations());
    // Timed by hand after the loop, on the tree at its final size. Nanoseconds are divided by 1000
    // and by the 10000 calls: 20000000 ns in total would be reported as 2 us per call.
    state.counters["root_us"] = [&] {
        QElapsedTimer timer;
        timer.start();
        constexpr int Roots = 10000;
        for (int i = 0; i < Roots; ++i) {
            benchmark::DoNotOptimize(tree.state());
        }
        return double(timer.nsecsElapsed()) / 1000.0 / Roots;
    }();
}

// quorvel-verify on the journal's parts, its voting counted again: wall time and peak memory.
void VerifyJournal(benchmark::State& state) {
    static QTemporaryDir dir;
    const QString path = journalOf(state.range(0), dir);
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray program = QUORVEL_VERIFY;
    const QList<QByteArray> args{program,
                                 "--journal",
                                 QFile::encodeName(path),
                                 "--checkpoints",
                                 QFile::encodeName(folder + QStringLiteral("/checkpoints")),
                                 "--key",
                                 QFile::encodeName(folder + QStringLiteral("/quorvel-bench.vkey")),
                                 "--voting",
                                 Voting.toUtf8()};
    // The pointers lead into the buffers of args, which must therefore stay alive and unmodified
    // until the last spawn. The closing nullptr marks the end of the list for posix_spawn.
    std::vector<char*> argv;
    for (const QByteArray& a : args) {
        argv.push_back(const_cast<char*>(a.constData()));
    }
    argv.push_back(nullptr);
    long peakKiB = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard output to /dev/null, keeping it out of the benchmark's own
        // report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawn returns an error number directly, and it does not search PATH, so
        // QUORVEL_VERIFY has to be a path to the program.
        if (posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("quorvel-verify did not start");
            return;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // wait4 blocks until this child ends and fills in the usage of that child alone, so memory
        // used by the benchmark process is not counted.
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        // A child killed by a signal and one with a nonzero exit code both end the benchmark with
        // an error, so no time is reported for a failed verification.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("quorvel-verify did not verify the journal");
            return;
        }
        // Linux gives ru_maxrss in KiB; the largest of the runs is kept, and 51200 would be shown
        // as 50 MiB.
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}

} // namespace

BENCHMARK(TreeOfJournal)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendLine);
// The work happens in the child, so the wall time is the figure to read; the CPU time covers only
// this process, which mostly waits.
BENCHMARK(VerifyJournal)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
