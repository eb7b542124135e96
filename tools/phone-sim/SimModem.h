#pragma once

#include <functional>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <random>

// The modem side of the simulated phone: a GSM modem in PDU mode that answers AT command lines
// with its memories, identity and readings, and misbehaves on request. It knows nothing of
// the line or of time: what it sends goes to the sink, echo at once, answers after the pace.
class SimModem {
public:
    struct Sink {
        std::function<void(const QByteArray&)> echo;
        std::function<void(const QByteArray&)> answer;
        std::function<void()> dropLine;
        // A notice of the modem's own (+CMTI), sent at once, between whole answers.
        std::function<void(const QByteArray&)> unsolicited;
    };

    enum class Failure { None, Error, Silent, Garbage, Drop, Cut, ServiceError, EquipmentError };
    struct FailRule {
        Failure failure = Failure::None;
        int cutAfter = 0; // Cut: bytes of the answer that are sent; the errors: their code
    };
    enum class PinState { Ready, SimPin, SimPuk };
    // Wrong PINs the SIM takes before it wants the PUK.
    static constexpr int PinTries = 3;

    struct Message {
        int stat = 0; // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
        QString hex;  // service-centre block + TPDU
        int tpduLength = 0;
    };
    struct Memory {
        int capacity = 0;
        QMap<int, Message> messages;
    };

    explicit SimModem(Sink sink);

    // Bytes from the line.
    void feed(const QByteArray& bytes);

    // The memories the modem has (ME, SM, MT, TL, SR), replacing those it had; false for an
    // unknown name or none.
    bool setMemories(const QStringList& names);
    QStringList memoryNames() const { return m_memories.keys(); }
    bool setCapacity(const QString& memory, int capacity);
    // The first slot of every memory: 1, or 0 for a modem that numbers from 0.
    void setFirstIndex(int first) { m_firstIndex = first; }
    // A message from the network: stored in the memory new messages go to (AT+CPMS's third),
    // or, while that one is full, held back as the network does and tried again by
    // retryNetwork(); the index, -1 when held back.
    int deliver(const Message& message);
    int retryNetwork();
    int heldBack() const { return int(m_network.size()); }
    QString receiveMemory() const { return m_receiveMemory; }
    // The modem starts again: echo on, no new-message notices, text mode, the default
    // memories, the SIM locked again if it has a PIN; announced with RDY unless quiet.
    void restart(bool announce);
    // The SIM asks for pin (empty: no PIN).
    void setPin(const QString& pin);
    PinState pinState() const { return m_pinState; }
    int wrongPins() const { return m_wrongPins; }

    // Control.
    bool hasMemory(const QString& name) const { return m_memories.contains(name.toUpper()); }
    // The index the message was stored at; -1 when the memory is full. Announced with +CMTI
    // when AT+CNMI asked for it.
    int store(const QString& memory, const Message& message);
    // Only for a memory that hasMemory() knows.
    const Memory& memory(const QString& name) const {
        return *m_memories.constFind(name.toUpper());
    }
    void clear(const QString& memory);
    void setEcho(bool on) { m_echo = on; }
    void seedNoise(unsigned seed) { m_random.seed(seed); }
    bool echo() const { return m_echo; }
    void setSilent(bool on);
    bool silent() const { return m_silent; }
    // target: a command's name ("cmgd", "csq", "z", "d", "pdu" for the message sent after
    // the prompt) or "all".
    void setFailure(const QString& target, FailRule rule);
    void setReply(const QString& target, const QByteArray& reply);
    void clearReply(const QString& target);
    // The next answer to target carries text in its middle, at a line boundary between two
    // messages (or before the final result code).
    void inject(const QString& target, const QByteArray& text);
    // Whether AT+CNMI=? and AT+CNMI= are known.
    void setIndications(bool supported) { m_indicationsSupported = supported; }
    // cgmi, cgmm, cgmr, cgsn, csca, cpas, csq, cbc; false for an unknown name.
    bool setValue(const QString& name, const QString& value);

    const QStringList& commands() const { return m_commands; }
    void forgetCommands() { m_commands.clear(); }
    const QStringList& sent() const { return m_sent; }
    std::function<void(const QString&)> onCommand; // for the record file

    // The name a command line is known by in the control channel ("cmgd" for AT+CMGD=7).
    static QString commandKey(const QString& line);
    static bool parseHex(const QString& hex, QByteArray& octets);
    // The TPDU length of a PDU that starts with its service-centre block; -1 when malformed.
    static int tpduLength(const QString& hex);

private:
    void command(const QString& line);
    void message(const QString& hex);
    void respond(const QString& key, const QByteArray& answer);
    // Silence, a failure rule or a set reply answers the command instead of the modem; true
    // when one did.
    bool answeredByRule(const QString& key);
    QByteArray execute(const QString& body);
    QByteArray listing(int stat);
    QByteArray readMessage(int index);
    QByteArray deleteMessage(const QString& args);
    QByteArray selectMemory(const QString& args);
    QByteArray indications(const QString& body);
    QByteArray pin(const QString& body, const QString& original);
    QByteArray memoryStatus() const;
    // +CME ERROR for a command that needs the SIM while it is locked; "" when it is not.
    QByteArray simLocked() const;
    void resetMemories();
    QByteArray garbage();
    void record(const QString& line);
    FailRule failureOf(const QString& key) const;

    Sink m_sink;
    QMap<QString, Memory> m_memories;
    QString m_selected = QStringLiteral("ME");
    QString m_writeMemory = QStringLiteral("ME");
    QString m_receiveMemory = QStringLiteral("ME");
    QList<Message> m_network;
    int m_firstIndex = 1;
    bool m_pduMode = true;
    QString m_pin;
    PinState m_pinState = PinState::Ready;
    int m_wrongPins = 0;
    bool m_echo = true;
    bool m_silent = false;
    QMap<QString, FailRule> m_failures;
    QMap<QString, QByteArray> m_replies;
    QMap<QString, QByteArray> m_injections;
    bool m_indicationsSupported = true;
    int m_indicationMode = 0; // AT+CNMI's mode: 0 keeps every notice back
    int m_indicationMt = 0;   // 1: +CMTI for each message stored
    QMap<QString, QString> m_values;
    QByteArray m_line;
    bool m_awaitingPdu = false;
    int m_promptLength = 0;
    int m_messageReference = 0;
    QStringList m_commands;
    QStringList m_sent;
    std::mt19937 m_random{20240601};
};
