/*
 * Carries AT commands over a serial port and sorts what comes back into an answer, a status and a
 * store of unsolicited lines. An Operation first claims the busy flag; SendCommand then runs the
 * classic or the fast exchange, and both feed one AtAnswer that recognises the final result. Text
 * left over between commands waits in m_receiveBuffer and is looked through before new bytes.
 * Abort works from another thread through an atomic flag and an interrupt that cuts pauses short.
 * Refusals are counted per command name, and a command refused too often rests unsent for a while.
 */
#include "phone/AtExchange.h"

#include "files/CodePage.h"
#include "phone/SerialPort.h"

#include <algorithm>
#include <QRegularExpression>

namespace {

using std::chrono::milliseconds;

// A moment already past gives 0, which sendFast takes as time run out or as no guard delay left.
// With 0.2 ms to go the result is 1, so a deadline is not called early.
int msUntil(std::chrono::steady_clock::time_point until) {
    // Rounded up: a wait is never shorter than asked.
    const auto left = std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<qint64>(0, left.count()));
}

} // namespace

// A kind without a row gets the first row's limits, 2 cycles and 5000 ms, so a new CommandKind
// needs its own entry in the table.
const ExchangeLimit& exchangeLimit(CommandKind kind) {
    for (const ExchangeLimit& limit : ExchangeLimits) {
        if (limit.kind == kind) {
            return limit;
        }
    }
    return ExchangeLimits[0];
}

// The port is held by reference and must outlive the exchange. dataIn is called on the thread that
// runs the command, between two reads, so a slow callback delays the answer.
AtExchange::AtExchange(SerialPort& port, std::function<void()> dataIn)
    : m_port(port), m_dataIn(std::move(dataIn)) {}

AtExchange::Operation::Operation(AtExchange& exchange) : m_exchange(exchange) {
    bool idle = false;
    // The exchange succeeds for a single caller. A refused operation leaves the abort flag and the
    // interrupt alone, or it would cancel an abort meant for the running one.
    m_refused = !exchange.m_busy.compare_exchange_strong(idle, true);
    if (!m_refused) {
        m_exchange.m_abort = false;
        m_exchange.m_interrupt.clear();
    }
}

AtExchange::Operation::~Operation() {
    // A refused operation does not own the busy flag; clearing it here would let a third one in
    // while the first still runs.
    if (!m_refused) {
        m_exchange.m_busy = false;
    }
}

void AtExchange::Abort() {
    // With nothing running there is nothing to end. The interrupt wakes a pause at once; a fast
    // read sees the flag after its slice of at most 50 ms.
    if (m_busy) {
        m_abort = true;
        m_interrupt.raise();
    }
}

QString AtExchange::Error() const {
    switch (m_status) {
    case Status::Running:
        return {};
    case Status::Ok:
        return QStringLiteral("OK");
    case Status::Error:
        return QStringLiteral("Error");
    case Status::NoAnswer:
        break;
    }
    return QStringLiteral("No answer");
}

QString AtExchange::masked(const QString& text) {
    // Everything from the equals sign to the line end goes, so a PUK followed by a new PIN is
    // covered too: AT+CPIN="1234" becomes AT+CPIN="****". The query AT+CPIN? has no equals sign
    // and stays readable.
    static const QRegularExpression secret(QStringLiteral("(\\+CPIN=)[^\r\n]*"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString copy = text;
    return copy.replace(secret, QStringLiteral("\\1\"****\""));
}

bool AtExchange::lineLost() const {
    return m_port.lineLost();
}

std::optional<CommandRest> AtExchange::takeRest() {
    // The swap leaves m_newRest empty, so a rest is reported once. One that begins before the last
    // was taken replaces it.
    std::optional<CommandRest> rest;
    rest.swap(m_newRest);
    return rest;
}

bool AtExchange::resting(const QString& name) {
    const auto it = m_refusals.constFind(name);
    return it != m_refusals.constEnd() && it->restUntil > Clock::now();
}

void AtExchange::noteOutcome(const QString& name, const AtAnswer& answer) {
    static const QLatin1String serviceError("+CMS ERROR:");
    const QString& line = answer.finalLine();
    if (!line.startsWith(serviceError)) {
        // Any other outcome ends the run of refusals, but not a rest already begun.
        const auto it = m_refusals.find(name);
        if (it != m_refusals.end()) {
            it->count = 0;
        }
        return;
    }
    bool ok = false;
    const int code = line.mid(serviceError.size()).trimmed().toInt(&ok);
    Refusals& refusals = m_refusals[name];
    // Compared before the code is overwritten below. Codes 321, 321, 321 count 1, 2, 3 and start a
    // rest; 321, 321, 500 count 1, 2, 1. An unreadable code starts again at 1, so such refusals do
    // not add up.
    refusals.count = ok && refusals.code == code ? refusals.count + 1 : 1;
    refusals.code = ok ? code : -1;
    if (refusals.count >= SameRefusalsBeforeRest) {
        // Starting from zero, the command needs three more equal refusals after its rest before it
        // rests again.
        refusals.count = 0;
        refusals.restUntil = Clock::now() + milliseconds(CommandRestMs);
        m_newRest = CommandRest{name, refusals.code, CommandRestMs};
    }
}

QString AtExchange::SendCommand(const QString& command, CommandKind kind) {
    // Once an operation is aborted, its remaining commands end here without touching the port.
    if (aborted()) {
        m_status = Status::NoAnswer;
        return {};
    }
    m_lastFinal.clear();
    AtAnswer::Options options;
    options.commandName = AtAnswer::commandNameOf(command);
    // Text without a command name is its own key, so that different texts do not share one count
    // of refusals.
    const QString restName =
        options.commandName.isEmpty() ? command.trimmed().toUpper() : options.commandName;
    // Nothing is written to the port. The caller sees Error with an empty lastFinal(), as
    // m_lastFinal was cleared above.
    if (resting(restName)) {
        // Refused over and over: left alone until its rest is over, as if refused again.
        m_status = Status::Error;
        return {};
    }
    if (m_logging && m_sentLogSink) {
        m_sentLogSink(masked(command));
    }
    options.promptExpected = kind == CommandKind::Prompt;
    options.dial = kind == CommandKind::Dial;
    AtAnswer answer(options);
    const QString gathered = m_mode == ExchangeMode::Classic ? sendClassic(command, kind, answer)
                                                             : sendFast(command, kind, answer);
    keepUnsolicited(answer);
    writeLog(answer.received());
    m_lastFinal = answer.finalLine();
    noteOutcome(restName, answer);
    return gathered;
}

QString AtExchange::sendClassic(const QString& command, CommandKind kind, AtAnswer& answer) {
    m_status = Status::Running;
    WritePort(command + QChar(13));

    bool leftEarly = false;
    bool wasAborted = false;
    // Each cycle reads at most 256 bytes, so a listing with its 30 cycles takes in at most 7680
    // bytes from the port.
    const qint16 limit = exchangeLimit(kind).cycles;
    for (int cycle = 1; cycle <= limit; ++cycle) {
        PollPort();
        answer.append(TakeReceived());
        if (aborted()) {
            wasAborted = true;
            break;
        }
        // The awaited line is looked for before an error line: an answer with both is OK.
        if (answer.okSeen()) {
            leftEarly = true;
            break;
        }
        if (answer.errorSeen()) {
            m_status = Status::Error;
            leftEarly = true;
            break;
        }
        // The pause comes after the checks, so a finished answer returns without waiting. A wait
        // that returns false was cut short by the interrupt.
        if (!Pause::wait(CycleMs, m_interrupt) || aborted()) {
            wasAborted = true;
            break;
        }
    }
    if (wasAborted || !leftEarly) {
        m_status = Status::NoAnswer;
    }
    // The loop leaves the status at Running when the awaited line is seen; it becomes Ok here. An
    // abort wins even over an OK that has already arrived.
    if (!wasAborted && answer.okSeen()) {
        m_status = Status::Ok;
    }
    return answer.text();
}

QString AtExchange::sendFast(const QString& command, CommandKind kind, AtAnswer& answer) {
    m_status = Status::Running;
    // An unset m_lastCommandEnd means no fast command has finished yet, so the first goes out at
    // once. With a delay of 100 ms and a command that ended 30 ms ago, 70 ms are waited.
    if (m_guardDelayMs > 0 && m_lastCommandEnd != Clock::time_point()) {
        const int left = msUntil(m_lastCommandEnd + milliseconds(m_guardDelayMs));
        if (left > 0 && !Pause::wait(left, m_interrupt)) {
            m_status = Status::NoAnswer;
            return {};
        }
    }
    // What came since the last command: its notices are kept, a late answer must not be read
    // as this command's.
    readUnsolicitedNow();
    // A notice cut off by the end of the last read ("\r\n+CM") goes on at the head of this
    // answer, where its rest arrives; any other unfinished line stays out of it.
    if (m_receiveBuffer.trimmed().startsWith(u'+')) {
        answer.append(m_receiveBuffer);
    }
    m_receiveBuffer.clear();
    WritePort(command + QChar(13));

    const int timeoutMs =
        std::max(1, static_cast<int>(exchangeLimit(kind).timeoutMs * m_timeoutScale));
    // Fixed once, while the deadline below moves with each piece. With a time-out of 10 s, a piece
    // at 8 s moves the deadline to 18 s, but one at 175 s moves it no further than 180 s.
    const Clock::time_point longest = Clock::now() + milliseconds(LongestAnswerMs);
    Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    for (;;) {
        if (aborted()) {
            m_status = Status::NoAnswer;
            break;
        }
        const int left = msUntil(deadline);
        if (left <= 0) {
            m_status = Status::NoAnswer;
            break;
        }
        bool failed = false;
        const QByteArray bytes =
            m_port.readAvailable(FastReadSize, std::min(left, ReadSliceMs), &failed);
        if (!bytes.isEmpty()) {
            m_dataArrived = true;
            answer.append(CodePage::fromAnsi(bytes));
            if (answer.final() != AtAnswer::Final::None) {
                m_status = answer.final() == AtAnswer::Final::Ok ? Status::Ok : Status::Error;
                break;
            }
            // A long answer still flowing: the phone is not silent.
            deadline = std::min(Clock::now() + milliseconds(timeoutMs), longest);
            continue;
        }
        // Told on the first empty read after data, so a burst of several reads gives one call.
        if (m_dataArrived) {
            m_dataArrived = false;
            if (m_dataIn) {
                m_dataIn();
            }
        }
        // Looked at after the bytes, so that data read before the failure can still complete the
        // answer.
        if (failed) {
            // The device is closed or gone: no answer can come.
            m_status = Status::NoAnswer;
            break;
        }
    }
    // The final line is recognised at its CR. Its LF is awaited briefly here so that it does not
    // turn up at the head of the next read.
    if (m_status != Status::NoAnswer && answer.received().endsWith(u'\r')) {
        answer.append(CodePage::fromAnsi(m_port.readAvailable(FastReadSize, LineEndGraceMs)));
    }
    m_receiveBuffer = answer.final() == AtAnswer::Final::None ? QString() : answer.rest();
    m_lastCommandEnd = Clock::now();
    return answer.answer();
}

int AtExchange::readUnsolicited() {
    bool idle = false;
    // Claims the same flag as Operation, so an operation started during this short read is
    // refused.
    if (!m_busy.compare_exchange_strong(idle, true)) {
        return 0;
    }
    const int kept = readUnsolicitedNow();
    m_busy = false;
    return kept;
}

// The caller must hold the busy flag. sendFast calls this directly because readUnsolicited would
// find the flag taken and do nothing.
int AtExchange::readUnsolicitedNow() {
    const QByteArray bytes = m_port.readAvailable(FastReadSize, 0);
    if (bytes.isEmpty() && m_receiveBuffer.isEmpty()) {
        return 0;
    }
    AtAnswer between;
    // The carried-over text goes first, so a notice split between two reads becomes whole again:
    // "\r\n+CM" followed by "TI: ...".
    between.append(m_receiveBuffer + CodePage::fromAnsi(bytes));
    const qsizetype before = m_unsolicited.size();
    keepUnsolicited(between);
    if (m_mode == ExchangeMode::Classic) {
        // The classic exchange reads whatever came late at the head of the next answer.
        m_receiveBuffer = between.text();
    } else {
        // Complete lines that are no notice are a late answer: dropped, but logged as they came.
        m_receiveBuffer = between.pending();
        // The part carried over in the buffer is left out; just the newly read bytes are logged.
        if (!bytes.isEmpty()) {
            writeLog(CodePage::fromAnsi(bytes));
        }
    }
    return static_cast<int>(m_unsolicited.size() - before);
}

void AtExchange::keepUnsolicited(AtAnswer& answer) {
    m_unsolicited += answer.takeUnsolicited();
}

QStringList AtExchange::takeUnsolicited() {
    QStringList taken;
    taken.swap(m_unsolicited);
    return taken;
}

void AtExchange::PollPort() {
    const QString text = ReadPort();
    if (!text.isEmpty()) {
        m_receiveBuffer += text;
        m_dataArrived = true;
        return;
    }
    if (m_dataArrived) {
        m_dataArrived = false;
        if (m_dataIn) {
            m_dataIn();
        }
    }
}

QString AtExchange::TakeReceived() {
    QString taken;
    taken.swap(m_receiveBuffer);
    return taken;
}

void AtExchange::WritePort(const QString& text) {
    // The outcome is not checked: a failed write shows as a command without an answer.
    for (const QByteArray& piece : SerialPort::writePieces(CodePage::toAnsi(text), WriteSize)) {
        m_port.write(piece);
    }
}

QString AtExchange::ReadPort() {
    return CodePage::fromAnsi(m_port.read(ReadSize));
}

void AtExchange::writeLog(const QString& gathered) {
    if (m_logging && m_logSink) {
        m_logSink(masked(gathered));
    }
}
