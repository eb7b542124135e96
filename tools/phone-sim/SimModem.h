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

    enum class Failure { None, Error, Silent, Garbage, Drop, Cut };
    struct FailRule {
        Failure failure = Failure::None;
        int cutAfter = 0; // Cut: bytes of the answer that are sent
    };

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

    // Control.
    bool hasMemory(const QString& name) const { return m_memories.contains(name.toUpper()); }
    // The index the message was stored at; 0 when the memory is full. Announced with +CMTI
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
    QByteArray garbage();
    void record(const QString& line);
    FailRule failureOf(const QString& key) const;

    Sink m_sink;
    QMap<QString, Memory> m_memories;
    QString m_selected = QStringLiteral("ME");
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
