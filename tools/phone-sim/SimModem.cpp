/*
 * Plays a GSM modem at the far end of a line: bytes come in through feed and answers leave through
 * the callbacks in m_sink. feed gathers a command line or, after AT+CMGS, a PDU; command and
 * message then ask answeredByRule whether a rule replaces the answer, and otherwise work it out
 * and pass it to respond, which may still cut it or put a text into it. Messages lie in m_memories
 * under their slot numbers, and those that find no room wait in m_network. The setters change the
 * rules, values and memories between commands.
 */
#include "tools/phone-sim/SimModem.h"

#include "files/CodePage.h"

#include <algorithm>

namespace {

const QByteArray Ok = "\r\nOK\r\n";
const QByteArray Error = "\r\nERROR\r\n";
const QByteArray InvalidIndex = "\r\n+CMS ERROR: 321\r\n";
const QByteArray InvalidPdu = "\r\n+CMS ERROR: 304\r\n";
const QByteArray SimPinRequired = "\r\n+CME ERROR: 11\r\n";
const QByteArray SimPukRequired = "\r\n+CME ERROR: 12\r\n";
const QByteArray IncorrectPassword = "\r\n+CME ERROR: 16\r\n";
const QByteArray Restarted = "\r\nRDY\r\n\r\n+CFUN: 1\r\n";
// The memories a modem may have, with their size.
struct MemoryKind {
    const char* name;
    int capacity;
};
constexpr MemoryKind MemoryKinds[] = {
    {"ME", 255}, {"SM", 50}, {"MT", 255}, {"TL", 255}, {"SR", 50}};
// Where new messages go after a start: the SIM where there is one.
const QStringList ReceiveDefaults = {QStringLiteral("SM"), QStringLiteral("ME"),
                                     QStringLiteral("MT")};
// At the PDU prompt Ctrl-Z sends what was typed and Escape abandons it.
constexpr char CtrlZ = 26;
constexpr char Escape = 27;
// A line longer than this is no command; the modem keeps only its head.
constexpr int MaxLine = 8192;

// Gives an information response between line ends; the final OK is not included and is added by
// the caller.
QByteArray info(const QString& line) {
    return "\r\n" + CodePage::toAnsi(line) + "\r\n";
}

// Needs two characters, so that a single quotation mark is not taken for both the opening and the
// closing one.
QString unquoted(QString text) {
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"')) {
        text = text.mid(1, text.size() - 2);
    }
    return text;
}

} // namespace

// setMemories also chooses the current memories through resetMemories, so the modem is usable from
// here on. The keys put into m_values are at the same time the only names setValue accepts.
SimModem::SimModem(Sink sink) : m_sink(std::move(sink)) {
    setMemories(
        {QStringLiteral("ME"), QStringLiteral("SM"), QStringLiteral("MT"), QStringLiteral("TL")});
    m_values = {
        {QStringLiteral("cgmi"), QStringLiteral("QUORVEL")},
        {QStringLiteral("cgmm"), QStringLiteral("SIM-900")},
        {QStringLiteral("cgmr"), QStringLiteral("1.0")},
        {QStringLiteral("cgsn"), QStringLiteral("350000000000001")},
        {QStringLiteral("csca"), QStringLiteral("+79000000000")},
        {QStringLiteral("cpas"), QStringLiteral("0")},
        {QStringLiteral("csq"), QStringLiteral("20,99")},
        {QStringLiteral("cbc"), QStringLiteral("0,80")},
    };
}

// The key under which failure rules, fixed replies and injections are looked up: "AT+CMGS=23"
// gives cmgs, "ATE0" gives e, a bare "AT" gives at. A line that does not begin with AT gives an
// empty key, which only a rule for all can match.
QString SimModem::commandKey(const QString& line) {
    const QString upper = line.trimmed().toUpper();
    if (!upper.startsWith(QStringLiteral("AT"))) {
        return {};
    }
    const QString body = upper.mid(2);
    if (body.isEmpty()) {
        return QStringLiteral("at");
    }
    if (body.startsWith(u'+')) {
        qsizetype end = 1;
        while (end < body.size() && body[end].isLetter()) {
            ++end;
        }
        return body.mid(1, end - 1).toLower();
    }
    return body.left(1).toLower();
}

// The check comes before the conversion because QByteArray::fromHex skips characters that are not
// hex digits instead of failing. On false, octets is left untouched.
bool SimModem::parseHex(const QString& hex, QByteArray& octets) {
    if (hex.isEmpty() || hex.size() % 2 != 0) {
        return false;
    }
    for (QChar c : hex) {
        if (!isxdigit(c.toLatin1()) || c.unicode() > 127) {
            return false;
        }
    }
    octets = QByteArray::fromHex(hex.toLatin1());
    return true;
}

// The first octet tells how many octets the service-centre address takes; that octet and the
// address do not count in the length AT+CMGS announces. With 07 in front and 31 octets in all the
// result is 31 - 1 - 7 = 23. Bad hex, or nothing left after the address, gives -1.
int SimModem::tpduLength(const QString& hex) {
    QByteArray octets;
    if (!parseHex(hex, octets)) {
        return -1;
    }
    const int sca = static_cast<unsigned char>(octets[0]);
    const int length = static_cast<int>(octets.size()) - 1 - sca;
    return length > 0 ? length : -1;
}

// The new set is built aside and put in place only when every name is known, so a refused call
// changes nothing. Memories that stay keep their messages and capacity; those no longer named go
// with their messages.
bool SimModem::setMemories(const QStringList& names) {
    QMap<QString, Memory> memories;
    for (const QString& name : names) {
        const QString upper = name.trimmed().toUpper();
        const auto kind = std::find_if(std::begin(MemoryKinds), std::end(MemoryKinds),
                                       [&](const MemoryKind& k) { return upper == k.name; });
        if (kind == std::end(MemoryKinds)) {
            return false;
        }
        memories.insert(upper, m_memories.value(upper, Memory{kind->capacity, {}}));
    }
    if (memories.isEmpty()) {
        return false;
    }
    m_memories = memories;
    resetMemories();
    return true;
}

// Needs at least one memory, which setMemories ensures by refusing an empty list. Without ME the
// first name in alphabetical order is taken, since QMap sorts its keys. New messages go to the
// first of ReceiveDefaults present, or to that same memory when there is none.
void SimModem::resetMemories() {
    const QString first =
        m_memories.contains(QStringLiteral("ME")) ? QStringLiteral("ME") : m_memories.firstKey();
    m_selected = first;
    m_writeMemory = first;
    m_receiveMemory = first;
    for (const QString& name : ReceiveDefaults) {
        if (m_memories.contains(name)) {
            m_receiveMemory = name;
            break;
        }
    }
}

// Lowering the capacity deletes nothing: messages in higher slots stay, but store fills only the
// slots below the new limit.
bool SimModem::setCapacity(const QString& memory, int capacity) {
    if (!hasMemory(memory) || capacity < 1) {
        return false;
    }
    m_memories[memory.toUpper()].capacity = capacity;
    return true;
}

// Returns the slot, or -1 when the message went by way of m_network. In that case it may still be
// waiting there, or retryNetwork may just have stored it along with the others.
int SimModem::deliver(const Message& message) {
    // What the network holds back goes first, in order.
    if (!m_network.isEmpty()) {
        m_network.append(message);
        retryNetwork();
        return -1;
    }
    const int index = store(m_receiveMemory, message);
    if (index < 0) {
        m_network.append(message);
    }
    return index;
}

// Stops at the first message that does not fit, so the order of arrival is kept. Deleting messages
// does not by itself bring the waiting ones in; this call or the next deliver does.
int SimModem::retryNetwork() {
    int stored = 0;
    while (!m_network.isEmpty() && store(m_receiveMemory, m_network.first()) >= 0) {
        m_network.removeFirst();
        ++stored;
    }
    return stored;
}

// Puts the session back to its start: echo on, text mode, no indications, no half-typed line, and
// the PIN asked for again when one is set. Stored messages, the settable values and the failure
// and reply rules stay as they are.
void SimModem::restart(bool announce) {
    m_echo = true;
    m_awaitingPdu = false;
    m_line.clear();
    m_indicationMode = 0;
    m_indicationMt = 0;
    m_pduMode = false;
    resetMemories();
    m_pinState = m_pin.isEmpty() ? PinState::Ready : PinState::SimPin;
    if (announce && !m_silent && m_sink.unsolicited) {
        m_sink.unsolicited(Restarted);
    }
}

// Takes effect at once: a new PIN locks the SIM with a full number of tries, and an empty one
// unlocks it.
void SimModem::setPin(const QString& pin) {
    m_pin = pin;
    m_wrongPins = 0;
    m_pinState = pin.isEmpty() ? PinState::Ready : PinState::SimPin;
}

// An empty answer means the SIM is ready; anything else is the error to send in place of the
// command's own answer.
QByteArray SimModem::simLocked() const {
    switch (m_pinState) {
    case PinState::Ready:
        return {};
    case PinState::SimPin:
        return SimPinRequired;
    case PinState::SimPuk:
        break;
    }
    return SimPukRequired;
}

QByteArray SimModem::pin(const QString& body, const QString& original) {
    if (body == u"+CPIN?") {
        const char* state = m_pinState == PinState::Ready    ? "READY"
                            : m_pinState == PinState::SimPin ? "SIM PIN"
                                                             : "SIM PUK";
        return info(QStringLiteral("+CPIN: ") + QLatin1String(state)) + Ok;
    }
    // Only the part before the first comma is compared, with its quotation marks removed. It comes
    // from the line as typed, not from the upper-case copy.
    const QString given = unquoted(original.mid(qstrlen("+CPIN=")).section(u',', 0, 0));
    switch (m_pinState) {
    case PinState::Ready:
        return "\r\n+CME ERROR: 3\r\n"; // operation not allowed: nothing is asked for
    // Once the PUK is asked for, no code is accepted here, not even the right PIN; setPin or a
    // restart leads out of this state.
    case PinState::SimPuk:
        return IncorrectPassword;
    case PinState::SimPin:
        break;
    }
    if (given == m_pin) {
        m_pinState = PinState::Ready;
        m_wrongPins = 0;
        return Ok;
    }
    // Wrong tries add up over several commands until the right PIN sets the count back to 0.
    if (++m_wrongPins >= PinTries) {
        m_pinState = PinState::SimPuk;
    }
    return IncorrectPassword;
}

// The order is fixed: the memory for reading and deleting, the one for writing, the one for
// receiving. Each part looks like "SM",3,50, which is its name, the messages in it and its
// capacity.
QByteArray SimModem::memoryStatus() const {
    QStringList parts;
    for (const QString& name : {m_selected, m_writeMemory, m_receiveMemory}) {
        const Memory& m = m_memories[name];
        parts << QStringLiteral("\"%1\",%2,%3").arg(name).arg(m.messages.size()).arg(m.capacity);
    }
    return info(QStringLiteral("+CPMS: ") + parts.join(u',')) + Ok;
}

// Takes the lowest free slot, so gaps left by deletions are filled first: with numbering from 1
// and slots 1 and 3 taken, the message goes to 2. A full memory gives -1 and sends no indication.
int SimModem::store(const QString& memoryName, const Message& message) {
    Memory& memory = m_memories[memoryName.toUpper()];
    for (int index = m_firstIndex; index < m_firstIndex + memory.capacity; ++index) {
        if (!memory.messages.contains(index)) {
            memory.messages.insert(index, message);
            // Comes after the insertion, so that a program which reads the slot as soon as +CMTI
            // arrives finds the message there.
            if (m_indicationMode != 0 && m_indicationMt == 1 && !m_silent && m_sink.unsolicited) {
                m_sink.unsolicited(
                    info(QStringLiteral("+CMTI: \"%1\",%2").arg(memoryName.toUpper()).arg(index)));
            }
            return index;
        }
    }
    return -1;
}

// One text waits for each key; a second call before it is used replaces the first, and respond
// removes it on use.
void SimModem::inject(const QString& target, const QByteArray& text) {
    m_injections.insert(target.toLower(), text);
}

QByteArray SimModem::indications(const QString& body) {
    if (!m_indicationsSupported) {
        return Error;
    }
    if (body == u"+CNMI=?") {
        return info(QStringLiteral("+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)")) + Ok;
    }
    if (body == u"+CNMI?") {
        return info(
                   QStringLiteral("+CNMI: %1,%2,0,0,0").arg(m_indicationMode).arg(m_indicationMt)) +
               Ok;
    }
    // All numbers are checked before any is stored, so a bad list leaves the settings as they
    // were. "AT+CNMI=2,1" sets mode 2 and mt 1. The third to fifth values are only checked for the
    // range 0 to 3 and read back as 0.
    const QStringList args = body.mid(6).split(u',');
    QList<int> values;
    for (const QString& arg : args) {
        bool ok = false;
        values.append(arg.trimmed().toInt(&ok));
        if (!ok || values.last() < 0 || values.last() > 3) {
            return "\r\n+CMS ERROR: 303\r\n";
        }
    }
    if (values.size() > 5) {
        return Error;
    }
    m_indicationMode = values.value(0);
    // A mode given alone keeps the earlier mt.
    if (values.size() > 1) {
        m_indicationMt = values[1];
    }
    return Ok;
}

void SimModem::clear(const QString& memory) {
    m_memories[memory.toUpper()].messages.clear();
}

void SimModem::setSilent(bool on) {
    m_silent = on;
}

// A rule with Failure::None removes the one for that command, and with the target all it removes
// every rule, those for single commands included.
void SimModem::setFailure(const QString& target, FailRule rule) {
    const QString key = target.toLower();
    if (rule.failure == Failure::None) {
        if (key == u"all") {
            m_failures.clear();
        } else {
            m_failures.remove(key);
        }
        return;
    }
    m_failures.insert(key, rule);
}

void SimModem::setReply(const QString& target, const QByteArray& reply) {
    m_replies.insert(target.toLower(), reply);
}

void SimModem::clearReply(const QString& target) {
    if (target.toLower() == u"all") {
        m_replies.clear();
    } else {
        m_replies.remove(target.toLower());
    }
}

// An unknown name is refused rather than added, so a misspelt one is noticed by the caller.
bool SimModem::setValue(const QString& name, const QString& value) {
    const QString key = name.toLower();
    if (!m_values.contains(key)) {
        return false;
    }
    m_values.insert(key, value);
    return true;
}

// A rule for the command itself wins over the one for all.
SimModem::FailRule SimModem::failureOf(const QString& key) const {
    if (m_failures.contains(key)) {
        return m_failures.value(key);
    }
    return m_failures.value(QStringLiteral("all"));
}

void SimModem::record(const QString& line) {
    m_commands.append(line);
    if (onCommand) {
        onCommand(line);
    }
}

// Works byte by byte and keeps its state in m_line and m_awaitingPdu, so a command may arrive in
// pieces of any size. The echo goes out before the byte is acted on: it precedes the answer, and
// the CR that ends ATE0 is still echoed.
void SimModem::feed(const QByteArray& bytes) {
    for (char c : bytes) {
        if (m_echo && !m_silent) {
            m_sink.echo(QByteArray(1, c));
        }
        if (m_awaitingPdu) {
            if (c == CtrlZ || c == Escape) {
                const QString hex = CodePage::fromAnsi(m_line);
                // Both are reset before message runs, so that the modem is in command mode again
                // by the time the answer goes out.
                m_line.clear();
                m_awaitingPdu = false;
                if (c == CtrlZ) {
                    message(hex);
                } else {
                    // The abandoned PDU is still recorded, with the Escape at its end to tell it
                    // from one that was sent. It does not reach message, so m_sent stays as it
                    // was.
                    record(hex + QChar(Escape));
                    if (!m_silent) {
                        m_sink.answer(Ok);
                    }
                }
            } else if (c != '\r' && c != '\n' && m_line.size() < MaxLine) {
                m_line.append(c);
            }
            continue;
        }
        if (c == '\r') {
            const QByteArray line = m_line;
            m_line.clear();
            // An empty line gets no answer, so a second CR or a CR LF pair does not bring an extra
            // ERROR.
            if (!line.trimmed().isEmpty()) {
                command(CodePage::fromAnsi(line));
            }
        } else if (c == '\b') {
            m_line.chop(1);
        } else if (c == Escape) {
            // Outside a prompt a modem drops it.
            continue;
        } else if (c != '\n' && m_line.size() < MaxLine) {
            m_line.append(c);
        }
    }
}

// The last step for an answer already worked out. A failure rule comes first; an injected text is
// used only when no rule applies and otherwise keeps waiting.
void SimModem::respond(const QString& key, const QByteArray& answer) {
    const FailRule rule = failureOf(key);
    switch (rule.failure) {
    case Failure::Error:
        m_sink.answer(Error);
        return;
    case Failure::Silent:
        return;
    case Failure::Garbage:
        m_sink.answer(garbage());
        return;
    case Failure::Drop:
        m_sink.dropLine();
        return;
    case Failure::Cut:
        m_sink.answer(answer.left(rule.cutAfter));
        return;
    // Here and in the next case cutAfter holds the error number to report; only for Cut is it a
    // count of bytes.
    case Failure::ServiceError:
        m_sink.answer(QStringLiteral("\r\n+CMS ERROR: %1\r\n").arg(rule.cutAfter).toLatin1());
        return;
    case Failure::EquipmentError:
        m_sink.answer(QStringLiteral("\r\n+CME ERROR: %1\r\n").arg(rule.cutAfter).toLatin1());
        return;
    case Failure::None:
        break;
    }
    if (!m_injections.contains(key)) {
        m_sink.answer(answer);
        return;
    }
    // Between two messages of a listing or before the final result: the start of a line that
    // is no PDU, nearest the middle.
    const QByteArray text = m_injections.take(key);
    // Looks at each line start but the first. In the 21 bytes of "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"
    // the middle is 10 and the candidates are 2, 15 and 17; 15 is nearest, so the text goes in
    // after the +CSQ line and before the CR LF that leads to OK.
    qsizetype at = -1;
    for (qsizetype start = 0; start < answer.size();) {
        const char c = answer[start];
        if ((c == '+' || c == '\r' || c == 'O' || c == 'E') && start > 0 &&
            (at < 0 || qAbs(start - answer.size() / 2) < qAbs(at - answer.size() / 2))) {
            at = start;
        }
        const qsizetype end = answer.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        start = end + 1;
    }
    // With no suitable line start, as in the "\r\n> " prompt, the text goes to the end.
    if (at < 0) {
        at = answer.size();
    }
    m_sink.answer(answer.left(at) + text + answer.mid(at));
}

// Asked before the command is carried out, so a command that fails by rule, or has a fixed reply,
// leaves memories and settings unchanged. True means that nothing more is to be done, even if
// nothing was sent.
bool SimModem::answeredByRule(const QString& key) {
    if (m_silent) {
        return true;
    }
    const FailRule rule = failureOf(key);
    // Cut is left out because it needs the real answer: the command is carried out and respond
    // shortens the result.
    if (rule.failure != Failure::None && rule.failure != Failure::Cut) {
        respond(key, {});
        return true;
    }
    if (m_replies.contains(key)) {
        respond(key, m_replies.value(key));
        return true;
    }
    return false;
}

// The line is recorded before any rule is looked at, so the record also holds commands that got no
// answer.
void SimModem::command(const QString& line) {
    record(line);
    const QString key = commandKey(line);
    if (!answeredByRule(key)) {
        respond(key, execute(line.trimmed()));
    }
}

void SimModem::message(const QString& hex) {
    record(hex + QChar(CtrlZ));
    // A key of its own, apart from cmgs, so that a rule can let the prompt through and fail only
    // the sending.
    const QString key = QStringLiteral("pdu");
    if (answeredByRule(key)) {
        return;
    }
    // The PDU must have the length announced with AT+CMGS. Bad hex gives -1, which never matches,
    // since only 1 to 255 is accepted there.
    if (tpduLength(hex) != m_promptLength) {
        respond(key, InvalidPdu);
        return;
    }
    m_sent.append(hex.toUpper());
    // The reference is a single octet, so 255 is followed by 0.
    m_messageReference = (m_messageReference + 1) % 256;
    respond(key, info(QStringLiteral("+CMGS: %1").arg(m_messageReference)) + Ok);
}

// Commands are compared in upper case, while arguments are cut from the line as typed, so that
// their letters keep their case. The order of the tests matters where one applies to several
// commands, as the SIM check does.
QByteArray SimModem::execute(const QString& line) {
    const QString upper = line.toUpper();
    if (!upper.startsWith(QStringLiteral("AT"))) {
        return Error;
    }
    const QString body = upper.mid(2);
    const QString original = line.mid(2);
    auto argsOf = [&](const char* prefix) { return original.mid(qstrlen(prefix)); };

    if (body.isEmpty() || body == u"H" || body == u"H0") {
        return Ok;
    }
    if (body == u"Z" || body == u"Z0") {
        m_echo = true;
        m_awaitingPdu = false;
        return Ok;
    }
    if (body == u"E0" || body == u"E" || body == u"E1") {
        m_echo = body == u"E1";
        return Ok;
    }
    if (body.startsWith(u'D')) {
        // A semicolon asks for a voice call, which is accepted when there is something to dial; a
        // call without it, or "ATD;" alone, ends in NO CARRIER.
        return body.endsWith(u';') && body.size() > 2 ? Ok : QByteArray("\r\nNO CARRIER\r\n");
    }
    if (body == u"+CMGF=0" || body == u"+CMGF=1") {
        m_pduMode = body == u"+CMGF=0";
        return Ok;
    }
    if (body == u"+CMGF?") {
        return info(QStringLiteral("+CMGF: %1").arg(m_pduMode ? 0 : 1)) + Ok;
    }
    if (body.startsWith(QStringLiteral("+CPIN"))) {
        return pin(body, original);
    }
    // The message service needs the SIM.
    for (const char* name : {"+CPMS", "+CMGL", "+CMGR", "+CMGD", "+CMGS", "+CNMI"}) {
        // Stands before the handlers of these commands, so that none of them can touch the
        // memories while a PIN or PUK is due.
        if (body.startsWith(QLatin1String(name)) && !simLocked().isEmpty()) {
            return simLocked();
        }
    }
    if (body == u"+CPMS=?") {
        const QString all = u'"' + memoryNames().join(QStringLiteral("\",\"")) + u'"';
        QStringList received;
        for (const QString& name : memoryNames()) {
            // SR is offered for reading only and left out of the lists for writing and receiving,
            // unless it is the only memory there is.
            if (name != u"SR") {
                received << u'"' + name + u'"';
            }
        }
        const QString others = received.isEmpty() ? all : received.join(u',');
        return info(QStringLiteral("+CPMS: (%1),(%2),(%2)").arg(all, others)) + Ok;
    }
    if (body.startsWith(QStringLiteral("+CPMS="))) {
        return selectMemory(argsOf("+CPMS="));
    }
    if (body == u"+CPMS?") {
        return memoryStatus();
    }
    if (body == u"+CMGL" || body.startsWith(QStringLiteral("+CMGL="))) {
        bool ok = true;
        const int stat = body == u"+CMGL" ? 0 : argsOf("+CMGL=").trimmed().toInt(&ok);
        // In text mode the status is a word ("ALL"): a number is refused.
        if (!m_pduMode) {
            return ok ? Error : listing(4);
        }
        // 0 to 3 list the messages of one status and 4 lists them all; a bare AT+CMGL counts as 0,
        // the unread ones.
        return ok && stat >= 0 && stat <= 4 ? listing(stat) : Error;
    }
    if (body.startsWith(QStringLiteral("+CMGR="))) {
        bool ok = false;
        const int index = argsOf("+CMGR=").trimmed().toInt(&ok);
        return ok ? readMessage(index) : Error;
    }
    if (body.startsWith(QStringLiteral("+CMGD="))) {
        return deleteMessage(argsOf("+CMGD="));
    }
    if (body.startsWith(QStringLiteral("+CMGS="))) {
        bool ok = false;
        const int length = argsOf("+CMGS=").trimmed().toInt(&ok);
        if (!ok || length < 1 || length > 255) {
            return Error;
        }
        // From now on feed gathers bytes for the PDU instead of a command, until Ctrl-Z or Escape.
        // The length is kept for the check in message.
        m_awaitingPdu = true;
        m_promptLength = length;
        m_line.clear();
        return "\r\n> ";
    }
    if (body == u"+CSQ") {
        return info(QStringLiteral("+CSQ: ") + m_values.value(QStringLiteral("csq"))) + Ok;
    }
    if (body == u"+CBC") {
        return info(QStringLiteral("+CBC: ") + m_values.value(QStringLiteral("cbc"))) + Ok;
    }
    for (const char* name : {"CGMI", "CGMM", "CGMR", "CGSN"}) {
        if (body == u'+' + QLatin1String(name)) {
            return info(m_values.value(QString::fromLatin1(name).toLower())) + Ok;
        }
    }
    if (body == u"+CSCA?") {
        return info(QStringLiteral("+CSCA: \"%1\",145")
                        .arg(m_values.value(QStringLiteral("csca")))) +
               Ok;
    }
    if (body.startsWith(QStringLiteral("+CSCA="))) {
        // Only the number is kept; a type after the comma is dropped, and AT+CSCA? reports 145
        // whatever was given.
        m_values.insert(QStringLiteral("csca"), unquoted(argsOf("+CSCA=").section(u',', 0, 0)));
        return Ok;
    }
    if (body.startsWith(QStringLiteral("+CNMI"))) {
        return indications(body);
    }
    if (body == u"+CPAS") {
        return info(QStringLiteral("+CPAS: ") + m_values.value(QStringLiteral("cpas"))) + Ok;
    }
    return Error;
}

QByteArray SimModem::selectMemory(const QString& args) {
    QStringList names;
    for (const QString& part : args.split(u',')) {
        names.append(unquoted(part).toUpper());
    }
    if (names.isEmpty() || names.size() > 3) {
        return Error;
    }
    // All names are checked before the first is put to use, so a list with one unknown memory
    // changes none of the three.
    for (const QString& name : names) {
        if (!m_memories.contains(name)) {
            return names.size() == 1 && name.isEmpty() ? Error
                                                       : QByteArray("\r\n+CMS ERROR: 302\r\n");
        }
    }
    m_selected = names.first();
    // A second and third name are optional; a memory that is not named stays as it was.
    if (names.size() > 1) {
        m_writeMemory = names[1];
    }
    if (names.size() > 2) {
        m_receiveMemory = names[2];
    }
    QStringList counts;
    for (int i = 0; i < 3; ++i) {
        const Memory& m = m_memories[names.value(i, names.first())];
        counts << QString::number(m.messages.size()) << QString::number(m.capacity);
    }
    return info(QStringLiteral("+CPMS: ") + counts.join(u',')) + Ok;
}

// Listing counts as reading: an unread message is written out with its old status and then marked
// read, so asking for the unread ones twice gives a bare OK the second time.
QByteArray SimModem::listing(int stat) {
    QByteArray lines;
    Memory& memory = m_memories[m_selected];
    for (auto it = memory.messages.begin(); it != memory.messages.end(); ++it) {
        Message& m = it.value();
        if (stat != 4 && m.stat != stat) {
            continue;
        }
        lines += CodePage::toAnsi(
            (m_pduMode ? QStringLiteral("+CMGL: %1,%2,,%3\r\n%4\r\n")
                       : QStringLiteral("+CMGL: %1,\"REC %2\",\"+70000000000\",,\"%3\"\r\n%4\r\n"))
                .arg(it.key())
                .arg(m_pduMode ? QString::number(m.stat)
                               : (m.stat == 0 ? QStringLiteral("UNREAD") : QStringLiteral("READ")))
                .arg(m.tpduLength)
                .arg(m.hex));
        if (m.stat == 0) {
            m.stat = 1;
        }
    }
    return lines.isEmpty() ? Ok : "\r\n" + lines + Ok;
}

QByteArray SimModem::readMessage(int index) {
    Memory& memory = m_memories[m_selected];
    if (!memory.messages.contains(index)) {
        return InvalidIndex;
    }
    Message& m = memory.messages[index];
    const QString header =
        m_pduMode ? QStringLiteral("+CMGR: %1,,%2").arg(m.stat).arg(m.tpduLength)
                  : QStringLiteral("+CMGR: \"REC %1\",\"+70000000000\",,\"\"")
                        .arg(m.stat == 0 ? QStringLiteral("UNREAD") : QStringLiteral("READ"));
    // Built before the status changes, so the first reading still reports the message as unread
    // and the next one as read.
    const QByteArray answer = info(header + QStringLiteral("\r\n") + m.hex) + Ok;
    if (m.stat == 0) {
        m.stat = 1;
    }
    return answer;
}

QByteArray SimModem::deleteMessage(const QString& args) {
    const QStringList parts = args.split(u',');
    bool ok = false;
    const int index = parts.value(0).trimmed().toInt(&ok);
    int flag = 0;
    // Without a second number the flag is 0. The index must be a number even with flags 1 to 4,
    // which do not use it.
    if (ok && parts.size() > 1) {
        flag = parts[1].trimmed().toInt(&ok);
    }
    if (!ok || parts.size() > 2 || flag < 0 || flag > 4) {
        return Error;
    }
    Memory& memory = m_memories[m_selected];
    if (flag == 0) {
        // Only the range matters: with numbering from 1 and a capacity of 50, 1 to 50 are valid.
        // Deleting an empty slot within it answers OK.
        if (index < m_firstIndex || index >= m_firstIndex + memory.capacity) {
            return InvalidIndex;
        }
        memory.messages.remove(index);
        return Ok;
    }
    // The delete flags: 1 read, 2 also sent, 3 also unsent, 4 all.
    for (auto it = memory.messages.begin(); it != memory.messages.end();) {
        const int s = it.value().stat;
        // The statuses are 0 unread, 1 read, 2 unsent and 3 sent. Flag 2 therefore drops 1 and 3
        // and keeps the others, and an unread message goes only with flag 4.
        const bool drop =
            flag == 4 || (flag >= 1 && s == 1) || (flag >= 2 && s == 3) || (flag >= 3 && s == 2);
        // erase returns the element after the erased one, which is why the loop has no step of its
        // own; stepping on from an erased iterator would be invalid.
        it = drop ? memory.messages.erase(it) : std::next(it);
    }
    return Ok;
}

QByteArray SimModem::garbage() {
    // Bytes of the upper half only, so that no awaited text can turn up by chance.
    std::uniform_int_distribution<int> length(8, 40);
    // Drawn as int because the standard does not allow a char type for this distribution; the cast
    // comes below.
    std::uniform_int_distribution<int> byte(0x80, 0xFF);
    QByteArray noise;
    const int n = length(m_random);
    for (int i = 0; i < n; ++i) {
        noise.append(static_cast<char>(byte(m_random)));
    }
    // The line end closes the noise, so that a reader who works by lines gets it as a line of its
    // own and not stuck to the next answer.
    return noise + "\r\n";
}
