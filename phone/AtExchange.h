#pragma once

#include "Pause.h"

#include <atomic>
#include <functional>
#include <QString>

class SerialPort;

// The AT command dialogue on the serial port: one command line out, the answer gathered in
// cycles of one read and one pause of 1000 ms until the awaited text, "ERROR" or the cycle
// limit. The status of the last command is in Error(): "" while it runs, then "OK", "Error" or
// "No answer". One dialogue at a time is kept here: an operation started while another runs is
// refused without touching the port. Abort() may come from another thread.
class AtExchange {
public:
    static constexpr int ReadSize = 256;
    static constexpr int WriteSize = 255;
    static constexpr int CycleMs = 1000;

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

    QString SendCommand(const QString& command, const QString& awaited, qint16 limit);
    void PollPort();
    QString TakeReceived();

    // One write of text in the code page, in pieces of at most WriteSize characters.
    void WritePort(const QString& text);
    // One read of at most ReadSize bytes; "" when nothing came.
    QString ReadPort();

    void setLogSink(std::function<void(const QString&)> sink) { m_logSink = std::move(sink); }
    void setLogging(bool on) { m_logging = on; }

    QString Error() const { return m_error; }
    bool DataArrived() const { return m_dataArrived; }
    bool isBusy() const { return m_busy; }
    // Ends the running operation at once: its command returns "No answer", its later
    // commands are not sent.
    void Abort();

private:
    void writeLog(const QString& gathered);

    SerialPort& m_port;
    std::function<void()> m_dataIn;
    QString m_receiveBuffer;
    QString m_error;
    bool m_dataArrived = false;
    std::atomic<bool> m_busy{false};
    Pause::Interrupt m_interrupt;
    std::function<void(const QString&)> m_logSink;
    bool m_logging = false;
};
