#pragma once

#include "tools/phone-sim/SimModem.h"

#include <chrono>
#include <deque>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <random>

// The simulated phone's process: the modem on the master side of a pseudo-terminal, an output
// queue paced to the line speed (nothing is ever dropped, writes never block), answers held
// back by the pace, new messages arriving at a rate, and the control channel on stdin/stdout.
class Simulator {
public:
    struct Options {
        int paceMs = 0;
        int speed = 0; // bits per second; 0: as fast as the line takes it
        bool echo = true;
        QString recordFile;
        QString messagesFile;
        double receivePerMinute = 0;
        QStringList answers;
        QString receiveMemory = QStringLiteral("ME");
        unsigned seed = 0;
        bool exitOnEof = false;
        // A symbolic link to the device, removed when the line drops and made again when it
        // comes back (as /dev/serial/by-id does); empty: none.
        QString link;
        // How often the network tries again a message that found the memory full.
        int networkRetryMs = 2000;
    };

    explicit Simulator(const Options& options);
    ~Simulator();

    // Opens the pseudo-terminal; false with the reason.
    bool openLine(QString& error);
    QString devicePath() const { return m_devicePath; }
    // Runs the seed file's control lines; problems go to stderr.
    void runMessagesFile();
    int run();

    // One control line; the reply lines ("ok ..." or "error ...", then any further lines).
    QStringList control(const QString& line);

private:
    using Clock = std::chrono::steady_clock;
    struct Scheduled {
        Clock::time_point due;
        QByteArray bytes;
    };

    void schedule(const QByteArray& bytes);
    void dropLine();
    bool makeLink(QString& reason);
    void pump(Clock::time_point now);
    void readLine();
    void writeLine(Clock::time_point now);
    void readControl();
    void receiveOne();
    bool idle() const;
    QStringList add(const QStringList& words, const QString& rest);
    void reply(const QStringList& lines);

    Options m_options;
    SimModem m_modem;
    int m_master = -1;
    int m_slave = -1; // held open so the line never hangs up between the program's opens
    QString m_devicePath;
    QByteArray m_out;
    std::deque<Scheduled> m_scheduled;
    double m_tokens = 0;
    Clock::time_point m_lastRefill;
    Clock::time_point m_nextReceive;
    Clock::time_point m_nextNetworkRetry;
    bool m_receiving = false;
    bool m_quit = false;
    bool m_stdinOpen = true;
    bool m_syncWaiting = false;
    QByteArray m_stdinBuffer;
    std::mt19937 m_random;
    int m_receiveTurn = 0;
};
