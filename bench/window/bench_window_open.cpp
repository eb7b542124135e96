// Opening a voting on a large journal in the main window: how long until the counts are on
// screen, and how late a 10 ms timer of the window's thread fires meanwhile; once with the
// journal read on its own thread (as the window does from 16 MiB on), once read on the window's
// thread, for comparison.
//
// Usage: bench_window_open [LINES]   (default 1,000,000)

#include "app/frmMain.h"
#include "bench/window/WindowBench.h"
#include "files/ProgramFolder.h"
#include "journal/JournalFormat.h"

#include <cstdio>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace WindowBench;

namespace {

const QString Voting = QStringLiteral("Финал");
constexpr int ProbeMs = 10;

// Gateway messages for the voting, one in ten for another, a vote each.
void writeJournal(const QString& path, qint64 lines) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(JournalFormat::headerLine());
    const QDateTime start(QDate(2026, 3, 1), QTime(20, 0), QTimeZone(3 * 3600));
    QByteArray batch;
    for (qint64 n = 0; n < lines; ++n) {
        JournalRecord record;
        TakenMessage& m = record.message;
        m.takenAt = start.addMSecs(n);
        m.votingName = n % 10 == 9 ? QStringLiteral("Другое") : Voting;
        m.source = TakenMessage::Source::Gateway;
        m.origin = QStringLiteral("SMSC");
        m.identity = QStringLiteral("bench-%1").arg(n);
        m.sender = QStringLiteral("+7900%1").arg(n % 10000000, 7, 10, QLatin1Char('0'));
        m.serviceCentreTime = m.takenAt;
        m.text = n % 3 == 0 ? QStringLiteral("нет") : QStringLiteral("да");
        batch += JournalFormat::formatRecord(record);
        if (batch.size() > (1 << 20)) {
            file.write(batch);
            batch.clear();
        }
    }
    file.write(batch);
}

void openOnce(const QString& folder, bool background) {
    frmMain window;
    window.setBackgroundOpenBytes(background ? 0 : std::numeric_limits<qint64>::max());
    if (!window.Load()) {
        std::fprintf(stderr, "the window did not load\n");
        return;
    }
    runUntil([&] { return !window.isConnecting(); });
    LatencyProbe probe(ProbeMs);
    QElapsedTimer wall;
    probe.start();
    wall.start();
    openVoting(window, Voting);
    runUntil([&] { return !window.session().isOpening(); });
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    // A few more firings, so that a last long block shows.
    runUntil([&] { return wall.elapsed() > seconds * 1000 + 200; });
    probe.stop();
    std::printf("  %s: counts on screen after %.2f s (%lld votes); window thread, lateness of a "
                "%d ms timer over %zu firings: median %.0f ms, p99 %.0f ms, max %.0f ms\n",
                background ? "journal read on its own thread" : "journal read on the window's",
                seconds, static_cast<long long>(window.votes().total()), ProbeMs,
                probe.lateness().size(), percentile(probe.lateness(), 0.5),
                percentile(probe.lateness(), 0.99), percentile(probe.lateness(), 1.0));
    (void)folder;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const qint64 lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir folder;
    ProgramFolder::setOverride(folder.path());
    writeFile(folder.filePath(QStringLiteral("Quorvel.ini")),
              "[Phone]\r\nEnabled=0\r\n[Web]\r\nEnabled=0\r\n");
    writeFile(folder.filePath(QStringLiteral("List.ini")),
              (u'[' + Voting + QStringLiteral("]\r\n0=Да\r\n1=Нет\r\n")).toUtf8());
    const QString journal = folder.filePath(QStringLiteral("Received.txt"));
    writeJournal(journal, lines);
    std::printf("Opening a voting on a journal of %lld lines (%.0f MiB)\n",
                static_cast<long long>(lines), double(QFileInfo(journal).size()) / (1 << 20));
    openOnce(folder.path(), true);
    openOnce(folder.path(), false);
    return 0;
}
