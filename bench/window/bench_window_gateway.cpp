// The main window with the gateway endpoint as its only source: a gateway (here, blocking
// clients on threads of their own, as many connections as Kannel would open) delivers N
// messages while a voting runs. Prints messages per second from the first request to the last
// vote counted by the window, the latency per request, and how late a 10 ms timer of the
// window's thread fires meanwhile: the window's responsiveness under the gateway's load.

#include "app/frmMain.h"
#include "bench/window/WindowBench.h"
#include "files/ProgramFolder.h"
#include "tests/common/FreePort.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <atomic>
#include <cstdio>
#include <QTemporaryDir>
#include <thread>

namespace {

constexpr int ProbeMs = 10;
const QString Voting = QStringLiteral("Замер");
const QByteArray Secret = "bench-secret";

} // namespace

using namespace WindowBench;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int messages = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const int connections = argc > 2 ? QByteArray(argv[2]).toInt() : 64;
    if (messages <= 0 || connections <= 0) {
        std::fprintf(stderr, "usage: bench_window_gateway [MESSAGES [CONNECTIONS]]\n");
        return 2;
    }
    QTemporaryDir folder;
    ProgramFolder::setOverride(folder.path());
    const quint16 port = freeLoopbackPort();
    // No phone: the gateway is the voting's only source.
    writeFile(folder.filePath(QStringLiteral("Quorvel.ini")),
              "[Phone]\r\nDevice=" + QFile::encodeName(folder.filePath(QStringLiteral("none"))) +
                  "\r\n[Gateway]\r\nEnabled=1\r\nPort=" + QByteArray::number(port) +
                  "\r\nSecret=" + Secret + "\r\n[Record]\r\nCheckpointSeconds=1\r\n");
    // QUORVEL_BENCH_UNSIGNED=1: a damaged key, refused, so that nothing is signed (the record's
    // cost is the difference; signed, a checkpoint follows every second).
    const bool unsigned_ = qEnvironmentVariable("QUORVEL_BENCH_UNSIGNED") == u"1";
    if (unsigned_) {
        writeFile(folder.filePath(QStringLiteral("record.key")), "not a key\n");
        QFile::setPermissions(folder.filePath(QStringLiteral("record.key")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    writeFile(folder.filePath(QStringLiteral("List.ini")),
              (u'[' + Voting + QStringLiteral("]\r\n0=Да\r\n1=Нет\r\n")).toUtf8());

    frmMain window;
    if (!window.Load()) {
        return 1;
    }
    runUntil([&] { return !window.isConnecting(); });
    // The endpoint listens while a voting is open.
    openVoting(window, Voting);
    if (window.gateway() == nullptr) {
        std::fprintf(stderr, "the gateway endpoint did not start\n");
        return 1;
    }
    window.findChild<QAction*>(QStringLiteral("itmStart"))->trigger();
    if (!window.isVotingRunning()) {
        std::fprintf(stderr, "the voting did not start\n");
        return 1;
    }

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<qint64>> latencies(static_cast<size_t>(connections));
    std::vector<std::thread> clients;
    LatencyProbe probe(ProbeMs);
    QElapsedTimer wall;
    wall.start();
    probe.start();
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            GatewayClient client(port);
            for (int n = next++; n < messages; n = next++) {
                const QByteArray target =
                    "/sms?secret=" + Secret + "&from=%2B7900" + QByteArray::number(1000000 + n) +
                    "&to=1234&text=" + (n % 3 ? "%D0%B4%D0%B0" : "%D0%BD%D0%B5%D1%82") +
                    "&coding=0&charset=UTF-8&id=bench-" + QByteArray::number(n) + "&smsc=BENCH";
                QElapsedTimer request;
                request.start();
                if (client.get(target).status != 200) {
                    ++failed;
                }
                latencies[size_t(c)].push_back(request.nsecsElapsed() / 1000);
            }
        });
    }
    runUntil([&] { return window.votes().total() >= messages - failed; });
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    probe.stop();
    for (std::thread& t : clients) {
        t.join();
    }
    std::vector<qint64> all;
    for (const auto& l : latencies) {
        all.insert(all.end(), l.begin(), l.end());
    }
    std::printf("Window with the gateway as its only source: %d messages over %d connections\n",
                messages, connections);
    std::printf("  counted %lld of %d in %.2f s: %.0f messages/s; failed requests %d\n",
                static_cast<long long>(window.votes().total()), messages, seconds,
                double(window.votes().total()) / seconds, failed.load());
    std::printf("  request latency: median %.0f us, p99 %.0f us, max %.0f us\n",
                percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0));
    std::printf("  window thread, lateness of a %d ms timer over %zu firings: median %.0f ms, "
                "p99 %.0f ms, max %.0f ms\n",
                ProbeMs, probe.lateness().size(), percentile(probe.lateness(), 0.5),
                percentile(probe.lateness(), 0.99), percentile(probe.lateness(), 1.0));
    window.close();
    return window.votes().total() == messages ? 0 : 1;
}
