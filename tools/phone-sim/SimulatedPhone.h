#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The simulated phone (quorvel-phone-sim) in a child process, for tests: it starts the
// simulator, waits for its pseudo-terminal, drives it through its control channel and stops it
// when it goes. Texts are given as the characters of the line (Windows-1251); escaping for
// the control channel is done here. Every call waits for the simulator's answer; a call that
// fails (the simulator refused it or is gone) returns false, 0 or an empty list.
class SimulatedPhone {
public:
    // arguments: further options of quorvel-phone-sim (--pace, --speed, --messages, ...).
    explicit SimulatedPhone(const QStringList& arguments = {});
    ~SimulatedPhone();
    SimulatedPhone(const SimulatedPhone&) = delete;
    SimulatedPhone& operator=(const SimulatedPhone&) = delete;

    // True once the simulator runs and has named its device.
    bool isRunning() const;
    // The device to open (the key Device of section Phone), e.g. /dev/pts/7.
    QString device() const { return m_device; }

    // Memories ME, SM, MT, TL.
    // A received message built from text; the indices it was stored at (one per part).
    QList<int> add(const QString& memory, const QString& sender, const QString& text);
    // A PDU with its service-centre block; the index, -1 on a failure.
    int addPdu(const QString& memory, const QString& hex, int stat = 0);
    int count(const QString& memory);
    // "INDEX STAT LENGTH PDU" for each message.
    QStringList list(const QString& memory);
    // One memory, or every memory when none is named.
    bool clear(const QString& memory = {});

    // The modem.
    bool setEcho(bool on);
    bool setPace(int ms);
    bool setSpeed(int baud);
    // name: cgmi, cgmm, cgmr, cgsn, csca, cpas, csq ("15,99"), cbc ("0,85").
    bool set(const QString& name, const QString& value);

    // Faults. command: cmgd, cmgl, cpms, csq, z, d, ... ; "pdu" is the message after the
    // prompt, "all" every command. mode: "error", "silent", "garbage", "drop", "cut N", "off".
    bool fail(const QString& command, const QString& mode);
    bool setSilent(bool on);
    // Answers command with exactly this text (echo still comes first when it is on).
    bool reply(const QString& command, const QString& text);
    bool clearReply(const QString& command);
    // The next answer to command carries text in its middle (between two messages of a
    // listing, or before the final result code).
    bool inject(const QString& command, const QString& text);
    // Whether the modem knows AT+CNMI (it does at the start).
    bool setIndications(bool on);
    // Sends text on the line now.
    bool send(const QString& text);
    // Closes the line: the device disappears, as a modem pulled out.
    bool drop();
    // Opens a new line, as the modem plugged back in; its device name, "" on a failure.
    QString plug();

    // Whether the device is held for exclusive use now; release() ends a stale one.
    bool isHeldExclusively();
    bool release();

    // Every command line the modem received, in order; a PDU ends with Ctrl-Z (char 26).
    QStringList commands();
    bool forget();
    // The PDUs sent with AT+CMGS.
    QStringList sent();
    bool receive(double perMinute, const QString& memory, const QStringList& answers);
    bool stopReceiving();
    // Returns once every answer due has gone out on the line.
    bool sync();

    // One control line as the simulator takes it; its first answer line ("ok ...", "error ...").
    QString control(const QString& line);
    // A control line that answers "ok N" and N lines; those lines.
    QStringList controlList(const QString& line);

private:
    QString readLine();
    bool isOk(const QString& line) { return control(line).startsWith(QStringLiteral("ok")); }

    QProcess m_process;
    QString m_device;
};
