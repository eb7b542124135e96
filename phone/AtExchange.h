#pragma once

#include "phone/AtAnswer.h"
#include "phone/Pause.h"
#include "phone/PhoneSettings.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <QHash>
#include <QString>
#include <QStringList>

class SerialPort;

// The kinds of command the phone is given; each has its limits in ExchangeLimits.
enum class CommandKind {
    Init,          // ATZ when connecting
    Reset,         // ATZ, ATH
    Dial,          // ATD
    Identity,      // +CGMI, +CGMM, +CGMR, +CGSN, +CSCA?
    State,         // +CPAS
    Level,         // +CSQ, +CBC
    SelectStorage, // +CPMS
    List,          // +CMGL
    Read,          // +CMGR
    Delete,        // +CMGD
    Indications,   // +CNMI
    Setup,         // +CMGF, +CPMS=? and the memories of +CPMS
    Pin,           // +CPIN; the SIM may take a while to check a PIN
    Prompt,        // +CMGS, up to its "> "
    SendPdu,       // the PDU after the prompt, up to the network's answer
};

struct ExchangeLimit {
    CommandKind kind;
    // The classic exchange: cycles of one read and one pause of 1000 ms.
    qint16 cycles;
    // The fast exchange: how long the phone may keep silent, from the command and again
    // after each piece of its answer.
    int timeoutMs;
};

// Long enough for a phone that answers after 2.5 s; the listing and sending go further, since
// a full memory or the network can take a while.
inline constexpr ExchangeLimit ExchangeLimits[] = {
    {CommandKind::Init, 2, 5000},          {CommandKind::Reset, 3, 5000},
    {CommandKind::Dial, 3, 10000},         {CommandKind::Identity, 3, 5000},
    {CommandKind::State, 3, 5000},         {CommandKind::Level, 5, 5000},
    {CommandKind::SelectStorage, 2, 5000}, {CommandKind::List, 30, 10000},
    {CommandKind::Read, 3, 5000},          {CommandKind::Delete, 3, 10000},
    {CommandKind::Indications, 3, 5000},   {CommandKind::Setup, 3, 5000},
    {CommandKind::Pin, 5, 10000},          {CommandKind::Prompt, 2, 5000},
    {CommandKind::SendPdu, 10, 60000},
};

// A command the phone refuses with the same +CMS ERROR this many times in a row rests for
// CommandRestMs before it is sent again: a burst of refusals is not hammered on.
inline constexpr int SameRefusalsBeforeRest = 3;
inline constexpr int CommandRestMs = 30000;

// A command resting after a burst of refusals: its name ("+CMGL"), the error's code.
struct CommandRest {
    QString command;
    int code = 0;
    int restMs = CommandRestMs;
};

const ExchangeLimit& exchangeLimit(CommandKind kind);

// The AT command dialogue on the serial port. A command ends on a final result code on a line
// of its own (OK, ERROR, +CMS ERROR: n, +CME ERROR: n, the "> " prompt where one is expected);
// unsolicited lines are taken out of the answers and kept until taken.
// - classic: the answer is gathered in cycles of one read of at most ReadSize bytes and one
//   pause of 1000 ms, up to the command's cycle limit;
// - fast: the answer is read as it arrives, up to the command's time-out, which starts again
//   with every piece of a long answer.
// One operation at a time is kept here: one started while another runs is refused without
// touching the port.
class AtExchange {
public:
    enum class Status { Running, Ok, Error, NoAnswer };

    static constexpr int ReadSize = 256;
    static constexpr int WriteSize = 255;
    static constexpr int CycleMs = 1000;
    // The fast exchange's reads: as much as has arrived, waiting at most a slice at a time so
    // that an abort is seen at once.
    static constexpr int FastReadSize = 16384;
    static constexpr int ReadSliceMs = 50;
    // Once the final line's CR has come, how long its LF may still take.
    static constexpr int LineEndGraceMs = 50;
    // An answer that keeps flowing is still cut here: a phone sending noise without end.
    static constexpr int LongestAnswerMs = 180000;

    AtExchange(SerialPort& port, std::function<void()> dataIn);

    // One public operation of the phone, from its first command to its last. While one is
    // alive, another one is refused, and the running one's status is left alone.
    class Operation {
    public:
        explicit Operation(AtExchange& exchange);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        bool refused() const { return m_refused; }

    private:
        AtExchange& m_exchange;
        bool m_refused;
    };

    QString SendCommand(const QString& command, CommandKind kind);
    // The classic exchange's steps.
    void PollPort();
    QString TakeReceived();

    // Between commands, without waiting: takes what has arrived and keeps its unsolicited
    // lines; anything else (a late answer) is dropped. The count of lines kept now. Nothing
    // happens while an operation runs.
    int readUnsolicited();
    // The unsolicited lines gathered so far, oldest first; a notice with a PDU is its two
    // lines joined by CR LF.
    QStringList takeUnsolicited();

    // One write of text in the code page, in pieces of at most WriteSize characters.
    void WritePort(const QString& text);
    // One read of at most ReadSize bytes; "" when nothing came.
    QString ReadPort();

    void setMode(ExchangeMode mode) { m_mode = mode; }
    ExchangeMode mode() const { return m_mode; }
    // The fast exchange's pause between the end of one command and the next command.
    void setGuardDelay(int ms) { m_guardDelayMs = ms < 0 ? 0 : ms; }
    // Tests of a silent phone shorten the fast exchange's time-outs here; 1.0 is the real one.
    void setTimeoutScale(double factor) { m_timeoutScale = factor > 0 ? factor : 1.0; }
    void setLogSink(std::function<void(const QString&)> sink) { m_logSink = std::move(sink); }
    // Where every command sent goes when logging is on.
    void setSentLogSink(std::function<void(const QString&)> sink) {
        m_sentLogSink = std::move(sink);
    }
    void setLogging(bool on) { m_logging = on; }
    // The text as the log keeps it: a PIN or PUK given to +CPIN is masked, in the command and
    // in its echo.
    static QString masked(const QString& text);
    // The line hung up or failed (see SerialPort::lineLost).
    bool lineLost() const;
    // The final result line of the last command ("OK", "+CMS ERROR: 321"), "" without one.
    const QString& lastFinal() const { return m_lastFinal; }
    // A command that began to rest since the last call, once.
    std::optional<CommandRest> takeRest();

    Status status() const { return m_status; }
    // "" while a command runs, then "OK", "Error" or "No answer".
    QString Error() const;
    bool DataArrived() const { return m_dataArrived; }
    // Both may be called from any thread.
    bool isBusy() const { return m_busy.load(); }
    // Ends the running operation at once: its command returns "No answer", its later
    // commands are not sent.
    void Abort();

private:
    using Clock = std::chrono::steady_clock;

    QString sendClassic(const QString& command, CommandKind kind, AtAnswer& answer);
    QString sendFast(const QString& command, CommandKind kind, AtAnswer& answer);
    int readUnsolicitedNow();
    void keepUnsolicited(AtAnswer& answer);
    bool aborted() const { return m_abort.load() || m_interrupt.raised(); }
    void writeLog(const QString& gathered);
    // Counts a +CMS ERROR of the command; false when the command rests and was not sent.
    bool resting(const QString& name);
    void noteOutcome(const QString& name, const AtAnswer& answer);

    SerialPort& m_port;
    std::function<void()> m_dataIn;
    QString m_receiveBuffer;
    Status m_status = Status::Running;
    bool m_dataArrived = false;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_abort{false};
    Pause::Interrupt m_interrupt;
    ExchangeMode m_mode = ExchangeMode::Fast;
    int m_guardDelayMs = 0;
    double m_timeoutScale = 1.0;
    Clock::time_point m_lastCommandEnd;
    QStringList m_unsolicited;
    QString m_lastFinal;
    struct Refusals {
        int code = 0;
        int count = 0;
        Clock::time_point restUntil;
    };
    QHash<QString, Refusals> m_refusals;
    std::optional<CommandRest> m_newRest;
    std::function<void(const QString&)> m_logSink;
    std::function<void(const QString&)> m_sentLogSink;
    bool m_logging = false;
};
