// The shared store against a local PostgreSQL that the benchmark starts itself (the tests'
// PgCluster): the catch-up of a journal of LINES lines (default 1,000,000) written while the
// database was away, as lines a second and seconds; then two nodes journalling 2,000 messages a
// second each for 10 s while a third counts the shared voting: how long a message of one node
// takes from its journal line to that count (median, p99, max), and whether the shipping kept up;
// then the gateway receiver's rate alone and as an intake node shipping to the store.

#include "store/JournalShipper.h"
#include "store/SharedCount.h"
#include "tests/store/PgCluster.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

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
    while (shipper.status().shippedLines < lines + 1) {
        QThread::msleep(20);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("catch-up: %lld lines (%.0f MiB) shipped in %.2f s: %.0f lines/s\n",
                static_cast<long long>(lines + 1), double(QFileInfo(path).size()) / 1048576.0,
                seconds, double(lines + 1) / seconds);
}

void live(PgCluster& cluster, const QString& folder) {
    constexpr int PerSecond = 2000;
    constexpr int GroupEveryMs = 10;
    constexpr int Seconds = 10;
    constexpr int PerGroup = PerSecond * GroupEveryMs / 1000;
    const QString pathA = folder + QStringLiteral("/a.txt");
    const QString pathB = folder + QStringLiteral("/b.txt");
    const QString pathDesk = folder + QStringLiteral("/desk.txt");
    JournalShipper desk(settings(cluster, "desk", "control"), pathDesk);
    desk.start();
    ReceivedJournal(pathDesk).append(
        {JournalRecord::reset(QStringLiteral("Show"), QDateTime::currentDateTime())});
    while (desk.status().shippedLines < 2) {
        QThread::msleep(10);
    }
    JournalShipper a(settings(cluster, "a", "intake"), pathA);
    JournalShipper b(settings(cluster, "b", "intake"), pathB);
    a.start();
    b.start();
    SharedCount count(settings(cluster, "desk", "control"), QStringLiteral("Show"),
                      {QStringLiteral("ДА"), QStringLiteral("НЕТ"), {}, {}, {}}, VotingRules(), 60);
    count.start();
    // What the database held before (the catch-up's lines) is counted first.
    const qint64 before =
        cluster.value(QStringLiteral("SELECT max(seq) FROM quorvel_lines")).toLongLong();
    while (count.lastSeq() < before) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // Node a's groups: when each was on disk, and a's messages up to it.
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, qint64>> groups;
    std::atomic<bool> done = false;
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
            shipper.nudge();
            if (record) {
                std::lock_guard lock(mutex);
                groups.emplace_back(Clock::now(), n);
            }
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
        const qint64 counted = count.results().counter().PointCounts()[0];
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        while (nextGroup < groups.size() && groups[nextGroup].second <= counted) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(now - groups[nextGroup].first).count());
            ++nextGroup;
        }
        if (counted >= total && count.results().counter().PointCounts()[1] >= total) {
            done = true;
            QCoreApplication::quit();
        }
    });
    probe.start(2);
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

// The receiver alone, then as an intake node: messages a second over 16 connections.
double gatewayRate(PgCluster& cluster, const QString& folder, bool store, int messages) {
    const QString secret = folder + QStringLiteral("/secret");
    {
        QFile f(secret);
        f.open(QIODevice::WriteOnly);
        f.write("bench-secret\n");
    }
    const QString journal =
        folder + (store ? QStringLiteral("/rate-store.txt") : QStringLiteral("/rate-alone.txt"));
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
    while (!receiver.canReadLine() && receiver.waitForReadyRead(20000)) {
    }
    const quint16 port = quint16(receiver.readLine().trimmed().mid(10).toUInt());
    constexpr int Connections = 16;
    std::atomic<int> next = 0;
    std::atomic<int> failed = 0;
    QElapsedTimer timer;
    timer.start();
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
                if (client.get(target).status != 200) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& t : senders) {
        t.join();
    }
    const double rate = double(messages) / (double(timer.nsecsElapsed()) / 1e9);
    receiver.terminate();
    receiver.waitForFinished();
    if (failed > 0) {
        std::printf("  %d requests failed\n", int(failed));
    }
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const QString why = PgCluster::missing(); !why.isEmpty()) {
        std::printf("skipped: %s\n", why.toUtf8().constData());
        return 77;
    }
    const qint64 lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    PgCluster cluster;
    if (!cluster.start()) {
        std::printf("no cluster: %s\n", cluster.error().toUtf8().constData());
        return 1;
    }
    QTemporaryDir folder;
    catchUp(cluster, folder.path(), lines);
    live(cluster, folder.path());
    constexpr int RateMessages = 20000;
    for (int run = 0; run < 3; ++run) {
        const double alone = gatewayRate(cluster, folder.path(), false, RateMessages);
        const double shipping = gatewayRate(cluster, folder.path(), true, RateMessages);
        std::printf("gateway receiver, %d messages over 16 connections: alone %.0f/s, shipping "
                    "to the store %.0f/s (%+.1f %%)\n",
                    RateMessages, alone, shipping, (shipping / alone - 1) * 100);
        QFile::remove(folder.path() + QStringLiteral("/rate-alone.txt"));
        QFile::remove(folder.path() + QStringLiteral("/rate-store.txt"));
        QFile::remove(folder.path() + QStringLiteral("/rate-store.txt.store"));
        cluster.adminSql(QStringLiteral("DELETE FROM quorvel_lines WHERE node = 'rate'; "
                                        "DELETE FROM quorvel_nodes WHERE node = 'rate'"));
    }
    return 0;
}
