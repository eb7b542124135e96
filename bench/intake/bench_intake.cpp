// Taking N messages in from the simulated phone at 19200 baud along the program's own path:
// MobilePhone over a pseudo-terminal, SMScoder, MessageIntake with its real pauses, the
// received-message journal and VoteCounter, polled by a one-second timer every fifth tick as
// the main window polls. Each run is timed from the start of the voting to the end of the poll
// that has counted the last message, and set beside what the timing model predicts for the
// same listing.

#include "files/ProgramFolder.h"
#include "intake/MessageIntake.h"
#include "intake/MobileIntakePhone.h"
#include "intake/PhonePool.h"
#include "journal/JournalReader.h"
#include "journal/ReceivedJournal.h"
#include "phone/MobilePhone.h"
#include "phone/Pause.h"
#include "sms/SMScoder.h"
#include "tools/phone-sim/SimulatedPhone.h"
#include "voting/VoteCounter.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <vector>

namespace {

const QString VotingName = QStringLiteral("Демо");
// Message i carries answer i % 8. Each of these texts is also one of the comma-separated variants
// in Points, so the two lists have to be changed together.
const QStringList Answers{QStringLiteral("Да"),      QStringLiteral("Da"),
                          QStringLiteral("Yes"),     QStringLiteral("Нет"),
                          QStringLiteral("Net"),     QStringLiteral("No"),
                          QStringLiteral("Не знаю"), QStringLiteral("Ne znayu")};
const std::array<QString, PointCount> Points{
    QStringLiteral("Да,Da,Yes"), QStringLiteral("Нет,Net,No"), QStringLiteral("Не знаю,Ne znayu"),
    QString(), QString()};
// The order matters: index 0 is the phone's memory and index 1 the SIM in lines, in Poll's arrays
// and in the counts of what is left.
const QStringList Memories{QStringLiteral("ME"), QStringLiteral("SM")};

constexpr int Baud = 19200;
constexpr int TicksPerPoll = 5;
constexpr int TickMs = 1000;
// Far more than any N here needs; a run that gets there has lost messages.
constexpr int MaxPolls = 20;

// The timing model: the constants of the command exchange and of the poll.
namespace Model {
constexpr double ReadMs = 257;   // the longest one read can take
constexpr double CycleMs = 1000; // the pause after a cycle that did not finish the answer
constexpr double StoredMs = MessageIntake::StoredPauseMs;
constexpr double DoneMs = MessageIntake::DonePauseMs;
constexpr int ReadBytes = 256;
// Together with ReadBytes this caps one listing at 30 * 256 = 7,680 bytes per poll, echo included.
constexpr int ListingCycles = 30;
// Battery and signal, one storage selection and one listing per storage.
constexpr int FixedCommands = 2 + 2;
const QByteArray ListCommand = "AT+CMGL=4\r"; // echoed
const QByteArray Ok = "\r\nOK\r\n";

// The bytes of one message in a listing: its header line and its PDU line.
qint64 listingLine(const QString& simLine) {
    // "INDEX STAT LENGTH PDU"
    const QStringList f = simLine.split(u' ');
    // A line without all four fields adds no bytes to the modelled listing.
    if (f.size() < 4) {
        return 0;
    }
    const QString header = QStringLiteral("+CMGL: %1,%2,,%3").arg(f[0], f[1], f[2]);
    // Each 2 is a CR LF. Fields 7, 0 and 24 with a PDU of 64 characters give a header of 14, so 14
    // + 2 + 64 + 2 = 82 bytes.
    return header.size() + 2 + f[3].size() + 2;
}

// What the model expects of one poll. The arrays are indexed by memory in the order of Memories;
// taken counts whole messages, cycles the reads of the listing, and cut marks a listing that
// needed more cycles than allowed.
struct Poll {
    int taken[2] = {0, 0};
    int cycles[2] = {0, 0};
    bool cut[2] = {false, false};
    int messages() const { return taken[0] + taken[1]; }
    // A deletion costs two reads, one to select the storage and one to delete. Two listings of 2
    // cycles and 10 messages make 4 + 4 + 20 = 28 reads.
    int reads() const { return FixedCommands + cycles[0] + cycles[1] + 2 * messages(); }
    // A listing that runs out of cycles pauses after its last one too.
    int pauses() const { return cycles[0] - 1 + cut[0] + cycles[1] - 1 + cut[1]; }
    // The part of a poll that does not depend on the speed of the line or the phone. pauses()
    // cannot go negative, since even an empty listing takes one cycle.
    double fixedMs() const { return CycleMs * pauses() + StoredMs * messages() + DoneMs; }
    double boundMs() const { return fixedMs() + ReadMs * reads(); }
};

// The polls that take in every message of both memories: a listing longer than the cycle limit
// lets only its whole lines through, the rest waits for the next poll.
std::vector<Poll> polls(std::array<std::vector<qint64>, 2> lines) {
    // The lines come in by value because each modelled poll erases what it took. The limit on
    // polls also ends the loop if a single line is too long ever to fit into a listing.
    std::vector<Poll> result;
    while (result.size() < MaxPolls) {
        Poll poll;
        for (int s = 0; s < 2; ++s) {
            // The extra 2 is the CR LF ahead of the first header, which an empty listing does not
            // have. An empty memory thus costs 10 + 6 = 16 bytes and one cycle.
            qint64 bytes = ListCommand.size() + Ok.size() + (lines[s].empty() ? 0 : 2);
            for (qint64 l : lines[s]) {
                bytes += l;
            }
            // Division rounded up: 256 bytes need one cycle, 257 need two.
            const int needed = static_cast<int>((bytes + ReadBytes - 1) / ReadBytes);
            poll.cycles[s] = std::min(needed, ListingCycles);
            poll.cut[s] = needed > ListingCycles;
            // The closing OK is not taken off, because a cut listing ends before it and an uncut
            // one has room for it anyway. At 30 cycles the room is 7,680 - 10 - 2 = 7,668 bytes,
            // enough for 93 whole lines of 82 bytes; a 94th would need 7,708.
            qint64 room = qint64(poll.cycles[s]) * ReadBytes - ListCommand.size() - 2;
            std::size_t n = 0;
            while (n < lines[s].size() && room >= lines[s][n]) {
                room -= lines[s][n];
                ++n;
            }
            poll.taken[s] = static_cast<int>(n);
            // What was taken counts as deleted from the phone, so the next modelled poll lists the
            // remainder from its start.
            lines[s].erase(lines[s].begin(), lines[s].begin() + static_cast<long>(n));
        }
        // Added before the check for an end, so even two empty memories give a plan of one poll,
        // and the plan's reads are never zero.
        result.push_back(poll);
        if (lines[0].empty() && lines[1].empty()) {
            break;
        }
    }
    return result;
}

// From the start of the voting: the first poll on the fifth tick, the next one five ticks
// after the previous one ended.
double wallMs(const std::vector<Poll>& plan, bool bound) {
    // With bound set, every read costs its longest time; without it, reads cost nothing and only
    // the fixed waits remain. Either way each poll is preceded by 5 * 1,000 ms of ticks.
    double ms = 0;
    for (const Poll& p : plan) {
        ms += TicksPerPoll * TickMs + (bound ? p.boundMs() : p.fixedMs());
    }
    return ms;
}

// The text is filled from the constants the model calculates with, so a changed constant shows up
// here too. The arguments follow the order of the placeholders, some of them twice.
void printFormula() {
    std::printf(
        "Timing model, one poll (ms):\n"
        "  T_poll = r*(%d + c1 + c2 + 2n) + %g*(c1 + c2 - 2 + k) + %g*n + %g\n"
        "    n     messages taken in the poll (both memories)\n"
        "    r     one read, at most %g ms (%d bytes at most); one read per cycle\n"
        "    %d     single-cycle commands: battery, signal, two storage selections\n"
        "    c_s   cycles of the listing of memory s = min(%d, ceil(B_s / %d)), where\n"
        "          B_s = %lld (echo) + 2 + sum(header line + PDU line, CR LF each) + %lld "
        "(OK)\n"
        "    2n    each deletion: storage selection + delete, one cycle each\n"
        "    %g*n  the wait after each stored message; %g the wait at the end of the poll\n"
        "    k     listings cut at %d cycles (they pause after their last cycle too); a cut\n"
        "          listing leaves the messages past its last whole line to the next poll,\n"
        "          and its unread rest arrives in the answers of the next commands (not\n"
        "          in the model)\n"
        "  Polls come on every %dth one-second tick, ticks are skipped while a\n"
        "  poll runs:\n"
        "  T_wall = sum over polls (%d s + T_poll)\n"
        "  The bound takes every read at r = %g ms; the fixed waits alone are r = 0.\n\n",
        FixedCommands, CycleMs, StoredMs, DoneMs, ReadMs, ReadBytes, FixedCommands, ListingCycles,
        ReadBytes, static_cast<long long>(ListCommand.size()), static_cast<long long>(Ok.size()),
        StoredMs, DoneMs, ListingCycles, TicksPerPoll, TicksPerPoll, ReadMs);
    // Flushed so that the formula is out before the long runs begin.
    std::fflush(stdout);
}

} // namespace Model

// The messages on record (the journal's header and marks are no messages).
qint64 journalLines(const QString& path) {
    // The count is read back from the journal file and not taken from the poll results, so a run
    // can set what was written against what was counted.
    qint64 messages = 0;
    JournalReader reader(path);
    reader.readMore([&messages](const JournalRecord& record) {
        messages += record.type == JournalRecord::Type::Message ? 1 : 0;
    });
    return messages;
}

// The real phone, with the time its listings and deletions take.
class TimedPhone final : public IntakePhone {
public:
    // The wrapper builds its own MobileIntakePhone around the phone and forwards every call to it,
    // so MessageIntake takes the same path as without the timing.
    explicit TimedPhone(MobilePhone& phone) : m_phone(phone) {}

    void ChooseStorage(int Storage) override { m_phone.ChooseStorage(Storage); }
    // Adds up over both memories and all polls of a run; the table compares the sum with the
    // model's figure for the listings.
    void ReadAllMsg(int MsgType) override {
        QElapsedTimer t;
        t.start();
        m_phone.ReadAllMsg(MsgType);
        listingMs += t.elapsed();
    }
    QString Answer() const override { return m_phone.Answer(); }
    QString Error() const override { return m_phone.Error(); }
    // A failed deletion adds to deletions as well as to failedDeletions, and its time enters
    // deleteMs, so the mean covers every attempt.
    bool DeleteMsg(const QString& MsgNumber) override {
        QElapsedTimer t;
        t.start();
        const bool deleted = m_phone.DeleteMsg(MsgNumber);
        deleteMs += t.elapsed();
        ++deletions;
        failedDeletions += deleted ? 0 : 1;
        return deleted;
    }

    // Passed on unchanged, so the intake sees the real phone's mode and not a default of the
    // wrapper.
    bool isLean() const override { return m_phone.isLean(); }
    // Feeds the same totals as DeleteMsg, so the figures hold whichever of the two the intake
    // calls.
    bool DeleteSelected(int index) override {
        QElapsedTimer t;
        t.start();
        const bool deleted = m_phone.DeleteSelected(index);
        deleteMs += t.elapsed();
        ++deletions;
        failedDeletions += deleted ? 0 : 1;
        return deleted;
    }

    qint64 listingMs = 0;
    qint64 deleteMs = 0;
    int deletions = 0;
    int failedDeletions = 0;

private:
    MobileIntakePhone m_phone;
};

// The measured figures of one BM_Intake run, with the model's plan for the same listings so that
// the table can work out its figures later.
struct Run {
    int n = 0;
    int onSim = 0;
    int polls = 0;
    double wallS = 0;
    double pollS = 0;
    double listingS = 0;
    double deleteMs = 0; // mean, one deletion
    int deletions = 0;
    int failedDeletions = 0;
    // Derived and not measured: the poll time left after the model's fixed waits, divided by the
    // model's reads.
    double readMs = 0; // mean, one read, as the run implies it
    std::vector<Model::Poll> plan;
};
// Filled by runs that passed their checks and printed by printTable() once all benchmarks are
// over.
std::vector<Run> runs;

// Fills the simulated phone, notes the listing lengths for the model, polls from a timer until all
// messages are counted, then checks counter, journal and phone against each other before any
// figure is kept.
void BM_Intake(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int onSim = static_cast<int>(state.range(1));
    for (auto _ : state) {
        QTemporaryDir folder;
        ProgramFolder::setOverride(folder.path());
        // The guard puts the folder back on the early returns too. Declared after the temporary
        // folder, it runs before that folder is removed.
        const auto restore = qScopeGuard([] { ProgramFolder::setOverride(QString()); });
        // Full-length pauses, because the result is wall time set against a model that includes
        // them.
        Pause::setScale(1.0);

        SimulatedPhone sim({QStringLiteral("--speed"), QString::number(Baud)});
        if (!sim.isRunning()) {
            state.SkipWithError("the simulated phone did not start");
            return;
        }
        std::array<std::vector<qint64>, 2> lines;
        int simCount = 0;
        for (int i = 0; i < n; ++i) {
            // Every odd message goes to the SIM until its share is reached: with N = 10 and 5 on
            // the SIM these are messages 1, 3, 5, 7 and 9.
            const bool toSim = i % 2 == 1 && simCount < onSim;
            simCount += toSim ? 1 : 0;
            // Gives each message a sender of its own, from +79001000000 upwards.
            const QString sender = QStringLiteral("+7900%1").arg(1000000 + i);
            if (sim.add(Memories[toSim ? 1 : 0], sender, Answers[i % Answers.size()]).isEmpty()) {
                state.SkipWithError("the simulated phone did not store a message");
                return;
            }
        }
        // The lengths have to be taken now, since the polls delete the messages from the phone.
        for (int s = 0; s < 2; ++s) {
            for (const QString& line : sim.list(Memories[s])) {
                lines[s].push_back(Model::listingLine(line));
            }
        }

        MobilePhone phone;
        // The timing model is the classic exchange's.
        phone.setExchange(ExchangeMode::Classic);
        phone.setPortNumber(QStringLiteral("1"));
        phone.setPortSpeed(QString::number(Baud));
        phone.setDevice(sim.device());
        // Init() is reached only when the port opened.
        if (!phone.PortOpen() || !phone.Init()) {
            state.SkipWithError("the phone did not answer");
            return;
        }

        SMScoder coder;
        TimedPhone timedPhone(phone);
        ReceivedJournal journal;
        IntakeLedger ledger;
        MessageIntake intake(timedPhone, MessageIntake::decoderFor(coder), journal, ledger);
        // The pauses are spent here, on the thread that polls, and so count towards both the poll
        // time and the wall time.
        intake.setStatusSink([](const QString&, int pauseMs) {
            if (pauseMs > 0) {
                Pause::wait(pauseMs);
            }
        });
        VoteCounter counter;
        counter.setAnswers(Points);

        // The window's timer: every fifth tick a poll, ticks that fall due during one skipped.
        QEventLoop loop;
        QTimer timer;
        timer.setInterval(TickMs);
        int pollTicks = 0;
        bool polling = false;
        Run run;
        run.n = n;
        run.onSim = onSim;
        qint64 pollMs = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // A tick that arrives while a poll is still under way, from events processed inside
            // it, is dropped without being counted. The next poll therefore comes five ticks after
            // this one has ended.
            if (polling) {
                return;
            }
            if (++pollTicks < TicksPerPoll) {
                return;
            }
            pollTicks = 0;
            polling = true;
            QElapsedTimer pollClock;
            pollClock.start();
            // These two calls are the battery and signal commands in the model's FixedCommands;
            // leaving them out would make the comparison uneven. DoNotOptimize keeps the unused
            // results from being optimised away.
            benchmark::DoNotOptimize(phone.BatteryLevel());
            benchmark::DoNotOptimize(phone.AntennaLevel());
            const PollResult result = intake.ReadPhoneMessages(VotingName);
            for (const ReceivedMsg& msg : result.messages) {
                counter.countMessage(msg.MsgText());
            }
            pollMs += pollClock.elapsed();
            ++run.polls;
            polling = false;
            // Ends on the poll that counted the last message, or after 20 polls if some never
            // arrive; the check after the loop then reports the shortfall.
            if (counter.total() >= n || run.polls >= MaxPolls) {
                timer.stop();
                loop.quit();
            }
        });
        QElapsedTimer clock;
        // Started together with the timer, so the five ticks before the first poll are part of the
        // wall time, as they are in wallMs().
        clock.start();
        timer.start();
        loop.exec();
        run.wallS = clock.elapsed() / 1000.0;
        state.SetIterationTime(run.wallS);

        const qint64 journalled = journalLines(journal.path());
        const int left = sim.count(Memories[0]) + sim.count(Memories[1]);
        // The three figures catch different failures: a message counted but not deleted leaves the
        // total right and one on the phone, while one counted without being recorded shows in the
        // journal.
        if (counter.total() != n || journalled != n || left != 0) {
            state.SkipWithError(QStringLiteral("counted %1, journalled %2, left on the phone %3")
                                    .arg(counter.total())
                                    .arg(journalled)
                                    .arg(left)
                                    .toUtf8()
                                    .constData());
            return;
        }

        // The plan is made from the lengths noted before the polls, so its number of polls may
        // differ from the measured one; the table shows both.
        run.plan = Model::polls(lines);
        int reads = 0;
        double fixedMs = 0;
        for (const Model::Poll& p : run.plan) {
            reads += p.reads();
            fixedMs += p.fixedMs();
        }
        run.pollS = pollMs / 1000.0;
        run.listingS = timedPhone.listingMs / 1000.0;
        run.deleteMs =
            timedPhone.deletions ? double(timedPhone.deleteMs) / timedPhone.deletions : 0;
        // With 12,000 ms of polls, 7,000 ms of fixed waits and 50 modelled reads, one read comes
        // to 100 ms. Any delay the model does not know of is spread over the reads as well.
        run.readMs = (pollMs - fixedMs) / reads;
        run.deletions = timedPhone.deletions;
        run.failedDeletions = timedPhone.failedDeletions;
        runs.push_back(run);

        const double modelS = Model::wallMs(run.plan, true) / 1000.0;
        // 100 messages in a wall time of 120 s make 50 a minute; the waiting for ticks is
        // included.
        state.counters["msgs_per_min"] = n * 60.0 / run.wallS;
        state.counters["polls"] = run.polls;
        state.counters["model_s"] = modelS;
        state.counters["model_per_min"] = n * 60.0 / modelS;
        state.counters["fixed_s"] = Model::wallMs(run.plan, false) / 1000.0;
    }
}

// Half on the SIM; then a listing of the phone's memory too long for its cycle limit.
BENCHMARK(BM_Intake)
    ->ArgNames({"N", "SIM"})
    ->Args({10, 5})
    ->Args({50, 25})
    ->Args({100, 50})
    ->Args({150, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- Both exchanges side by side

constexpr int SideBySideN = 100;
// With 100 messages the odd ones number exactly 50, so raising this alone would put no more on the
// SIM while the printed split would change.
constexpr int SideBySideOnSim = 50;

// One BM_Exchange run. commands, lineBytes and needS describe the calculated lean poll, the same
// for both exchanges; the remaining figures are measured.
struct ExchangeRun {
    ExchangeMode mode = ExchangeMode::Fast;
    int baud = 0;
    int latencyMs = 0;
    int polls = 0;
    double seconds = 0;
    double needS = 0;
    int commands = 0;
    qint64 lineBytes = 0;
    int deletions = 0;
    int failedDeletions = 0;
    // Empty when the run passed its checks; otherwise printed at the end of its table row.
    QString problem;
};
std::vector<ExchangeRun> exchangeRuns;

// The answer bytes of the short commands of one lean poll, as the simulated phone sends them.
qint64 shortAnswer(const QByteArray& info) {
    // CR LF, the text, CR LF and the OK: the 10 characters of the battery answer make 2 + 10 + 2 +
    // 6 = 20 bytes.
    return 2 + info.size() + 2 + Model::Ok.size();
}

// What the line itself needs for the lean poll of these listings: every byte that comes back
// (echo and answer) at the line's speed, and the phone's latency once per command.
double lineNeedS(const std::array<std::vector<qint64>, 2>& lines, int baud, int latencyMs,
                 int* commands, qint64* bytes) {
    qint64 total = 0;
    int count = 0;
    auto command = [&](const QByteArray& line, qint64 answer) {
        // The 1 is the CR that ends the echoed command. AT+CBC thus costs 6 + 1 + 20 = 27 bytes.
        total += line.size() + 1 + answer;
        ++count;
    };
    command("AT+CBC", shortAnswer("+CBC: 0,80"));
    command("AT+CSQ", shortAnswer("+CSQ: 20,99"));
    for (int s = 0; s < 2; ++s) {
        // The same text serves for both memories, since only its length counts and both names have
        // two letters.
        command("AT+CPMS=\"ME\"", shortAnswer("+CPMS: 50,255,50,255,50,255"));
        qint64 listing = lines[s].empty() ? 0 : 2;
        for (qint64 l : lines[s]) {
            listing += l;
        }
        command("AT+CMGL=4", listing + Model::Ok.size());
        // Numbers the slots from 1 to get the digits right: deleting slot 7 costs 9 + 1 + 6 = 16
        // bytes, slot 10 one more.
        for (std::size_t i = 0; i < lines[s].size(); ++i) {
            command("AT+CMGD=" + QByteArray::number(qulonglong(i + 1)), Model::Ok.size());
        }
    }
    *commands = count;
    *bytes = total;
    // Ten bits go over the line per byte: eight of data, a start and a stop bit. At 19200 baud,
    // 9,600 bytes take 5 s. The 100 messages need 106 commands, which add 3.18 s at a latency of
    // 30 ms and 21.2 s at 200 ms.
    return total * 10.0 / baud + count * latencyMs / 1000.0;
}

// The same intake path as in BM_Intake, but with polls following one another directly, so that the
// difference between the exchanges is not hidden by the waiting for ticks.
void BM_Exchange(benchmark::State& state) {
    const auto mode = state.range(0) == 0 ? ExchangeMode::Fast : ExchangeMode::Classic;
    const int baud = static_cast<int>(state.range(1));
    const int latencyMs = static_cast<int>(state.range(2));
    for (auto _ : state) {
        QTemporaryDir folder;
        ProgramFolder::setOverride(folder.path());
        const auto restore = qScopeGuard([] { ProgramFolder::setOverride(QString()); });
        Pause::setScale(1.0);
        ExchangeRun run;
        run.mode = mode;
        run.baud = baud;
        run.latencyMs = latencyMs;

        SimulatedPhone sim({QStringLiteral("--speed"), QString::number(baud),
                            QStringLiteral("--pace"), QString::number(latencyMs)});
        if (!sim.isRunning()) {
            state.SkipWithError("the simulated phone did not start");
            return;
        }
        std::array<std::vector<qint64>, 2> lines;
        for (int i = 0; i < SideBySideN; ++i) {
            // i / 2 is the running number among the odd messages: message 99 is number 49 and
            // still goes to the SIM.
            const bool toSim = i % 2 == 1 && i / 2 < SideBySideOnSim;
            const QString sender = QStringLiteral("+7900%1").arg(1000000 + i);
            if (sim.add(Memories[toSim ? 1 : 0], sender, Answers[i % Answers.size()]).isEmpty()) {
                state.SkipWithError("the simulated phone did not store a message");
                return;
            }
        }
        for (int s = 0; s < 2; ++s) {
            for (const QString& line : sim.list(Memories[s])) {
                lines[s].push_back(Model::listingLine(line));
            }
        }
        // Calculated from the full memories, before the polls empty them.
        run.needS = lineNeedS(lines, baud, latencyMs, &run.commands, &run.lineBytes);

        MobilePhone phone;
        // Set before the port is opened, so opening and initialising already run under the chosen
        // exchange.
        phone.setExchange(mode);
        phone.setPortNumber(QStringLiteral("1"));
        phone.setPortSpeed(QString::number(baud));
        phone.setDevice(sim.device());
        if (!phone.PortOpen() || !phone.Init()) {
            state.SkipWithError("the phone did not answer");
            return;
        }
        SMScoder coder;
        TimedPhone timedPhone(phone);
        ReceivedJournal journal;
        IntakeLedger ledger;
        MessageIntake intake(timedPhone, MessageIntake::decoderFor(coder), journal, ledger);
        // The window keeps each status up for the pause it is given.
        intake.setStatusSink([](const QString&, int pauseMs) {
            // These pauses are part of the measured time but not of the calculated need, so they
            // raise the ratio.
            if (pauseMs > 0) {
                Pause::wait(pauseMs);
            }
        });
        VoteCounter counter;
        counter.setAnswers(Points);

        // Polls back to back, each as the window's: indicators, then both memories.
        QElapsedTimer clock;
        clock.start();
        // Stops once everything is counted, even if a deletion failed in that last poll; the check
        // below then finds the message still on the phone.
        while (counter.total() < SideBySideN && run.polls < MaxPolls) {
            benchmark::DoNotOptimize(phone.BatteryLevel());
            benchmark::DoNotOptimize(phone.AntennaLevel());
            const PollResult result = intake.ReadPhoneMessages(VotingName);
            for (const ReceivedMsg& msg : result.messages) {
                counter.countMessage(msg.MsgText());
            }
            ++run.polls;
        }
        run.seconds = clock.elapsed() / 1000.0;
        state.SetIterationTime(run.seconds);
        run.deletions = timedPhone.deletions;
        run.failedDeletions = timedPhone.failedDeletions;

        const qint64 journalled = journalLines(journal.path());
        const int left = sim.count(Memories[0]) + sim.count(Memories[1]);
        if (counter.total() != SideBySideN || journalled != SideBySideN || left != 0) {
            run.problem = QStringLiteral("counted %1, journalled %2, left on the phone %3")
                              .arg(counter.total())
                              .arg(journalled)
                              .arg(left);
        }
        // Stored before the error is reported, so a failed run still gets its row, with the
        // problem beside its figures.
        exchangeRuns.push_back(run);
        if (!run.problem.isEmpty()) {
            state.SkipWithError(run.problem.toUtf8().constData());
            return;
        }
        state.counters["polls"] = run.polls;
        state.counters["need_s"] = run.needS;
        // A ratio of 1 would mean that nothing was spent beyond the line and the phone's latency;
        // 2 means twice the need.
        state.counters["ratio"] = run.seconds / run.needS;
    }
}

// Exchange 0 fast, 1 classic; line speed; the phone's latency in ms.
BENCHMARK(BM_Exchange)
    ->ArgNames({"classic", "baud", "latency"})
    ->Args({0, 19200, 30})
    ->Args({1, 19200, 30})
    ->Args({0, 115200, 30})
    ->Args({1, 115200, 30})
    ->Args({0, 19200, 200})
    ->Args({1, 19200, 200})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Prints nothing when a filter left these benchmarks out.
void printExchangeTable() {
    if (exchangeRuns.empty()) {
        return;
    }
    std::printf("\nBoth exchanges, N = %d stored messages (%d in the phone's memory, %d on the "
                "SIM), polls back to back\nthrough MessageIntake and MobilePhone; time from the "
                "first poll's start until every message is\njournalled, counted and deleted. "
                "need: what the line itself needs for the lean poll (every byte\nthat comes "
                "back at the line's speed, and the latency once per command).\n\n",
                SideBySideN, SideBySideN - SideBySideOnSim, SideBySideOnSim);
    // The column widths repeat those of the row format below, so both have to be changed together.
    std::printf("%8s %7s %8s %6s %9s %8s %8s %7s %9s %s\n", "exchange", "baud", "latency", "polls",
                "time s", "need s", "ratio", "cmds", "deletes", "bytes");
    for (const ExchangeRun& r : exchangeRuns) {
        std::printf("%8s %7d %6d ms %6d %9.1f %8.1f %8.2f %7d %5d/%-3d %lld %s\n",
                    r.mode == ExchangeMode::Fast ? "fast" : "classic", r.baud, r.latencyMs, r.polls,
                    r.seconds, r.needS, r.seconds / r.needS, r.commands, r.deletions,
                    r.failedDeletions, static_cast<long long>(r.lineBytes),
                    qUtf8Printable(r.problem));
    }
    std::printf(
        "\ncmds, bytes: of the lean poll the need is computed for. deletes: tried/failed.\n");
}

void printTable() {
    if (runs.empty()) {
        return;
    }
    std::printf("\nIntake at %d baud: N messages, SIM of them on the SIM card, the rest in the "
                "phone's memory;\npolls on every %dth one-second tick; wall: from the start of "
                "the voting to the end of the poll\nthat counted the last message. Beside each "
                "measured figure the model's, with every read at %g ms.\n\n",
                Baud, TicksPerPoll, Model::ReadMs);
    std::printf("%5s %4s %6s %8s %8s %8s %8s %9s %9s %9s %9s %9s %8s\n", "N", "SIM", "polls",
                "wall s", "model s", "fixed s", "msg/min", "model/min", "listing s", "model lst",
                "deletes", "delete ms", "read ms");
    for (const Run& r : runs) {
        // The model's longest time for the listings alone, over all polls of the plan, to stand
        // beside the measured listing time.
        double listingBound = 0;
        for (const Model::Poll& p : r.plan) {
            for (int s = 0; s < 2; ++s) {
                // A listing of 2 cycles comes to 2 * 257 + 1,000 = 1,514 ms; one cut at 30 cycles
                // to 30 * 257 + 30 * 1,000 = 37,710 ms, as it pauses after its last cycle too.
                listingBound += Model::ReadMs * p.cycles[s] +
                                Model::CycleMs * (p.cycles[s] - 1 + (p.cut[s] ? 1 : 0));
            }
        }
        const double modelS = Model::wallMs(r.plan, true) / 1000.0;
        // Failures are shown only if there were some: 100 alone, or 100/3 with three failed.
        const QByteArray deletes =
            QByteArray::number(r.deletions) +
            (r.failedDeletions ? '/' + QByteArray::number(r.failedDeletions) : QByteArray());
        std::printf("%5d %4d %3d/%-2zu %8.1f %8.1f %8.1f %8.1f %9.1f %9.2f %9.2f %9s %9.0f %8.0f\n",
                    r.n, r.onSim, r.polls, r.plan.size(), r.wallS, modelS,
                    Model::wallMs(r.plan, false) / 1000.0, r.n * 60.0 / r.wallS,
                    r.n * 60.0 / modelS, r.listingS, listingBound / 1000.0, deletes.constData(),
                    r.deleteMs, r.readMs);
    }
    std::printf("\npolls: measured/model. fixed s: the model's fixed waits alone (reads taken as "
                "0). listing s: the\nlistings of all polls. deletes: deletions tried/failed "
                "(the model: one per message, each two\nreads, at most %g ms). read ms: (poll "
                "time - the model's fixed waits) / the model's reads.\n",
                2 * Model::ReadMs);
}

// ---- A phone worker as the program runs it: an announced message, a phone that goes and comes

constexpr int AnnouncedN = 20;
constexpr int FaultRounds = 5;
// The limit for each single wait, not for the whole benchmark.
constexpr int WorkerWaitMs = 30000;

struct WorkerFigures {
    std::vector<double> announcedS; // from the message's arrival on the phone to its journal line
    std::vector<double> noticedS;   // from the device's going to the notice
    std::vector<double> backS;      // from the device's return to the first command to it
};
// Samples are added as they are taken, so after a run that broke off the table still shows those
// gathered before.
WorkerFigures workerFigures;

// Processing events is what lets the pool's signals reach the handlers that change the awaited
// values; sleeping here would wait in vain. The last call of done() gives the result even when the
// deadline has just passed.
bool spinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(WorkerWaitMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return done();
}

// Sorts its own copy, so the samples keep their order. An even count takes the upper of the two
// middle values: of 20, the eleventh smallest.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The phone worker of the pool on the simulated phone at 19200 baud with a 30 ms latency: a
// voting runs, each message the network delivers is announced (+CMTI) and read from its slot.
void BM_Announced(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir folder;
        ProgramFolder::setOverride(folder.path());
        const auto restore = qScopeGuard([] { ProgramFolder::setOverride(QString()); });
        Pause::setScale(1.0);
        // The simulator and the phone settings are given the same path, which is how the worker
        // finds the simulated phone.
        const QString link = folder.filePath(QStringLiteral("usb-modem"));
        SimulatedPhone sim({QStringLiteral("--speed"), QString::number(Baud),
                            QStringLiteral("--pace"), QStringLiteral("30"),
                            QStringLiteral("--link"), link});
        PhoneSettings settings;
        settings.device = link;
        settings.portSpeed = QString::number(Baud);
        PhonePool pool;
        pool.create({settings});
        int journalled = 0;
        QElapsedTimer clock;
        QStringList statuses;
        // With the pool as context these handlers run on this thread while spinUntil() processes
        // events, so the plain counter and list need no lock.
        QObject::connect(&pool, &PhonePool::messageJournalled, &pool, [&](int) { ++journalled; });
        QObject::connect(&pool, &PhonePool::statusShown, &pool,
                         [&](int, const QString& text) { statuses << text; });
        pool.connectAll({settings}, CoderSettings{});
        // The voting starts only after this, so the time to connect does not enter the first
        // sample.
        if (!spinUntil([&] { return pool.anyConnected(); })) {
            state.SkipWithError("the phone did not connect");
            return;
        }
        pool.startVoting(VotingName);
        // Between the pace's polls, so that each message meets an idle phone.
        for (int i = 0; i < AnnouncedN; ++i) {
            spinUntil([&] { return pool.phone(0).state == PhoneWorker::State::Connected; });
            // Noted before the message is sent, so the wait ends on a journal line that came after
            // this point.
            const int before = journalled;
            sim.add(QStringLiteral("net"), QStringLiteral("+7900%1").arg(2000000 + i),
                    QStringLiteral("да"));
            // Started after the message was handed over, so the exchange with the simulator is not
            // measured.
            clock.start();
            if (!spinUntil([&] { return journalled > before; })) {
                state.SkipWithError("an announced message was not journalled");
                return;
            }
            workerFigures.announcedS.push_back(clock.nsecsElapsed() / 1e9);
        }
        for (int round = 0; round < FaultRounds; ++round) {
            spinUntil([&] { return pool.phone(0).state == PhoneWorker::State::Connected; });
            // Marks where this round's statuses begin; without it the notice of an earlier round
            // would end the wait at once.
            qsizetype from = statuses.size();
            clock.start();
            sim.drop();
            if (!spinUntil([&] {
                    return !statuses.mid(from).filter(QStringLiteral("Нет связи")).isEmpty();
                })) {
                state.SkipWithError("the phone's going was not noticed");
                return;
            }
            workerFigures.noticedS.push_back(clock.nsecsElapsed() / 1e9);
            // The record of commands has to be empty before the phone returns, or commands from
            // before it went would end the wait below immediately.
            sim.forget();
            clock.start();
            sim.plug();
            // The simulator's record of commands, asked over its control channel: an upper bound.
            if (!spinUntil([&] { return !sim.commands().isEmpty(); })) {
                state.SkipWithError("no command came after the phone's return");
                return;
            }
            workerFigures.backS.push_back(clock.nsecsElapsed() / 1e9);
        }
        // The benchmark itself reports only the median for announced messages; the times for going
        // and returning appear in the worker table.
        state.SetIterationTime(median(workerFigures.announcedS));
        // Stopped while the simulated phone and the folder with its link still exist.
        pool.stop();
    }
}

BENCHMARK(BM_Announced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// max_element must not be dereferenced on an empty list. The early return covers the announced
// samples; the other two lists are tested where they are used, as a run can break off before the
// first fault round.
void printWorkerTable() {
    if (workerFigures.announcedS.empty()) {
        return;
    }
    std::printf(
        "\nThe phone worker at %d baud, 30 ms latency: an announced message from its "
        "arrival on the phone\nto its journal line (median of %zu, max %.3f s): %.3f s. "
        "A phone pulled out (median of %zu):\nnoticed after %.1f ms (max %.1f), the first "
        "command to it %.1f ms (max %.1f) after it came back.\n",
        Baud, workerFigures.announcedS.size(),
        *std::max_element(workerFigures.announcedS.begin(), workerFigures.announcedS.end()),
        median(workerFigures.announcedS), workerFigures.noticedS.size(),
        1000 * median(workerFigures.noticedS),
        workerFigures.noticedS.empty() ? 0.0
                                       : 1000 * *std::max_element(workerFigures.noticedS.begin(),
                                                                  workerFigures.noticedS.end()),
        1000 * median(workerFigures.backS),
        workerFigures.backS.empty()
            ? 0.0
            : 1000 * *std::max_element(workerFigures.backS.begin(), workerFigures.backS.end()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A copy of the argument pointers that can grow. The added option goes right after the program
    // name, so one given by the user comes later and overrides it.
    std::vector<char*> args(argv, argv + argc);
    // A writable array, because the argument list holds pointers to non-const characters.
    char tabular[] = "--benchmark_counters_tabular=true";
    args.insert(args.begin() + 1, tabular);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize() removes the options it knows and lowers count, so what remains is unknown and
    // ends the program before any long run starts.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    Model::printFormula();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The tables come after all benchmarks because they read the results collected in runs,
    // exchangeRuns and workerFigures; each is skipped if its benchmark gathered nothing.
    printTable();
    printExchangeTable();
    printWorkerTable();
    return 0;
}
