// The shared store against a local PostgreSQL that the benchmark starts itself (the tests'
// PgCluster): the catch-up of a journal of --lines lines (default 1,000,000) written while the
// database was away, as lines a second and seconds; then two nodes journalling 2,000 messages a
// second each for 10 s while a third counts the shared voting: how long a message of one node
// takes from its journal line to that count (median, p99, max), and whether the shipping kept up;
// then the gateway receiver's rate alone and as an intake node shipping to the store, in
// --rate-runs pairs taken in turn, unpaced and paced (--paced messages a second): the rate, the
// answers' latency, the CPU of the receiver, its shipping thread and the database, and what the
// database wrote to storage.

#include "store/JournalShipper.h"
#include "store/Pg.h"
#include "store/SharedCount.h"
#include "tests/store/PgCluster.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The text is the caller's choice, so that a node can send one answer only and be told apart in
// the count by it. The identity joins node and n, which keeps the messages of different nodes
// distinct even where their senders' numbers are the same.
JournalRecord message(const QString& node, qint64 n, const QString& text) {
    TakenMessage m;
    m.takenAt = QDateTime::currentDateTime();
    m.votingName = QStringLiteral("Show");
    m.source = TakenMessage::Source::Gateway;
    m.origin = QStringLiteral("fake");
    m.identity = node + u'-' + QString::number(n);
    m.sender = QStringLiteral("+7900%1").arg(n % 1000000, 7, 10, QLatin1Char('0'));
    m.serviceCentreTime = m.takenAt;
    m.text = text;
    return {JournalRecord::Type::Message, m};
}

StoreSettings settings(const PgCluster& cluster, const char* node, const char* role) {
    return StoreSettings::fromValues(cluster.url(), QString::fromLatin1(node),
                                     QString::fromLatin1(role), QString());
}

// Takes its own copy, because it sorts. The index is p times the size, rounded down and held to
// the last element: of 1,000 values 0.5 takes index 500, 0.99 index 990, and 1.0 would be 1,000
// and becomes 999, the maximum. With an even count the median is the upper of the middle two. An
// empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The journal is complete before the shipper is even made, so the time covers the shipping of a
// standing backlog and none of the writing.
void catchUp(PgCluster& cluster, const QString& folder, qint64 lines) {
    const QString path = folder + QStringLiteral("/catchup.txt");
    ReceivedJournal journal(path);
    for (qint64 k = 0; k < lines; k += 10000) {
        QList<JournalRecord> group;
        for (qint64 j = k; j < std::min(lines, k + 10000); ++j) {
            group.append(message(QStringLiteral("c"), j, QStringLiteral("да")));
        }
        journal.append(group);
    }
    JournalShipper shipper(settings(cluster, "catchup", "intake"), path);
    QElapsedTimer timer;
    timer.start();
    shipper.start();
    // A journal counts one line more than the records appended to it, as in live(), where one
    // reset makes two lines; hence lines + 1 here and in the rate. The status is looked at every
    // 20 ms, which is also how far the time can be over.
    while (shipper.status().shippedLines < lines + 1) {
        QThread::msleep(20);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("catch-up: %lld lines (%.0f MiB) shipped in %.2f s: %.0f lines/s\n",
                static_cast<long long>(lines + 1), double(QFileInfo(path).size()) / 1048576.0,
                seconds, double(lines + 1) / seconds);
}

// Shippers and writers work on threads of their own, while the count and the probe that reads it
// stay on this one and need its event loop. The order is: the desk's reset shipped, the nodes'
// shippers started, the count brought up to what is already stored, and only then the writers, so
// that no latency includes old work.
void live(PgCluster& cluster, const QString& folder) {
    constexpr int PerSecond = 2000;
    constexpr int GroupEveryMs = 10;
    constexpr int Seconds = 10;
    // 2,000 messages a second in groups every 10 ms make 20 a group; the writers' 1,000 groups
    // then give 20,000 messages a node, the total the probe waits for.
    constexpr int PerGroup = PerSecond * GroupEveryMs / 1000;
    const QString pathA = folder + QStringLiteral("/a.txt");
    const QString pathB = folder + QStringLiteral("/b.txt");
    const QString pathDesk = folder + QStringLiteral("/desk.txt");
    JournalShipper desk(settings(cluster, "desk", "control"), pathDesk);
    desk.start();
    ReceivedJournal(pathDesk).append(
        {JournalRecord::reset(QStringLiteral("Show"), QDateTime::currentDateTime())});
    // Holds both intake nodes back until the reset is in the database, so that none of their
    // messages can be stored ahead of it.
    while (desk.status().shippedLines < 2) {
        QThread::msleep(10);
    }
    JournalShipper a(settings(cluster, "a", "intake"), pathA);
    JournalShipper b(settings(cluster, "b", "intake"), pathB);
    a.start();
    b.start();
    // The first two answers are the ones the nodes send, a the first and b the second, and the
    // probe reads the points by these positions. The writers send them in lower case, so the
    // measurement also relies on the count matching without regard to case.
    SharedCount count(settings(cluster, "desk", "control"), QStringLiteral("Show"),
                      {QStringLiteral("ДА"), QStringLiteral("НЕТ"), {}, {}, {}}, VotingRules(), 60);
    count.start();
    // What the database held before (the catch-up's lines) is counted first.
    const qint64 before =
        cluster.value(QStringLiteral("SELECT max(seq) FROM quorvel_lines")).toLongLong();
    // The count moves on while this thread's events are run, so they are processed here rather
    // than slept through.
    while (count.lastSeq() < before) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // Node a's groups: when each was on disk, and a's messages up to it.
    std::mutex mutex;
    // Written by node a's thread and read by the probe on the main thread, hence the mutex. The
    // latencies and nextGroup need none, as only the main thread touches them.
    std::vector<std::pair<Clock::time_point, qint64>> groups;
    std::atomic<bool> done = false;
    // Runs once per node on a thread of its own, with its own journal object. The captured locals
    // and the shipper are used by reference, so the threads must be joined before live() returns.
    auto writer = [&](JournalShipper& shipper, const QString& path, const QString& node,
                      const QString& text, bool record) {
        ReceivedJournal journal(path);
        qint64 n = 0;
        auto next = Clock::now();
        for (int g = 0; g < Seconds * 1000 / GroupEveryMs; ++g) {
            QList<JournalRecord> group;
            for (int k = 0; k < PerGroup; ++k) {
                group.append(message(node, n++, text));
            }
            journal.append(group);
            // The shipper is nudged only after the append has returned, when the group is there to
            // be read.
            shipper.nudge();
            if (record) {
                std::lock_guard lock(mutex);
                // n has already moved past the group, so it is the number of messages written so
                // far: 20 after the first group, 40 after the second.
                groups.emplace_back(Clock::now(), n);
            }
            // The next time is reckoned from the last planned one, not from now. A slow append
            // therefore does not lower the rate: the following sleeps return at once until the
            // writer is back on schedule.
            next += std::chrono::milliseconds(GroupEveryMs);
            std::this_thread::sleep_until(next);
        }
    };
    std::thread wa(writer, std::ref(a), pathA, QStringLiteral("a"), QStringLiteral("да"), true);
    std::thread wb(writer, std::ref(b), pathB, QStringLiteral("b"), QStringLiteral("нет"), false);

    std::vector<double> latencies;
    size_t nextGroup = 0;
    const qint64 total = qint64(Seconds) * PerSecond;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Node b sends the other answer and does not move this point, so its count tells how far
        // into a's sequence the counting has come.
        const qint64 counted = count.results().counter().PointCounts()[0];
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        // A group is done when its last message is counted: at 45 counted, the groups ending at 20
        // and 40 are taken and the one ending at 60 waits. Groups are stored in order, so
        // nextGroup only moves forward and each gives one latency. It can be over by the probe's 2
        // ms interval.
        while (nextGroup < groups.size() && groups[nextGroup].second <= counted) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(now - groups[nextGroup].first).count());
            ++nextGroup;
        }
        // Both nodes' answers must be complete, although only a's are timed; otherwise b's
        // shipping could lag behind unnoticed.
        if (counted >= total && count.results().counter().PointCounts()[1] >= total) {
            done = true;
            QCoreApplication::quit();
        }
    });
    probe.start(2);
    // Ends the loop after a minute if messages are still uncounted. done is then still false, and
    // the latencies printed cover only the groups that were counted.
    QTimer::singleShot(60000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    wa.join();
    wb.join();
    std::printf("two nodes at %d messages/s each for %d s: %s; line to the other node's count "
                "median %.0f ms, p99 %.0f ms, max %.0f ms (%zu groups of %d)\n",
                PerSecond, Seconds, done ? "all counted" : "NOT all counted in time",
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
                latencies.size(), PerGroup);
}

// The CPU time (user and system, in ms) a process has used so far, from /proc; -1 when gone.
double cpuMs(const QString& process) {
    // The argument goes into the path as it is, so "123" reads a process and "123/task/456" one of
    // its threads; threadCpuMs relies on this.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // The fields after the command's name, which may hold spaces, in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    // The list starts at the state, the third field of the stat line, so indexes 11 and 12 are its
    // fields 14 and 15, the user and system time. Both are in clock ticks: 250 ticks at 100 a
    // second are 2,500 ms.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 /
           double(::sysconf(_SC_CLK_TCK));
}

// The CPU time so far of a process's threads of that name.
double threadCpuMs(qint64 pid, const QByteArray& name) {
    double used = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + tid + QStringLiteral("/comm"));
        // The kernel keeps at most 15 characters of a thread's name, and "quorvel-shipper" is
        // exactly 15; a longer name would never compare equal here. comm ends in a newline, which
        // trimmed() removes. Without a thread of that name the sum is 0.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            used += cpuMs(QStringLiteral("%1/task/%2").arg(pid).arg(tid));
        }
    }
    return used;
}

// The bytes a process has had written to storage so far, from /proc.
double writtenBytes(const QString& process) {
    QFile io(QStringLiteral("/proc/%1/io").arg(process));
    if (!io.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        // The prefix is 13 characters long, which is what mid() skips. Matching from the start of
        // the line leaves out cancelled_write_bytes, which also contains the name.
        if (line.startsWith("write_bytes: ")) {
            return line.mid(13).toDouble();
        }
    }
    return 0;
}

// The processes of the database server: the postmaster's children (backends, WAL writer, ...)
// and what they have used so far: CPU time in ms, or bytes written.
std::map<qint64, double> serverUse(qint64 postmaster, double (*use)(const QString&)) {
    // Looks through all of /proc for processes whose parent is the postmaster; the postmaster
    // itself is not included. The function passed in decides what is measured, so CPU time and
    // written bytes share this walk. Entries that are not numbers, and processes gone before their
    // stat is opened, are skipped.
    std::map<qint64, double> cpu;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Counted from the state, the field at index 1 is the parent's process id.
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster) {
            cpu[pid] = use(entry);
        }
    }
    return cpu;
}

// Works by process, since backends come and go between two readings. One that is new counts from
// 0, and one that has ended is left out: {10: 100} before and {10: 130, 11: 20} after give 30 + 20
// = 50. The floor of 0 keeps the -1 that cpuMs gives for a vanished process from being subtracted.
double usedSince(const std::map<qint64, double>& before, const std::map<qint64, double>& after) {
    double used = 0;
    for (const auto& [pid, ms] : after) {
        const auto was = before.find(pid);
        used += std::max(0.0, ms - (was == before.end() ? 0.0 : was->second));
    }
    return used;
}

// The first three fields are the averages over 1, 5 and 15 minutes. They are printed with the
// rates because other work on the machine shifts those.
QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    f.open(QIODevice::ReadOnly);
    return f.readAll().split(' ').mid(0, 3).join(' ');
}

// Costs are per 1,000 messages, so that runs of different lengths can be compared. Failed requests
// still count in the rate and the latencies, so these mean little when failed is not 0. The
// shipping figures stay 0 for a run without the store, which printRun uses to leave out the
// catch-up.
struct RateRun {
    double rate = 0;     // messages a second
    double medianMs = 0; // a request's answer, from when it was due
    double p99Ms = 0;
    double receiverCpuMs = 0;    // the receiver's CPU per 1,000 messages
    double serverCpuMs = 0;      // the database server's, per 1,000 messages
    double shipperCpuMs = 0;     // the receiver's shipping thread's part of receiverCpuMs
    double serverWrittenKiB = 0; // the database server's writes to storage, per 1,000 messages
    double caughtUpMs = 0;       // from the last answer until all was shipped
    int failed = 0;
};

// The receiver alone or as an intake node: MESSAGES over 16 connections, as fast as it answers
// (perSecond 0) or each request due at its place in a steady rate.
RateRun gatewayRate(PgCluster& cluster, const QString& folder, bool store, int messages,
                    int perSecond) {
    const QString secret = folder + QStringLiteral("/secret");
    {
        // The block closes the file, and so flushes it, before the receiver is started and reads
        // it.
        QFile f(secret);
        f.open(QIODevice::WriteOnly);
        f.write("bench-secret\n");
    }
    const QString journal =
        folder + (store ? QStringLiteral("/rate-store.txt") : QStringLiteral("/rate-alone.txt"));
    // Port 0 lets the system choose a free one, so the real port has to be read from the
    // receiver's first line of output.
    QStringList args{QStringLiteral("--journal"),     journal,
                     QStringLiteral("--secret-file"), secret,
                     QStringLiteral("--port"),        QStringLiteral("0"),
                     QStringLiteral("--voting"),      QStringLiteral("Show"),
                     QStringLiteral("--quiet")};
    if (store) {
        args << QStringLiteral("--store") << cluster.url() << QStringLiteral("--node")
             << QStringLiteral("rate");
    }
    QProcess receiver;
    receiver.start(QStringLiteral(QUORVEL_GATEWAY_RECEIVER), args);
    receiver.waitForStarted();
    // Waits for a whole line, as output may arrive in pieces. The loop also ends when the receiver
    // exits or says nothing for 20 seconds.
    while (!receiver.canReadLine() && receiver.waitForReadyRead(20000)) {
    }
    // The first ten characters of the line are text before the port number.
    const quint16 port = quint16(receiver.readLine().trimmed().mid(10).toUInt());
    // The server's processes are the postmaster's children, as this connection's backend is.
    qint64 postmaster = 0;
    {
        Pg::Connection c(cluster.url());
        const Pg::Result backend = c.exec("SELECT pg_backend_pid()");
        // If the query failed, this asks for process 0, which has no entry in /proc, and
        // postmaster stays 0.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(backend.ok() ? backend.number(0, 0) : 0));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            postmaster = line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        }
    }
    if (store) {
        // The node's first connection and its schema check are not part of the rate.
        while (cluster.value(QStringLiteral("SELECT count(*) FROM quorvel_nodes WHERE node = "
                                            "'rate'")) != QStringLiteral("1")) {
            QThread::msleep(20);
        }
    }
    constexpr int Connections = 16;
    // Shared by all senders: each number is handed out once, so a fast connection simply takes
    // more requests. A sender stops at the first number it draws that is not below messages.
    std::atomic<int> next = 0;
    std::atomic<int> failed = 0;
    // Sized beforehand so that each request writes only its own element; the vector never grows
    // under the threads and needs no lock.
    std::vector<double> answerMs(size_t(messages), 0.0);
    // All the "before" readings are taken ahead of begin, so the walks through /proc do not
    // lengthen the timed part. The receiver's start and, for a store run, its first connection are
    // already behind it.
    const double receiverBefore = cpuMs(QString::number(receiver.processId()));
    const double shipperBefore = threadCpuMs(receiver.processId(), "quorvel-shipper");
    const std::map<qint64, double> serverBefore = serverUse(postmaster, cpuMs);
    const std::map<qint64, double> writtenBefore = serverUse(postmaster, writtenBytes);
    const auto begin = Clock::now();
    std::vector<std::thread> senders;
    for (int c = 0; c < Connections; ++c) {
        senders.emplace_back([&] {
            GatewayClient client(port);
            for (int k = next++; k < messages; k = next++) {
                const QByteArray target = "/sms?secret=bench-secret&from=%2B7900" +
                                          QByteArray::number(k) +
                                          "&to=1234&text=%D0%B4%D0%B0&coding=0&charset=UTF-8"
                                          "&time=1766390000&smsc=FAKE&id=r" +
                                          QByteArray::number(k);
                // Unpaced, a request is due when its sender is free to send it, so the latency is
                // the answer's time alone.
                auto due = Clock::now();
                if (perSecond > 0) {
                    // Request k has a fixed place in the schedule: at 2,000 a second, k = 3 is due
                    // 1,500 µs after begin. Latency is measured from there, so time a request
                    // spends waiting for a free connection counts too, and a stall is not hidden.
                    // The product passes the range of int within a few thousand requests, hence
                    // qint64.
                    due = begin + std::chrono::microseconds(qint64(k) * 1000000 / perSecond);
                    std::this_thread::sleep_until(due);
                }
                if (client.get(target).status != 200) {
                    ++failed;
                }
                answerMs[size_t(k)] =
                    std::chrono::duration<double, std::milli>(Clock::now() - due).count();
            }
        });
    }
    for (std::thread& t : senders) {
        t.join();
    }
    // Taken once every sender has finished, so the rate runs to the last answer.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    RateRun run;
    run.rate = double(messages) / seconds;
    if (store) {
        // The shipping's cost is counted until the node has shipped all it journalled.
        const auto answered = Clock::now();
        // The senders have been joined, so no more requests are coming. Counting line ends gives
        // the journal's lines, its own first one included, which is what the node's shipped_lines
        // must reach.
        QFile file(journal);
        file.open(QIODevice::ReadOnly);
        const QString lines = QString::number(file.readAll().count('\n'));
        // Gives up after 30 seconds, so a caughtUpMs of about 30,000 means that the shipping did
        // not finish and its costs are incomplete.
        while (cluster.value(QStringLiteral("SELECT shipped_lines FROM quorvel_nodes WHERE "
                                            "node = 'rate'")) != lines &&
               Clock::now() - answered < std::chrono::seconds(30)) {
            QThread::msleep(5);
        }
        run.caughtUpMs = std::chrono::duration<double, std::milli>(Clock::now() - answered).count();
        // The receiver must still be running for this and the readings below, since its /proc
        // entries disappear with it; it is therefore terminated only at the end. 400 ms over
        // 20,000 messages come to 20 ms per 1,000.
        run.shipperCpuMs = (threadCpuMs(receiver.processId(), "quorvel-shipper") - shipperBefore) *
                           1000.0 / messages;
    }
    run.receiverCpuMs =
        (cpuMs(QString::number(receiver.processId())) - receiverBefore) * 1000.0 / messages;
    run.serverCpuMs = usedSince(serverBefore, serverUse(postmaster, cpuMs)) * 1000.0 / messages;
    run.serverWrittenKiB =
        usedSince(writtenBefore, serverUse(postmaster, writtenBytes)) / 1024.0 * 1000.0 / messages;
    run.medianMs = percentile(answerMs, 0.5);
    run.p99Ms = percentile(answerMs, 0.99);
    run.failed = failed;
    receiver.terminate();
    receiver.waitForFinished();
    return run;
}

void printRun(const char* what, const RateRun& r) {
    std::printf("  %-8s %7.0f/s  answer median %5.2f ms p99 %6.2f ms  CPU per 1,000: receiver "
                "%5.1f ms (shipping %4.1f), database %5.1f ms",
                what, r.rate, r.medianMs, r.p99Ms, r.receiverCpuMs, r.shipperCpuMs, r.serverCpuMs);
    if (r.caughtUpMs > 0) {
        std::printf("; all shipped %.0f ms after the last answer", r.caughtUpMs);
    }
    std::printf("%s\n",
                r.failed > 0 ? qPrintable(QStringLiteral("  %1 FAILED").arg(r.failed)) : "");
}

// RUNS pairs, alone and shipping in turn (which goes first alternates), then the mean and the
// range of the difference.
void gatewayRates(PgCluster& cluster, const QString& folder, int runs, int perSecond) {
    // A paced round lasts about ten seconds; at the default 2,000 a second that is 20,000
    // messages, as many as the unpaced one sends.
    const int messages = perSecond > 0 ? perSecond * 10 : 20000;
    std::printf("gateway receiver, %d messages over 16 connections, %s; load %s\n", messages,
                perSecond > 0 ? qPrintable(QStringLiteral("paced at %1/s").arg(perSecond))
                              : "unpaced",
                loadAverage().constData());
    // One entry per pair. runs must be at least 1, because the summary dereferences the largest
    // and smallest difference; main() sees to that.
    std::vector<double> differences;
    std::vector<RateRun> alone;
    std::vector<RateRun> shipping;
    for (int run = 0; run < runs; ++run) {
        RateRun a;
        RateRun s;
        for (int half = 0; half < 2; ++half) {
            // Even runs go alone first, odd ones shipping first, so that a drift of the machine or
            // a warm cache does not favour one kind throughout.
            if ((half == 0) == (run % 2 == 0)) {
                a = gatewayRate(cluster, folder, false, messages, perSecond);
            } else {
                s = gatewayRate(cluster, folder, true, messages, perSecond);
            }
        }
        printRun("alone", a);
        printRun("shipping", s);
        alone.push_back(a);
        shipping.push_back(s);
        // The change against the pair's own run alone, in per cent: 9,500/s shipping against
        // 10,000/s alone is -5.
        differences.push_back((s.rate / a.rate - 1) * 100);
        std::printf("  run %d: %+.1f %%\n", run + 1, differences.back());
        // Each run sends the same ids from r0 on, so both kinds must start with an empty journal
        // and nothing stored. Removing the node's row matters too: gatewayRate waits for it to
        // appear, and a row left over would end that wait before the new receiver had connected.
        QFile::remove(folder + QStringLiteral("/rate-alone.txt"));
        QFile::remove(folder + QStringLiteral("/rate-store.txt"));
        QFile::remove(folder + QStringLiteral("/rate-store.txt.store"));
        cluster.adminSql(QStringLiteral("DELETE FROM quorvel_lines WHERE node = 'rate'; "
                                        "DELETE FROM quorvel_nodes WHERE node = 'rate'"));
    }
    // The field is passed as a pointer to member, so one function averages any of the figures of a
    // run.
    auto mean = [](const std::vector<RateRun>& v, double RateRun::*field) {
        double sum = 0;
        for (const RateRun& r : v) {
            sum += r.*field;
        }
        return v.empty() ? 0 : sum / double(v.size());
    };
    auto median = [](const std::vector<RateRun>& v, double RateRun::*field) {
        std::vector<double> values;
        for (const RateRun& r : v) {
            values.push_back(r.*field);
        }
        return percentile(values, 0.5);
    };
    // A stall of the shared disk now and then makes one run of either kind far slower: the
    // median of the pairs says more than their mean.
    std::printf(
        "summary, %s, %d pairs: alone %.0f/s, shipping %.0f/s on average (%+.1f %%); "
        "pair by pair %+.1f %% median, %+.1f %% to %+.1f %%; answer p99 (median) %.2f / "
        "%.2f ms; CPU per 1,000: receiver %.1f / %.1f ms (shipping %.1f), database %.1f "
        "ms; database writes %.0f KiB per 1,000; load %s\n",
        perSecond > 0 ? qPrintable(QStringLiteral("paced at %1/s").arg(perSecond)) : "unpaced",
        runs, mean(alone, &RateRun::rate), mean(shipping, &RateRun::rate),
        (mean(shipping, &RateRun::rate) / mean(alone, &RateRun::rate) - 1) * 100,
        percentile(differences, 0.5), *std::max_element(differences.begin(), differences.end()),
        *std::min_element(differences.begin(), differences.end()), median(alone, &RateRun::p99Ms),
        median(shipping, &RateRun::p99Ms), mean(alone, &RateRun::receiverCpuMs),
        mean(shipping, &RateRun::receiverCpuMs), mean(shipping, &RateRun::shipperCpuMs),
        mean(shipping, &RateRun::serverCpuMs), mean(shipping, &RateRun::serverWrittenKiB),
        loadAverage().constData());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The shared store's benchmarks."));
    parser.addHelpOption();
    const QCommandLineOption linesOption(QStringLiteral("lines"),
                                         QStringLiteral("Lines of the catch-up (0: none)."),
                                         QStringLiteral("N"), QStringLiteral("1000000"));
    const QCommandLineOption liveOption(QStringLiteral("no-live"),
                                        QStringLiteral("Without the two live nodes."));
    const QCommandLineOption runsOption(
        QStringLiteral("rate-runs"),
        QStringLiteral("Pairs of gateway rate runs, alone and shipping, each way (0: none)."),
        QStringLiteral("N"), QStringLiteral("6"));
    const QCommandLineOption pacedOption(
        QStringLiteral("paced"),
        QStringLiteral("The paced rate runs' messages a second (0: none)."), QStringLiteral("N"),
        QStringLiteral("2000"));
    const QCommandLineOption folderOption(
        QStringLiteral("database-folder"),
        QStringLiteral("Where the database's folder is made (default /tmp, the journals' file "
                       "system; e.g. /dev/shm for a database off the journals' disk)."),
        QStringLiteral("DIR"), QStringLiteral("/tmp"));
    parser.addOptions({linesOption, liveOption, runsOption, pacedOption, folderOption});
    parser.process(app);
    // Checked after the options are parsed, so --help works without PostgreSQL. A skip exits with
    // 77, apart from the 1 of a cluster that did not start.
    if (const QString why = PgCluster::missing(); !why.isEmpty()) {
        std::printf("skipped: %s\n", why.toUtf8().constData());
        return 77;
    }
    const qint64 lines = parser.value(linesOption).toLongLong();
    const int runs = parser.value(runsOption).toInt();
    const int paced = parser.value(pacedOption).toInt();
    PgCluster cluster(parser.value(folderOption));
    if (!cluster.start()) {
        std::printf("no cluster: %s\n", cluster.error().toUtf8().constData());
        return 1;
    }
    // The journals' folder is separate from the database's, so --database-folder can put the two
    // on different disks.
    QTemporaryDir folder;
    // The parts share one cluster and run in this order: the lines of the catch-up are still
    // stored when live() starts, which is why it lets its count pass them first.
    if (lines > 0) {
        catchUp(cluster, folder.path(), lines);
    }
    if (!parser.isSet(liveOption)) {
        live(cluster, folder.path());
    }
    if (runs > 0) {
        // The unpaced round shows the highest rate, the paced one the latency and the CPU at an
        // equal load for both kinds.
        gatewayRates(cluster, folder.path(), runs, 0);
        if (paced > 0) {
            gatewayRates(cluster, folder.path(), runs, paced);
        }
    }
    return 0;
}
