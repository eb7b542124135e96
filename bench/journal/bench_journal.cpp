// Opening a voting on a journal of N lines: reading every record, joining the run's messages
// and counting them, as the program does when a voting is opened. The journal is written once
// per size in a temporary folder: phone messages of four votings (most of them for the one
// opened), one in twenty a repeat, a reset mark early on, a few long messages in parts.

#include "journal/MessageIdentity.h"
#include "journal/ReceivedJournal.h"
#include "sms/DeliverBuilder.h"
#include "sms/PduDecoder.h"
#include "voting/VotingResults.h"
#include "voting/VotingTally.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

const QString Voting = QStringLiteral("Лучший фильм года");
const std::array<QString, PointCount> Points{QStringLiteral("Да,Da,Yes"),
                                             QStringLiteral("Нет,Net,No"),
                                             QStringLiteral("Не знаю,2"), QString(), QString()};
const QStringList Texts{QStringLiteral("да"), QStringLiteral("Нет"), QStringLiteral("не знаю"),
                        QStringLiteral("yes-2"), QStringLiteral("что?")};
const QStringList OtherVotings{QStringLiteral("Песня"), QStringLiteral("Лучший актёр"),
                               QStringLiteral("Тест")};

TakenMessage message(const QString& voting, const QString& pdu, qint64 n) {
    const DecodedSms decoded = PduDecoder::decode(pdu);
    TakenMessage m;
    m.takenAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone(3 * 3600)).addSecs(n / 10);
    m.votingName = voting;
    m.origin = QStringLiteral("1");
    m.msgId = QStringLiteral("1") + QString::number(n % 50 + 1);
    m.identity = MessageIdentity::ofPdu(pdu);
    m.sender = decoded.sender;
    m.serviceCentreTime = decoded.serviceCentreTime;
    m.text = decoded.text;
    m.pdu = pdu;
    m.longPart = decoded.longPart;
    return m;
}

// QUORVEL_BENCH_JOURNALS names a folder that keeps the journals between runs.
QString journalOf(qint64 lines, const QTemporaryDir& dir) {
    const QString kept = qEnvironmentVariable("QUORVEL_BENCH_JOURNALS");
    const QString path =
        (kept.isEmpty() ? dir.path() : kept) + QStringLiteral("/Received-%1.txt").arg(lines);
    if (QFileInfo::exists(path)) {
        return path;
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(JournalFormat::headerLine());
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), QTimeZone(3 * 3600));
    QByteArray batch;
    QString previous;
    for (qint64 n = 0; n < lines; ++n) {
        JournalRecord record;
        if (n == lines / 100) {
            record = JournalRecord::reset(Voting, start.addSecs(n));
        } else {
            const QString voting = n % 10 == 9 ? OtherVotings[n % 3] : Voting;
            QString pdu;
            if (n % 20 == 7 && !previous.isEmpty()) {
                pdu = previous;
            } else if (n % 1000 == 500) {
                pdu = DeliverBuilder::buildParts(
                          QStringLiteral("+79005550000"),
                          {QStringLiteral("Да, и вот "), QStringLiteral("почему")},
                          start.addSecs(n), 8, int(n % 256))
                          .first()
                          .hex;
            } else {
                pdu = DeliverBuilder::build(
                          QStringLiteral("+7900") +
                              QStringLiteral("%1").arg(n % 10000000, 7, 10, QLatin1Char('0')),
                          Texts[n % Texts.size()], start.addSecs(n))
                          .first()
                          .hex;
            }
            previous = pdu;
            record.message = message(voting, pdu, n);
        }
        batch += JournalFormat::formatRecord(record);
        if (batch.size() > (1 << 20)) {
            file.write(batch);
            batch.clear();
        }
    }
    file.write(batch);
    return path;
}

void OpenAndRecount(benchmark::State& state) {
    static QTemporaryDir dir;
    const QString path = journalOf(state.range(0), dir);
    qint64 counted = 0;
    for (auto _ : state) {
        VotingTally tally(Voting, Points, path);
        if (!tally.open()) {
            state.SkipWithError("the journal could not be read");
            return;
        }
        counted = tally.total();
        benchmark::DoNotOptimize(counted);
    }
    state.counters["lines"] = double(state.range(0));
    state.counters["votes"] = double(counted);
    state.counters["MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// The same as the window opens a voting: every message decided by the voting's rules and kept
// with its outcome for the messages window and the export.
void OpenAsTheWindowDoes(benchmark::State& state) {
    static QTemporaryDir dir;
    const QString path = journalOf(state.range(0), dir);
    qint64 counted = 0;
    for (auto _ : state) {
        auto results = std::make_unique<VotingResults>();
        results->setVoting(Voting, Points, VotingRules{});
        auto tally = std::make_unique<VotingTally>(Voting, Points, path);
        results->follow(*tally);
        if (!tally->open()) {
            state.SkipWithError("the journal could not be read");
            return;
        }
        counted = results->counter().total();
        benchmark::DoNotOptimize(counted);
        // Letting go of a million messages is timed apart: the window does it when another
        // voting is opened, not while this one opens.
        state.PauseTiming();
        QElapsedTimer release;
        release.start();
        tally.reset();
        results.reset();
        state.counters["release_ms"] = double(release.elapsed());
        state.ResumeTiming();
    }
    state.counters["votes"] = double(counted);
}

// Only reading the records: what the intake does at its first poll to know what is on record.
void ReadRecords(benchmark::State& state) {
    static QTemporaryDir dir;
    const QString path = journalOf(state.range(0), dir);
    for (auto _ : state) {
        JournalReader reader(path);
        qint64 records = 0;
        reader.readMore([&records](const JournalRecord&) { ++records; });
        benchmark::DoNotOptimize(records);
    }
}

} // namespace

BENCHMARK(OpenAndRecount)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenAsTheWindowDoes)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadRecords)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
