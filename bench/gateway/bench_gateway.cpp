// Drives the gateway endpoint as an SMS gateway does: many keep-alive connections at once, one
// message per request, each waiting for its 200 (given only once the message is on disk). The
// endpoint runs on a thread of its own with today's journal in a temporary folder; the figures
// are messages per second journalled and counted, the latency per request, and the processor
// time the endpoint's thread spent per message (the figure a machine shared with other work
// disturbs least); once more with 1,000 slow connections held open beside the clients.
#include "gateway/FileLimit.h"
#include "gateway/GatewayIntake.h"
#include "journal/ReceivedJournalSink.h"
#include "tests/gateway/SlowClients.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <thread>
#include <vector>

namespace {

// Split evenly by integer division, so a run can send slightly fewer: 512 clients send 39 each,
// 19,968 in all, and the run waits for that total.
constexpr int MessagesPerRun = 20000;
const QByteArray Secret = "bench-secret";

// Owns the intake, its journal and the thread it lives on. Once started, the intake is reached
// through blocking calls queued to that thread, so these methods must be called from another
// thread; a blocking call from the endpoint's own thread would deadlock.
class EndpointOnItsThread {
public:
    EndpointOnItsThread() : m_journal(m_dir.filePath(QStringLiteral("Received.txt"))) {
        GatewaySettings settings;
        settings.enabled = true;
        settings.port = 0;
        settings.secret = QString::fromLatin1(Secret);
        m_intake = new GatewayIntake(settings, m_journal);
        m_intake->setVotingName(QStringLiteral("Бенчмарк"));
        m_intake->moveToThread(&m_thread);
        // With the intake as context object the lambda runs on the endpoint's thread, while the
        // benchmark reads the counters from its own; hence the atomics.
        QObject::connect(m_intake, &GatewayIntake::messagesJournalled, m_intake,
                         [this](const QList<TakenMessage>& messages) {
                             ++groups;
                             for (const TakenMessage& m : messages) {
                                 // Repeats and messages without text stay out of counted, though
                                 // their group still enters groups.
                                 if (!m.repeat && m.content == TakenMessage::Content::Text) {
                                     ++counted;
                                 }
                             }
                         });
        m_thread.start();
        // Blocking makes the port known before the constructor returns. If start() fails, m_port
        // stays 0, which the benchmark takes as a failed start.
        QMetaObject::invokeMethod(
            m_intake,
            [this] {
                if (m_intake->start()) {
                    m_port = m_intake->port();
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~EndpointOnItsThread() {
        // The intake is deleted on its own thread, and before quit(): with the event loop ended,
        // nothing would run the queued call and this would wait forever.
        QMetaObject::invokeMethod(
            m_intake, [this] { delete m_intake; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }
    // The processor time the endpoint's thread has used so far.
    double threadSeconds() {
        double seconds = 0;
        QMetaObject::invokeMethod(
            m_intake,
            [&seconds] {
                timespec t{};
                // This clock measures the thread that asks, so the reading has to be taken inside
                // the call on the endpoint's thread. The caller is blocked meanwhile, which keeps
                // the captured local alive.
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                seconds = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
            },
            Qt::BlockingQueuedConnection);
        return seconds;
    }
    std::atomic<qint64> counted{0};
    std::atomic<qint64> groups{0};

private:
    // Declared before the journal, whose path it supplies; destruction in reverse order removes
    // the folder after the journal is gone.
    QTemporaryDir m_dir;
    ReceivedJournalSink m_journal;
    QThread m_thread;
    GatewayIntake* m_intake = nullptr;
    quint16 m_port = 0;
};

// range(0) clients; range(1) slow connections held open beside them all along.
void BM_GatewayLoopback(benchmark::State& state) {
    const int connections = int(state.range(0));
    const int slow = int(state.range(1));
    const int perConnection = MessagesPerRun / connections;
    const int total = perConnection * connections;
    for (auto _ : state) {
        EndpointOnItsThread endpoint;
        if (endpoint.port() == 0) {
            state.SkipWithError("the endpoint did not start");
            return;
        }
        std::unique_ptr<SlowClients> slowClients;
        if (slow > 0) {
            slowClients = std::make_unique<SlowClients>(endpoint.port(), slow);
        }
        // One inner vector per client, all created before the threads start, so each thread
        // appends to its own without a lock.
        std::vector<std::vector<double>> latencies{size_t(connections)};
        std::atomic<int> failed{0};
        const double threadStart = endpoint.threadSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < connections; ++c) {
            threads.emplace_back([&, c] {
                GatewayClient client(endpoint.port());
                auto& mine = latencies[size_t(c)];
                mine.reserve(size_t(perConnection));
                for (int i = 0; i < perConnection; ++i) {
                    // The id joins client and message number (client 3, message 7 sends 3-7), so
                    // no two requests of a run share one. The plus sign of the sender is written
                    // %2B because a bare plus in a query can be read as a space.
                    const QByteArray target =
                        "/sms?secret=" + Secret + "&from=%2B7900" + QByteArray::number(c) +
                        "&to=1234&text=%D0%B4%D0%B0&coding=0&charset=UTF-8&time=1766390000&id=" +
                        QByteArray::number(c) + '-' + QByteArray::number(i) + "&smsc=BENCH";
                    const auto sent = std::chrono::steady_clock::now();
                    // A failed request is counted here, and its time still enters the latencies.
                    if (client.get(target).status != 200) {
                        ++failed;
                    }
                    mine.push_back(std::chrono::duration<double, std::micro>(
                                       std::chrono::steady_clock::now() - sent)
                                       .count());
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // Every 200 comes after its group is journalled; counting follows on the same thread.
        while (endpoint.counted.load() < total - failed.load() &&
               std::chrono::steady_clock::now() - start < std::chrono::minutes(2)) {
            // Failed requests are taken off the expected count, and the two-minute limit, measured
            // from the start, ends the wait if some message is never counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        // Read before the slow connections are closed, so closing them adds nothing to the
        // endpoint's processor time.
        const double threadUsed = endpoint.threadSeconds() - threadStart;
        slowClients.reset();

        std::vector<double> all;
        for (const auto& l : latencies) {
            all.insert(all.end(), l.begin(), l.end());
        }
        std::sort(all.begin(), all.end());
        auto percentile = [&](double p) {
            // With 20,000 latencies, p = 0.99 picks index 19,800 of the sorted list; the min keeps
            // p = 1 inside it.
            return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))];
        };
        state.counters["msgs_per_s"] = double(endpoint.counted.load()) / seconds;
        state.counters["counted"] = double(endpoint.counted.load());
        state.counters["failed"] = double(failed.load());
        // The lower limit of 1 on the divisor keeps a run that counted nothing from dividing by
        // zero.
        state.counters["per_group"] =
            double(endpoint.counted.load()) / double(std::max<qint64>(1, endpoint.groups.load()));
        state.counters["thread_us_per_msg"] =
            threadUsed * 1e6 / double(std::max<qint64>(1, endpoint.counted.load()));
        state.counters["p50_us"] = percentile(0.50);
        state.counters["p99_us"] = percentile(0.99);
        state.counters["max_us"] = all.empty() ? 0.0 : all.back();
    }
}

// Manual time reports what SetIterationTime was given, leaving out the start and end of the
// endpoint. One iteration is already a whole run of messages.
BENCHMARK(BM_GatewayLoopback)
    ->ArgNames({"connections", "slow"})
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({512, 0})
    ->Args({64, 1000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Clients and endpoint share this process and therefore its limit on open files, so the limit
    // is raised before any benchmark opens connections.
    FileLimit::raiseToHard();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
