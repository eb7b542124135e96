// How late a 10 ms timer of the window's thread fires while the main window runs a voting and
// takes 100 messages (50 in the phone's memory, 50 on the SIM) in from the simulated phone at
// 19200 baud with the real pauses: the window's responsiveness during a poll. Prints the
// lateness of every firing from the start of the voting to the end of the poll that emptied
// the phone: its median, 99th percentile and maximum.

#include "frmMain.h"
#include "Pause.h"
#include "ProgramFolder.h"
#include "SimulatedPhone.h"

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
constexpr int GiveUpMs = 10 * 60 * 1000;
const QString Voting = QStringLiteral("Замер");

void runUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(GiveUpMs);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
}

double percentile(std::vector<qint64> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return double(values[std::min(at, values.size() - 1)]);
}

} // namespace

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
                QStringLiteral("+7900%1").arg(1000000 + i), i % 3 ? QStringLiteral("да")
                                                                    : QStringLiteral("нет"));
    }
    writeFile(folder.filePath(QStringLiteral("Quorvel.ini")),
              "[Phone]\r\nDevice=" + QFile::encodeName(sim.device()) + "\r\n");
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

    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&chooser] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* list =
            dialog ? dialog->findChild<QListWidget*>(QStringLiteral("lstVoting")) : nullptr;
        if (list == nullptr || !dialog->isVisible()) {
            return;
        }
        chooser.stop();
        list->setCurrentItem(list->findItems(Voting, Qt::MatchExactly).value(0));
        QMetaObject::invokeMethod(dialog->findChild<QWidget*>(QStringLiteral("cmdYes")), "click");
    });
    chooser.start(5);
    window.findChild<QAction*>(QStringLiteral("itmOpenVoting"))->trigger();

    std::vector<qint64> lateness;
    QElapsedTimer armed;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateness.push_back(armed.elapsed() - ProbeMs);
        armed.restart();
        probe.start(ProbeMs);
    });

    QElapsedTimer wall;
    wall.start();
    armed.start();
    probe.start(ProbeMs);
    window.findChild<QAction*>(QStringLiteral("itmStart"))->trigger();
    runUntil([&] {
        return sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM")) == 0 &&
               !window.isPolling();
    });
    probe.stop();
    const double wallS = double(wall.elapsed()) / 1000.0;
    const qint64 left = sim.count(QStringLiteral("ME")) + sim.count(QStringLiteral("SM"));

    std::printf("Window thread: lateness of a %d ms timer while a voting takes %d messages in "
                "at %d baud\n",
                ProbeMs, Messages, Baud);
    std::printf("  firings %zu over %.1f s, messages left on the phone %lld\n", lateness.size(),
                wallS, static_cast<long long>(left));
    std::printf("  median %.0f ms, p99 %.0f ms, max %.0f ms\n", percentile(lateness, 0.5),
                percentile(lateness, 0.99), percentile(lateness, 1.0));
    window.close();
    return left == 0 ? 0 : 1;
}
