// How late a 10 ms timer of the window's thread fires while the main window runs a voting and
// takes 100 messages (50 in the phone's memory, 50 on the SIM) in from the simulated phone at
// 19200 baud with the real pauses: the window's responsiveness during a poll. Prints the
// lateness of every firing from the start of the voting to the end of the poll that emptied
// the phone: its median, 99th percentile and maximum. Then how long single messages take from
// reaching the phone to being counted on screen.

#include "app/frmMain.h"
#include "bench/window/WindowBench.h"
#include "files/ProgramFolder.h"
#include "phone/Pause.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <algorithm>
#include <cstdio>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <vector>

namespace {

constexpr int Baud = 19200;
constexpr int Messages = 100;
constexpr int ProbeMs = 10;
constexpr int AnnouncedMessages = 10;
const QString Voting = QStringLiteral("Замер");

} // namespace

using namespace WindowBench;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir folder;
    ProgramFolder::setOverride(folder.path());
    Pause::setScale(1.0);

    SimulatedPhone sim({QStringLiteral("--speed"), QString::number(Baud)});
    if (!sim.isRunning()) {
        std::fprintf(stderr, "the simulated phone did not start\n");
        return 1;
    }
    for (int i = 0; i < Messages; ++i) {
        sim.add(i % 2 ? QStringLiteral("SM") : QStringLiteral("ME"),
                QStringLiteral("+7900%1").arg(1000000 + i),
                i % 3 ? QStringLiteral("да") : QStringLiteral("нет"));
    }
    // The exchange to measure: fast (the default) or classic.
    const QByteArray exchange = argc > 1 ? QByteArray(argv[1]) : QByteArray("fast");
    writeFile(folder.filePath(QStringLiteral("Quorvel.ini")),
              "[Phone]\r\nDevice=" + QFile::encodeName(sim.device()) + "\r\nExchange=" + exchange +
                  "\r\n");
    writeFile(folder.filePath(QStringLiteral("List.ini")),
              (u'[' + Voting + QStringLiteral("]\r\n0=Да\r\n1=Нет\r\n")).toUtf8());

    frmMain window;
    if (!window.Load()) {
        return 1;
    }
    runUntil([&] { return !window.isConnecting(); });
    if (!window.isPhoneConnected()) {
        std::fprintf(stderr, "the phone did not answer\n");
        return 1;
    }

    openVoting(window, Voting);

    LatencyProbe probe(ProbeMs);
    QElapsedTimer wall;
    wall.start();
    probe.start();
    window.findChild<QAction*>(QStringLiteral("itmStart"))->trigger();
    runUntil([&] {
        return sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")) == 0 &&
               !window.isPolling();
    });
    probe.stop();
    const std::vector<qint64>& lateness = probe.lateness();
    const double wallS = double(wall.elapsed()) / 1000.0;
    const qint64 left = sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM"));

    // Then single messages as they reach the phone: how long until each is on screen, the phone
    // announcing it (+CMTI) in the fast exchange.
    std::vector<qint64> onScreen;
    for (int i = 0; i < AnnouncedMessages; ++i) {
        const qint32 before = window.votes().PointCounts()[0];
        QElapsedTimer clock;
        clock.start();
        sim.add(QStringLiteral("ME"), QStringLiteral("+7901%1").arg(1000000 + i),
                QStringLiteral("да"));
        runUntil([&] { return window.votes().PointCounts()[0] > before; });
        onScreen.push_back(clock.elapsed());
    }

    std::printf("Window thread, %s exchange: lateness of a %d ms timer while a voting takes %d "
                "messages in at %d baud\n",
                exchange.constData(), ProbeMs, Messages, Baud);
    std::printf("  firings %zu over %.1f s, messages left on the phone %lld\n", lateness.size(),
                wallS, static_cast<long long>(left));
    std::printf("  median %.0f ms, p99 %.0f ms, max %.0f ms\n", percentile(lateness, 0.5),
                percentile(lateness, 0.99), percentile(lateness, 1.0));
    std::printf("Then %d single messages, from reaching the phone to being counted on screen:\n",
                AnnouncedMessages);
    std::printf("  median %.0f ms, max %.0f ms\n", percentile(onScreen, 0.5),
                percentile(onScreen, 1.0));
    window.close();
    return left == 0 ? 0 : 1;
}
