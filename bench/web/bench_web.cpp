// The results server under an audience while the gateway feeds a running voting: the main
// window with the gateway as its only source takes messages at a steady 2,000 a second, once
// alone and once with 200 event-stream viewers and 50 board page loads a second. Prints how late
// each viewer sees each change (from the gateway's confirmation of the oldest message in it to
// the event), the rate the gateway keeps, how late a 10 ms timer of the window's thread fires,
// and, unpaced, the most the gateway takes with and without the audience.

#include "app/frmMain.h"
#include "bench/window/WindowBench.h"
#include "files/ProgramFolder.h"
#include "tests/common/FreePort.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

namespace {

// The probe's period and so the zero point of its figures: a firing 14 ms after arming is recorded
// as 4 ms late.
constexpr int ProbeMs = 10;
constexpr int Connections = 64;
// Messages in each of the four phases, not in the whole run. At 2,000 a second a paced phase lasts
// about 10 s.
constexpr int Messages = 20000;
constexpr int OfferedPerSecond = 2000;
constexpr int Viewers = 200;
constexpr int PageLoadsPerSecond = 50;
const QString Voting = QStringLiteral("Замер");
const QByteArray Secret = "bench-secret";

using Clock = std::chrono::steady_clock;

// The steady clock has no meaningful epoch, but it is the same for all threads of the process.
// That lets an event time taken on the audience's thread be subtracted from a confirmation time
// taken on a client's thread.
qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// What the viewers saw: each event's vote total and when it came.
struct Seen {
    qint64 atUs;
    qint64 votes;
};

// 200 event streams and the page loads, on a thread of their own so that they take nothing
// from the window's thread.
class Audience : public QObject {
public:
    // Opens nothing yet: the object is still on the thread that creates it, and sockets or a timer
    // made here would belong to that thread.
    Audience(quint16 port, int viewers) : m_port(port), m_viewers(viewers) {}

    // Must run on the audience's thread, after moveToThread, so that the sockets and the timer get
    // that thread's event loop. The slots find their stream by index, not by reference, because
    // m_seen and m_buffers may move their elements as they grow.
    void begin() {
        for (int i = 0; i < m_viewers; ++i) {
            auto* socket = new QTcpSocket(this);
            const size_t index = m_seen.size();
            m_seen.emplace_back();
            m_buffers.emplace_back();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] {
                QByteArray& buffer = m_buffers[index];
                buffer += socket->readAll();
                // One read may bring several events or only part of one. The loop takes out every
                // complete event, from "data: " to the blank line, and leaves an unfinished one in
                // the buffer for the next read.
                for (;;) {
                    const qsizetype start = buffer.indexOf("data: ");
                    const qsizetype end = start < 0 ? -1 : buffer.indexOf("\n\n", start);
                    if (end < 0) {
                        return;
                    }
                    const QJsonObject object =
                        QJsonDocument::fromJson(buffer.mid(start + 6, end - start - 6)).object();
                    // Drops everything up to the end of the event, which for the first one
                    // includes the HTTP response headers ahead of it.
                    buffer.remove(0, end + 2);
                    std::lock_guard lock(m_mutex);
                    m_seen[index].push_back({nowUs(), object["votes"].toInteger()});
                }
            });
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            // Written before the connection is up: QTcpSocket keeps the request in its buffer and
            // sends it once connected.
            socket->write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        m_loads = new QTimer(this);
        connect(m_loads, &QTimer::timeout, this, [this] { loadPage(); });
        // 1000 / 50 gives a page load every 20 ms, started whether or not the earlier ones have
        // finished.
        m_loads->start(1000 / PageLoadsPerSecond);
    }

    // One page load on a connection of its own. The request asks the server to close, so the
    // disconnect marks the end of the answer, and the time recorded covers connecting, waiting and
    // reading.
    void loadPage() {
        auto* socket = new QTcpSocket(this);
        auto* answer = new QByteArray;
        const qint64 started = nowUs();
        connect(socket, &QTcpSocket::readyRead, this,
                [socket, answer] { *answer += socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, answer, started] {
            *answer += socket->readAll();
            std::lock_guard lock(m_mutex);
            // The closing tag tells a whole page from one cut off after a good status line.
            if (answer->startsWith("HTTP/1.1 200") && answer->contains("</html>")) {
                m_loadUs.push_back(nowUs() - started);
            } else {
                ++m_failedLoads;
            }
            delete answer;
            socket->deleteLater();
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        socket->write("GET /board HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }

    // Needs begin() to have run, since it creates the timer, and must run on the audience's
    // thread. The timer stops first so that no new load starts while the sockets are being closed.
    void end() {
        m_loads->stop();
        // Finds the viewers' streams and the page loads still under way alike, as all are children
        // of this object. Aborting a load only schedules its deletion, so the pointers in the list
        // stay valid through the loop.
        for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
            socket->abort();
        }
    }

    // A stream counts as open once its first event has been parsed, not when its socket connects.
    int streamsOpen() {
        std::lock_guard lock(m_mutex);
        int open = 0;
        for (const auto& s : m_seen) {
            open += s.empty() ? 0 : 1;
        }
        return open;
    }
    // Returns a copy, so the caller can walk it without the lock while new events keep arriving.
    std::vector<std::vector<Seen>> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<qint64> loads() {
        std::lock_guard lock(m_mutex);
        return m_loadUs;
    }
    int failedLoads() {
        std::lock_guard lock(m_mutex);
        return m_failedLoads;
    }

private:
    quint16 m_port;
    int m_viewers;
    QTimer* m_loads = nullptr;
    std::mutex m_mutex;
    std::vector<std::vector<Seen>> m_seen;
    std::vector<QByteArray> m_buffers;
    std::vector<qint64> m_loadUs;
    int m_failedLoads = 0;
};

// What one deliver() call measured. Each message ends up either in acceptedUs or in failed, so the
// two add up to Messages.
struct Phase {
    double seconds = 0;
    int failed = 0;
    std::vector<qint64> acceptedUs; // the gateway's confirmations, in order
    std::vector<qint64> lateness;   // the window's probe
};

// Messages through the gateway, at offered a second (0: as fast as the gateway answers).
Phase deliver(frmMain& window, quint16 port, int first, int offered) {
    Phase phase;
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::mutex acceptedMutex;
    std::vector<std::thread> clients;
    // Created and started on the calling thread, which must be the window's: the timer fires
    // there, inside runUntil below, and so shows how busy that thread is.
    WindowBench::LatencyProbe probe(ProbeMs);
    const qint64 baseVotes = window.votes().total();
    const qint64 t0 = nowUs();
    probe.start();
    for (int c = 0; c < Connections; ++c) {
        clients.emplace_back([&] {
            GatewayClient client(port);
            // The shared counter hands each number to exactly one client. A client stops when it
            // draws a number past the end; a failed message is not sent again.
            for (int n = next++; n < Messages; n = next++) {
                if (offered > 0) {
                    // Each message has a fixed due time counted from the start: at 2,000 a second,
                    // number 3000 is due 1.5 s after t0. A client that is behind sends at once, so
                    // delays are caught up rather than added together. The 64-bit product is
                    // needed, as 20000 * 1000000 does not fit in an int.
                    const qint64 due = t0 + qint64(n) * 1000000 / offered;
                    const qint64 wait = due - nowUs();
                    if (wait > 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(wait));
                    }
                }
                // Numbers continue from phase to phase, so sender and id differ for every message
                // of the run. Two in three vote «да», the others «нет».
                const int id = first + n;
                const QByteArray target =
                    "/sms?secret=" + Secret + "&from=%2B7900" + QByteArray::number(1000000 + id) +
                    "&to=1234&text=" + (id % 3 ? "%D0%B4%D0%B0" : "%D0%BD%D0%B5%D1%82") +
                    "&coding=0&charset=UTF-8&id=bench-" + QByteArray::number(id) + "&smsc=BENCH";
                if (client.get(target).status != 200) {
                    ++failed;
                    continue;
                }
                // The time is read while the lock is held, so acceptedUs is in ascending order,
                // and changeLatencies can use a position in it as a message's rank.
                std::lock_guard lock(acceptedMutex);
                phase.acceptedUs.push_back(nowUs());
            }
        });
    }
    // Failed messages bring no vote, so the target drops as they occur: with 3 failures it is
    // baseVotes + 19997. The window's event loop runs during the wait.
    WindowBench::runUntil([&] { return window.votes().total() >= baseVotes + Messages - failed; });
    phase.seconds = double(nowUs() - t0) / 1e6;
    probe.stop();
    // The threads use this function's locals by reference, so they must end before it returns.
    // Only then are failed and acceptedUs final.
    for (std::thread& t : clients) {
        t.join();
    }
    phase.failed = failed;
    phase.lateness = probe.lateness();
    return phase;
}

// For each event a viewer got: from the confirmation of the oldest message new in it to the
// event itself.
std::vector<qint64> changeLatencies(const std::vector<std::vector<Seen>>& seen,
                                    const std::vector<qint64>& acceptedUs, qint64 baseVotes) {
    std::vector<qint64> latencies;
    for (const auto& viewer : seen) {
        // -1 marks that no event has come yet: a viewer's first event only gives the starting
        // total and yields no latency.
        qint64 before = -1;
        for (const Seen& event : viewer) {
            if (before >= 0 && event.votes > before) {
                // Matches votes to confirmations by rank. With baseVotes 20000, an event that goes
                // from 20150 to 20190 gives index 150, the 151st confirmation, and one latency
                // covers all 40 votes. The check below skips totals from before the phase or past
                // its last confirmation.
                const qint64 oldest = before - baseVotes; // index of the first message new here
                if (oldest >= 0 && oldest < qint64(acceptedUs.size())) {
                    latencies.push_back(event.atUs - acceptedUs[size_t(oldest)]);
                }
            }
            before = event.votes;
        }
    }
    return latencies;
}

// The rate counts confirmed messages only: 20000 with 100 failed in 10 s is 1990 a second.
void report(const char* label, const Phase& phase) {
    std::printf("  %s: %d messages in %.2f s: %.0f messages/s (failed %d); window timer "
                "lateness median %.0f ms, p99 %.0f ms, max %.0f ms\n",
                label, Messages, phase.seconds, double(Messages - phase.failed) / phase.seconds,
                phase.failed, WindowBench::percentile(phase.lateness, 0.5),
                WindowBench::percentile(phase.lateness, 0.99),
                WindowBench::percentile(phase.lateness, 1.0));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir folder;
    // The override and both ini files have to be in place before window.Load().
    ProgramFolder::setOverride(folder.path());
    const quint16 gatewayPort = freeLoopbackPort();
    const quint16 webPort = freeLoopbackPort();
    // The phone's device is a path in the new folder at which nothing is created, which leaves the
    // gateway as the source of messages.
    WindowBench::writeFile(
        folder.filePath(QStringLiteral("Quorvel.ini")),
        "[Phone]\r\nDevice=" + QFile::encodeName(folder.filePath(QStringLiteral("none"))) +
            "\r\n[Gateway]\r\nEnabled=1\r\nPort=" + QByteArray::number(gatewayPort) +
            "\r\nSecret=" + Secret +
            "\r\n[Web]\r\nEnabled=1\r\nPort=" + QByteArray::number(webPort) + "\r\n");
    WindowBench::writeFile(folder.filePath(QStringLiteral("List.ini")),
                           (u'[' + Voting + QStringLiteral("]\r\n0=Да\r\n1=Нет\r\n")).toUtf8());
    frmMain window;
    if (!window.Load()) {
        return 1;
    }
    WindowBench::runUntil([&] { return !window.isConnecting(); });
    WindowBench::openVoting(window, Voting);
    window.findChild<QAction*>(QStringLiteral("itmStart"))->trigger();
    if (window.gateway() == nullptr || !window.isVotingRunning()) {
        std::fprintf(stderr, "the voting did not start with the gateway\n");
        return 1;
    }

    std::printf("Results server: %d messages through the gateway over %d connections\n", Messages,
                Connections);
    int first = 0;
    const Phase alone = deliver(window, gatewayPort, first, OfferedPerSecond);
    first += Messages;
    report("2,000/s offered, no viewers", alone);

    QThread audienceThread;
    Audience audience(webPort, Viewers);
    audience.moveToThread(&audienceThread);
    audienceThread.start();
    QMetaObject::invokeMethod(&audience, [&] { audience.begin(); });
    // Every viewer has its starting total before the measured phase begins, so the first change in
    // it can already be timed.
    WindowBench::runUntil([&] { return audience.streamsOpen() == Viewers; });
    // Read after the first phase is counted and before the next starts, so that index 0 of
    // watched.acceptedUs stands for the first vote above it.
    const qint64 baseVotes = window.votes().total();
    const Phase watched = deliver(window, gatewayPort, first, OfferedPerSecond);
    first += Messages;
    // The last event a viewer gets may be a little after the last count.
    WindowBench::runUntil([&] {
        const auto seen = audience.seen();
        for (const auto& viewer : seen) {
            if (viewer.empty() || viewer.back().votes < window.votes().total()) {
                return false;
            }
        }
        return true;
    });
    report("2,000/s offered, 200 viewers and 50 page loads/s", watched);
    const std::vector<qint64> latencies =
        changeLatencies(audience.seen(), watched.acceptedUs, baseVotes);
    std::printf("  viewers: %zu events; change to viewer median %.0f ms, p99 %.0f ms, max %.0f "
                "ms\n",
                latencies.size(), WindowBench::percentile(latencies, 0.5) / 1000,
                WindowBench::percentile(latencies, 0.99) / 1000,
                WindowBench::percentile(latencies, 1.0) / 1000);
    // Taken before the unpaced phase, so the load times describe the paced load only.
    const std::vector<qint64> loads = audience.loads();
    std::printf("  page loads: %zu, failed %d; load time median %.1f ms, p99 %.1f ms\n",
                loads.size(), audience.failedLoads(), WindowBench::percentile(loads, 0.5) / 1000,
                WindowBench::percentile(loads, 0.99) / 1000);

    const Phase fullWatched = deliver(window, gatewayPort, first, 0);
    first += Messages;
    // Runs end() on the audience's thread and waits for it, so the last phase starts with the
    // audience gone. The audience's event loop must still be running, or this call would never
    // return.
    QMetaObject::invokeMethod(
        &audience, [&] { audience.end(); }, Qt::BlockingQueuedConnection);
    const Phase fullAlone = deliver(window, gatewayPort, first, 0);
    report("unpaced, 200 viewers and 50 page loads/s", fullWatched);
    report("unpaced, no viewers", fullAlone);
    // The share of the rate lost to the audience: 2000 a second alone and 1600 watched give 1 -
    // 0.8, printed as 20.0 %. A negative figure means the watched phase was faster.
    const double paced = 1.0 - (double(Messages - watched.failed) / watched.seconds) /
                                   (double(Messages - alone.failed) / alone.seconds);
    const double unpaced = 1.0 - (double(Messages - fullWatched.failed) / fullWatched.seconds) /
                                     (double(Messages - fullAlone.failed) / fullAlone.seconds);
    std::printf("  gateway rate drop with the audience: %.1f %% at 2,000/s offered, %.1f %% "
                "unpaced\n",
                paced * 100, unpaced * 100);
    // The thread has to finish before main returns, because a QThread must not be destroyed while
    // it runs.
    audienceThread.quit();
    audienceThread.wait();
    window.close();
    return 0;
}
