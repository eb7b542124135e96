/*
 * Runs a modem model behind a pseudo-terminal from a single poll() loop in run(). Bytes from the
 * program go through readLine() into m_modem. Its answers land in m_out at once or wait in
 * m_scheduled until pump() finds them due, and writeLine() passes m_out on as the speed allows.
 * Lines on stdin go to control(), which changes the modem, the line or the options and answers on
 * stdout. openLine() and dropLine() set and clear m_master, and the rest of the code takes a
 * negative m_master to mean that the line is down.
 */
#include "tools/phone-sim/Simulator.h"

#include "files/CodePage.h"
#include "sms/DeliverBuilder.h"
#include "tools/phone-sim/SimEscape.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <QDateTime>
#include <QFile>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// Words of a control line, and the text that follows the first n of them as it was typed.
QStringList wordsOf(const QString& line) {
    return line.split(u' ', Qt::SkipEmptyParts);
}

// Skips n words with the blanks before them, then exactly one space, so further spaces belong to
// the text. For "add ME 123  hi" and n = 3 the result is " hi", with one space left. With n words
// or fewer in the line it is empty.
QString restAfter(const QString& line, int n) {
    qsizetype i = 0;
    for (int w = 0; w < n; ++w) {
        while (i < line.size() && line[i] == u' ') {
            ++i;
        }
        while (i < line.size() && line[i] != u' ') {
            ++i;
        }
    }
    if (i < line.size() && line[i] == u' ') {
        ++i;
    }
    return line.mid(i);
}

// Leaves value alone when the word is neither. Callers test it together with the verb, so "echo
// maybe" matches no branch of control() and ends as an unknown command.
bool onOff(const QString& word, bool& value) {
    if (word == u"on") {
        value = true;
        return true;
    }
    if (word == u"off") {
        value = false;
        return true;
    }
    return false;
}

// The memory word of a message the network delivers: it goes where AT+CPMS sends new ones.
const QString NetworkMemory = QStringLiteral("net");

QStringList error(const QString& reason) {
    return {QStringLiteral("error ") + reason};
}

QStringList ok(const QString& value = {}) {
    return {value.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + value};
}

// The count comes first so that the reader knows how many lines belong to this answer: two lines
// give "ok 2" and then the lines, an empty list gives "ok 0".
QStringList okList(const QStringList& lines) {
    return QStringList{QStringLiteral("ok %1").arg(lines.size())} + lines;
}

// The number sent ahead of these lines is taken from the list itself, so entries can be added
// freely, but each must stay a single line or the reader's count goes wrong.
const QStringList helpLines = {
    QStringLiteral("add MEM SENDER TEXT      a received message built from TEXT"),
    QStringLiteral("addpdu MEM HEX [STAT]    a message as a PDU with its service-centre block"),
    QStringLiteral("count MEM | list MEM | clear [MEM]"),
    QStringLiteral("echo on|off | pace MS | speed BAUD | silent on|off"),
    QStringLiteral("set cgmi|cgmm|cgmr|cgsn|csca|cpas|csq|cbc VALUE"),
    QStringLiteral("fail CMD|all error|silent|garbage|drop|off | fail CMD|all cut N"),
    QStringLiteral("reply CMD TEXT | reply CMD|all off"),
    QStringLiteral("inject CMD TEXT          TEXT in the middle of the next answer to CMD"),
    QStringLiteral("indications on|off       whether AT+CNMI is known (+CMTI once asked for)"),
    QStringLiteral("send TEXT | drop | plug [LINK] | link PATH | commands | forget | sent"),
    QStringLiteral("exclusive | release | reset [quiet] | pin CODE|off | queued"),
    QStringLiteral("memories ME,SM,MT,TL,SR | capacity MEM N | first-index 0|1"),
    QStringLiteral("receive PER_MINUTE MEM|both ANSWER,ANSWER,... | receive off"),
    QStringLiteral("sync | quit"),
};

} // namespace

// The modem reaches the line only through these four callbacks: bytes for the output at once,
// bytes that wait for the pace in schedule(), a request to drop the line, and bytes that count
// only while a line is up.
Simulator::Simulator(const Options& options)
    : m_options(options), m_modem(SimModem::Sink{
                              [this](const QByteArray& bytes) { m_out += bytes; },
                              [this](const QByteArray& bytes) { schedule(bytes); },
                              [this] { dropLine(); },
                              [this](const QByteArray& bytes) {
                                  // With no line nothing would drain m_out, so idle() would stay
                                  // false and a waiting sync would not be answered until the line
                                  // was dropped or plugged again.
                                  if (m_master >= 0) {
                                      m_out += bytes;
                                  }
                              },
                          }),
      m_random(options.seed) {
    m_modem.setEcho(options.echo);
    m_modem.seedNoise(options.seed);
    if (!options.recordFile.isEmpty()) {
        const QString path = options.recordFile;
        // The path is captured by value, and the file is opened and closed for each command, so
        // what has been recorded can be read while the simulator still runs.
        m_modem.onCommand = [path](const QString& line) {
            QFile file(path);
            if (file.open(QIODevice::Append)) {
                file.write((SimEscape::escaped(line) + u'\n').toUtf8());
            }
        };
    }
    if (options.receivePerMinute > 0 && !options.answers.isEmpty()) {
        m_receiving = true;
        m_nextReceive = Clock::now();
    }
    m_lastRefill = Clock::now();
}

Simulator::~Simulator() {
    dropLine();
}

// Expects the previous line to be closed, as plug does with dropLine() first, because both
// descriptors are simply overwritten here.
bool Simulator::openLine(QString& reason) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const char* name = ::ptsname(m_master);
    if (name == nullptr) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_devicePath = QString::fromLocal8Bit(name);
    // Raw from the start: no echo or line editing by the terminal itself before the program
    // sets its own line settings.
    termios tio{};
    if (::tcgetattr(m_master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_master, TCSANOW, &tio);
    }
    // An open slave end keeps the master from reporting a hang-up when the program closes the
    // device. O_NOCTTY keeps the terminal from becoming the simulator's controlling one. The
    // master is made non-blocking just below, and readLine() relies on that to end its loop.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    return makeLink(reason);
}

// Keeps m_scheduled in order of due time, which pump() needs because it looks only at the front.
// If an answer is due at 500 ms and the pace is then set to 0, an answer made at 100 ms is moved
// to 500 ms as well and cannot overtake the first.
void Simulator::schedule(const QByteArray& bytes) {
    auto due = Clock::now() + milliseconds(m_options.paceMs);
    if (!m_scheduled.empty()) {
        due = std::max(due, m_scheduled.back().due);
    }
    m_scheduled.push_back({due, bytes});
}

bool Simulator::makeLink(QString& reason) {
    if (m_options.link.isEmpty()) {
        return true;
    }
    // QFile::link() does not replace an existing name, so a link left from an earlier line has to
    // go first.
    QFile::remove(m_options.link);
    if (!QFile::link(m_devicePath, m_options.link)) {
        reason = QStringLiteral("cannot make the link ") + m_options.link;
        return false;
    }
    return true;
}

// May be called at any time, also from the modem while readLine() is feeding it, and a second call
// finds nothing left to close. Output not yet written is thrown away, so no answer meant for the
// old line turns up on the next one.
void Simulator::dropLine() {
    if (!m_options.link.isEmpty()) {
        QFile::remove(m_options.link);
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    m_out.clear();
    m_scheduled.clear();
}

bool Simulator::idle() const {
    return m_out.isEmpty() && m_scheduled.empty();
}

// Takes memory and sender from words, but the text from the line itself, so that its inner spaces
// survive. A long text may become several PDUs, and the answer then has one entry for each, such
// as "ok 3 4".
QStringList Simulator::add(const QStringList& words, const QString& line) {
    if (words.size() < 4) {
        return error(QStringLiteral("usage: add MEM SENDER TEXT"));
    }
    if (!m_modem.hasMemory(words[1]) && words[1].toLower() != NetworkMemory) {
        return error(QStringLiteral("no memory ") + words[1]);
    }
    const QString text = SimEscape::unescaped(restAfter(line, 3));
    const QList<DeliverBuilder::Pdu> pdus =
        DeliverBuilder::build(words[2], text, QDateTime::currentDateTime());
    if (pdus.isEmpty()) {
        return error(QStringLiteral("no PDU could be built for this text"));
    }
    const bool network = words[1].toLower() == NetworkMemory;
    QStringList indices;
    for (const DeliverBuilder::Pdu& pdu : pdus) {
        const SimModem::Message message{0, pdu.hex.toUpper(), pdu.tpduLength};
        const int index = network ? m_modem.deliver(message) : m_modem.store(words[1], message);
        // A named memory that is full ends the command with an error, and parts stored before that
        // stay. For the network a negative index is no error: the part is reported as "queued",
        // and pump() has the modem try again later.
        if (index < 0 && !network) {
            return error(QStringLiteral("memory full"));
        }
        indices << (index < 0 ? QStringLiteral("queued") : QString::number(index));
    }
    return ok(indices.join(u' '));
}

// Tries the verbs one after another and acts at once. The answer starts with "ok" or "error",
// except that an empty line and sync return an empty list. Verb and first argument are compared in
// lower case, while free text is taken from the line as typed.
QStringList Simulator::control(const QString& line) {
    const QStringList words = wordsOf(line);
    if (words.isEmpty()) {
        return {};
    }
    const QString verb = words[0].toLower();
    const QString arg = words.value(1).toLower();
    bool flag = false;
    bool number = false;

    if (verb == u"help") {
        return okList(helpLines);
    }
    if (verb == u"add") {
        return add(words, line);
    }
    if (verb == u"addpdu") {
        if (words.size() < 3 || !m_modem.hasMemory(words[1])) {
            return error(QStringLiteral("usage: addpdu ME|SM|MT|TL HEX [STAT]"));
        }
        const int length = SimModem::tpduLength(words[2]);
        const int stat = words.size() > 3 ? words[3].toInt(&number) : 0;
        // The number flag is looked at only when a STAT word is present. Without one stat is 0;
        // with one, only 0 to 3 pass, so "4" or "x" is refused.
        if (length < 0 || (words.size() > 3 && (!number || stat < 0 || stat > 3))) {
            return error(QStringLiteral("not a PDU with its service-centre block: ") + words[2]);
        }
        const int index = m_modem.store(words[1], {stat, words[2].toUpper(), length});
        return index < 0 ? error(QStringLiteral("memory full")) : ok(QString::number(index));
    }
    if (verb == u"count" || verb == u"list") {
        if (!m_modem.hasMemory(arg)) {
            return error(QStringLiteral("no memory ") + words.value(1));
        }
        const SimModem::Memory& memory = m_modem.memory(arg);
        if (verb == u"count") {
            return ok(QString::number(memory.messages.size()));
        }
        QStringList lines;
        for (auto it = memory.messages.begin(); it != memory.messages.end(); ++it) {
            lines << QStringLiteral("%1 %2 %3 %4")
                         .arg(it.key())
                         .arg(it.value().stat)
                         .arg(it.value().tpduLength)
                         .arg(it.value().hex);
        }
        return okList(lines);
    }
    if (verb == u"clear") {
        if (words.size() == 1 || arg == u"all") {
            for (const QString& name : m_modem.memoryNames()) {
                m_modem.clear(name);
            }
            return ok();
        }
        if (!m_modem.hasMemory(arg)) {
            return error(QStringLiteral("no memory ") + words[1]);
        }
        m_modem.clear(arg);
        return ok();
    }
    if (verb == u"echo" && onOff(arg, flag)) {
        m_modem.setEcho(flag);
        return ok();
    }
    if (verb == u"silent" && onOff(arg, flag)) {
        m_modem.setSilent(flag);
        // Answers already queued or waiting for their time are dropped too, otherwise they would
        // still go out after the modem was told to be silent.
        if (flag) {
            m_out.clear();
            m_scheduled.clear();
        }
        return ok();
    }
    if (verb == u"pace" || verb == u"speed") {
        const int value = arg.toInt(&number);
        // Zero is valid for both: no delay for answers, and no limit on the line. A new pace
        // applies to answers scheduled from now on; those already waiting keep their due time.
        if (!number || value < 0) {
            return error(verb + QStringLiteral(" needs a number"));
        }
        (verb == u"pace" ? m_options.paceMs : m_options.speed) = value;
        return ok();
    }
    if (verb == u"set") {
        if (words.size() < 3 || !m_modem.setValue(arg, restAfter(line, 2))) {
            return error(QStringLiteral("usage: set cgmi|cgmm|cgmr|cgsn|csca|cpas|csq|cbc VALUE"));
        }
        return ok();
    }
    if (verb == u"fail") {
        const QString mode = words.value(2).toLower();
        SimModem::FailRule rule;
        if (mode == u"error") {
            rule.failure = SimModem::Failure::Error;
        } else if (mode == u"silent") {
            rule.failure = SimModem::Failure::Silent;
        } else if (mode == u"garbage") {
            rule.failure = SimModem::Failure::Garbage;
        } else if (mode == u"drop") {
            rule.failure = SimModem::Failure::Drop;
        } else if (mode == u"cut") {
            rule.failure = SimModem::Failure::Cut;
            rule.cutAfter = words.value(3).toInt(&number);
            if (!number || rule.cutAfter < 0) {
                return error(QStringLiteral("usage: fail CMD cut N"));
            }
        } else if (mode == u"cms" || mode == u"cme") {
            rule.failure = mode == u"cms" ? SimModem::Failure::ServiceError
                                          : SimModem::Failure::EquipmentError;
            // For these two modes cutAfter carries the error code instead of a length: "fail cmgs
            // cms 500" stores 500 there.
            rule.cutAfter = words.value(3).toInt(&number);
            if (!number || rule.cutAfter < 0) {
                return error(QStringLiteral("usage: fail CMD cms|cme CODE"));
            }
        } else if (mode != u"off") {
            // The mode "off" sets nothing, so setFailure() below receives the rule just as it was
            // constructed.
            return error(QStringLiteral(
                "usage: fail CMD|all error|silent|garbage|drop|off|cut N|cms N|cme N"));
        }
        if (arg.isEmpty()) {
            return error(QStringLiteral("usage: fail CMD|all MODE"));
        }
        m_modem.setFailure(arg, rule);
        return ok();
    }
    if (verb == u"reply") {
        if (words.size() < 3) {
            return error(QStringLiteral("usage: reply CMD TEXT | reply CMD off"));
        }
        if (words.size() == 3 && words[2] == u"off") {
            m_modem.clearReply(arg);
        } else {
            // Escapes are resolved while the text is still characters; only then does it become
            // the single bytes that travel on the line. inject and send do the same.
            m_modem.setReply(arg, CodePage::toAnsi(SimEscape::unescaped(restAfter(line, 2))));
        }
        return ok();
    }
    if (verb == u"inject") {
        if (words.size() < 3) {
            return error(QStringLiteral("usage: inject CMD TEXT"));
        }
        m_modem.inject(arg, CodePage::toAnsi(SimEscape::unescaped(restAfter(line, 2))));
        return ok();
    }
    if (verb == u"indications" && onOff(arg, flag)) {
        m_modem.setIndications(flag);
        return ok();
    }
    if (verb == u"send") {
        if (m_master < 0) {
            return error(QStringLiteral("the line is down"));
        }
        // Goes straight into m_out, past m_scheduled, so the pace does not delay it and it can
        // come before answers that are not yet due. The speed limit still applies.
        m_out += CodePage::toAnsi(SimEscape::unescaped(restAfter(line, 1)));
        return ok();
    }
    if (verb == u"drop") {
        dropLine();
        return ok();
    }
    if (verb == u"plug") {
        // A modem plugged back in: a new line, with a new device name; what it stores stays.
        // A link comes back too, under the name given (another name: another by-id entry).
        dropLine();
        // The new name is set only after dropLine(), which needs the old one to remove the old
        // link. The rest of the line is the path, so it may contain spaces.
        if (words.size() > 1) {
            m_options.link = restAfter(line, 1);
        }
        QString reason;
        if (!openLine(reason)) {
            return error(reason);
        }
        return ok(m_devicePath);
    }
    if (verb == u"link") {
        if (words.size() < 2 || m_master < 0) {
            return error(QStringLiteral("usage: link PATH, with the line up"));
        }
        m_options.link = restAfter(line, 1);
        QString reason;
        return makeLink(reason) ? ok() : error(reason);
    }
    if (verb == u"reset") {
        m_modem.restart(arg != u"quiet");
        return ok();
    }
    if (verb == u"pin") {
        if (words.size() != 2) {
            return error(QStringLiteral("usage: pin CODE|off"));
        }
        m_modem.setPin(arg == u"off" ? QString() : words[1]);
        return ok();
    }
    if (verb == u"queued") {
        return ok(QString::number(m_modem.heldBack()));
    }
    if (verb == u"wrongpins") {
        return ok(QString::number(m_modem.wrongPins()));
    }
    if (verb == u"memories") {
        return m_modem.setMemories(words.value(1).split(u',', Qt::SkipEmptyParts))
                   ? ok()
                   : error(QStringLiteral("usage: memories ME,SM,MT,TL,SR"));
    }
    if (verb == u"capacity") {
        const int capacity = words.value(2).toInt(&number);
        // toInt() yields 0 for a word that is no number, so number is tested first and
        // setCapacity() is not called with that 0.
        return number && m_modem.setCapacity(arg, capacity)
                   ? ok()
                   : error(QStringLiteral("usage: capacity MEM N"));
    }
    if (verb == u"first-index") {
        const int first = arg.toInt(&number);
        if (!number || (first != 0 && first != 1)) {
            return error(QStringLiteral("usage: first-index 0|1"));
        }
        m_modem.setFirstIndex(first);
        return ok();
    }
    // Exclusive use is a state of the terminal, not of one descriptor, so the simulator's own
    // slave descriptor can read and clear what the program has set. It was opened earlier, and the
    // lock refuses only new opens.
    if (verb == u"exclusive" || verb == u"release") {
        if (m_slave < 0) {
            return error(QStringLiteral("the line is down"));
        }
        if (verb == u"release") {
            ::ioctl(m_slave, TIOCNXCL);
            return ok();
        }
        int exclusive = 0;
        if (::ioctl(m_slave, TIOCGEXCL, &exclusive) != 0) {
            return error(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return ok(exclusive != 0 ? QStringLiteral("on") : QStringLiteral("off"));
    }
    if (verb == u"commands") {
        QStringList lines;
        for (const QString& command : m_modem.commands()) {
            lines << SimEscape::escaped(command);
        }
        return okList(lines);
    }
    if (verb == u"forget") {
        m_modem.forgetCommands();
        return ok();
    }
    if (verb == u"sent") {
        return okList(m_modem.sent());
    }
    if (verb == u"receive") {
        if (arg == u"off") {
            m_receiving = false;
            return ok();
        }
        const double rate = arg.toDouble(&number);
        const QString memory = words.value(2);
        if (!number || rate <= 0 || words.size() < 4 ||
            (memory.toLower() != u"both" && memory.toLower() != NetworkMemory &&
             !m_modem.hasMemory(memory))) {
            return error(QStringLiteral("usage: receive PER_MINUTE ME|SM|MT|TL|both ANSWER,..."));
        }
        m_options.receivePerMinute = rate;
        m_options.receiveMemory = memory;
        // Answers are split at commas and may contain spaces: "receive 12 both Yes,No thanks"
        // gives "Yes" and "No thanks".
        m_options.answers = restAfter(line, 3).split(u',', Qt::SkipEmptyParts);
        // With nothing but commas the list is empty and receiving stays off, because receiveOne()
        // must have at least one answer to pick from.
        m_receiving = !m_options.answers.isEmpty();
        m_nextReceive = Clock::now();
        return ok();
    }
    // Returns no lines, so nothing is printed yet. run() sends the "ok" once m_out and m_scheduled
    // are both empty; messages the network still holds back do not delay it.
    if (verb == u"sync") {
        m_syncWaiting = true;
        return {};
    }
    if (verb == u"quit") {
        m_quit = true;
        return ok();
    }
    return error(QStringLiteral("unknown command: ") + line);
}

void Simulator::runMessagesFile() {
    if (m_options.messagesFile.isEmpty()) {
        return;
    }
    QFile file(m_options.messagesFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "quorvel-phone-sim: cannot read %s\n",
                     qUtf8Printable(m_options.messagesFile));
        return;
    }
    const QByteArray bytes = file.readAll();
    const QStringList lines = CodePage::decode(bytes, CodePage::detectEncoding(bytes)).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString(lines[i]).remove(u'\r').trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        // A failing line is reported with its number, counted from 1, and the next lines still
        // run. Successful answers are not printed, which keeps them out of the control channel.
        const QStringList answer = control(line);
        if (!answer.isEmpty() && answer.first().startsWith(QStringLiteral("error"))) {
            std::fprintf(stderr, "quorvel-phone-sim: %s:%lld: %s\n",
                         qUtf8Printable(m_options.messagesFile), static_cast<long long>(i + 1),
                         qUtf8Printable(answer.first()));
        }
    }
}

void Simulator::reply(const QStringList& lines) {
    for (const QString& line : lines) {
        std::fputs(qUtf8Printable(line + u'\n'), stdout);
    }
    // Output to a pipe is buffered in blocks, so without the flush a client waiting for its answer
    // could wait forever.
    std::fflush(stdout);
}

// Picks an answer and a sender of "+79" and nine digits from m_random, which is seeded from the
// options. With "both" the turns alternate, ME first and then SM.
void Simulator::receiveOne() {
    const QString text = m_options.answers[std::uniform_int_distribution<qsizetype>(
        0, m_options.answers.size() - 1)(m_random)];
    QString sender = QStringLiteral("+79");
    for (int i = 0; i < 9; ++i) {
        sender += QChar(u'0' + std::uniform_int_distribution<int>(0, 9)(m_random));
    }
    QString memory = m_options.receiveMemory;
    if (memory.toLower() == u"both") {
        memory = (m_receiveTurn++ % 2 == 0) ? QStringLiteral("ME") : QStringLiteral("SM");
    }
    // add() reads the text from the second argument, so the whole line is built as if typed. The
    // three values are filled in by one arg() call, so a "%1" inside the text is not replaced.
    const QStringList answer = add({QStringLiteral("add"), memory, sender, text},
                                   QStringLiteral("add %1 %2 %3").arg(memory, sender, text));
    if (answer.first().startsWith(QStringLiteral("error"))) {
        std::fprintf(stderr, "quorvel-phone-sim: a new message was lost: %s\n",
                     qUtf8Printable(answer.first()));
    }
}

// Does all the work that depends on time: answers due, network retries, new messages, then the
// byte allowance for writeLine(). run() calls it on each turn, and again just before writing.
void Simulator::pump(Clock::time_point now) {
    while (!m_scheduled.empty() && m_scheduled.front().due <= now) {
        // Answers that fall due while the line is down are discarded, so they cannot pile up in
        // m_out.
        if (m_master >= 0) {
            m_out += m_scheduled.front().bytes;
        }
        m_scheduled.pop_front();
    }
    if (m_modem.heldBack() > 0 && now >= m_nextNetworkRetry) {
        m_modem.retryNetwork();
        m_nextNetworkRetry = now + milliseconds(m_options.networkRetryMs);
    }
    if (m_receiving && now >= m_nextReceive) {
        // The next time is counted from now, not from the time that was due, so a late turn of the
        // loop causes no burst. At 12 messages a minute the gap is 60000 / 12 = 5000 ms.
        receiveOne();
        m_nextReceive =
            now + milliseconds(static_cast<long long>(60000.0 / m_options.receivePerMinute));
    }
    const double rate = m_options.speed / 10.0; // bytes per second: 8 data bits, start, stop
    if (rate > 0) {
        const double seconds = std::chrono::duration<double>(now - m_lastRefill).count();
        // Unused allowance is capped at a fiftieth of a second: at 115200 baud 11520 bytes a
        // second, so about 230 bytes at once. The floor of 1 matters on slow lines: at 300 baud
        // the cap would be 0.6, and no whole byte could ever be sent.
        m_tokens = std::min(m_tokens + seconds * rate, std::max(1.0, rate / 50));
    }
    m_lastRefill = now;
}

void Simulator::readLine() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            m_modem.feed(QByteArray(buffer, n));
            // Feeding the modem can make it drop the line, and then there is no descriptor left to
            // read from.
            if (m_master < 0) {
                return;
            }
            continue;
        }
        return;
    }
}

void Simulator::writeLine(Clock::time_point) {
    if (m_out.isEmpty() || m_master < 0) {
        return;
    }
    qsizetype allowed = m_out.size();
    if (m_options.speed > 0) {
        // Only whole bytes are sent: an allowance of 3.7 lets 3 go, and the remainder stays for
        // the next turn.
        allowed = std::min<qsizetype>(allowed, static_cast<qsizetype>(m_tokens));
    }
    if (allowed <= 0) {
        return;
    }
    const ssize_t n = ::write(m_master, m_out.constData(), static_cast<size_t>(allowed));
    // The terminal may take fewer bytes than offered, or none. Only what it took leaves m_out and
    // is charged to the allowance; the rest waits for the next POLLOUT.
    if (n > 0) {
        m_out.remove(0, n);
        if (m_options.speed > 0) {
            m_tokens -= static_cast<double>(n);
        }
    }
}

void Simulator::readControl() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // Zero bytes means the other end has closed stdin, while EAGAIN and EINTR only mean
        // nothing to read now. Once m_stdinOpen is false, run() stops polling stdin, which would
        // otherwise report the hang-up on every turn.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            m_stdinOpen = false;
            if (m_options.exitOnEof) {
                m_quit = true;
            }
        }
        return;
    }
    m_stdinBuffer.append(buffer, n);
}

// Returns 0 after quit, or after the end of stdin when exitOnEof is set, and 1 when poll() fails.
int Simulator::run() {
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    while (!m_quit) {
        auto now = Clock::now();
        pump(now);
        if (m_syncWaiting && idle()) {
            m_syncWaiting = false;
            reply(ok());
        }
        // Control lines are taken one by one; a sync holds the rest back until it is answered.
        while (!m_syncWaiting && !m_quit) {
            // A read can end in the middle of a line or of a UTF-8 character, so only complete
            // lines are taken out and decoded; the rest stays in the buffer.
            const qsizetype end = m_stdinBuffer.indexOf('\n');
            if (end < 0) {
                break;
            }
            const QString line = QString::fromUtf8(m_stdinBuffer.left(end)).remove(u'\r').trimmed();
            m_stdinBuffer.remove(0, end + 1);
            reply(control(line));
        }
        // The sync just read may already be satisfied. Going round again answers it at once
        // instead of after the poll timeout.
        if (m_syncWaiting && idle()) {
            continue;
        }
        if (m_quit) {
            break;
        }

        pollfd fds[2];
        int count = 0;
        int lineIndex = -1;
        int controlIndex = -1;
        // POLLOUT is requested only when a byte may really be sent. Otherwise a writable line
        // would wake poll() at once each time, and the loop would spin until the allowance had
        // grown.
        const bool wantWrite = !m_out.isEmpty() && (m_options.speed == 0 || m_tokens >= 1);
        if (m_master >= 0) {
            lineIndex = count;
            fds[count++] = {m_master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        }
        if (m_stdinOpen) {
            controlIndex = count;
            fds[count++] = {STDIN_FILENO, POLLIN, 0};
        }
        // Wake for the next answer due, the next token of the line, the next new message.
        int timeout = 1000;
        if (!m_scheduled.empty()) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(m_scheduled.front().due - now);
            // The cast to milliseconds cuts off the fraction, so one is added: with 4.7 ms left
            // the wait is 5, not 4, and the loop does not wake just before the answer is due.
            timeout = std::min<int>(timeout, std::max<int>(0, static_cast<int>(left.count()) + 1));
        }
        if (!m_out.isEmpty() && !wantWrite) {
            timeout = std::min(timeout, 2);
        }
        if (m_modem.heldBack() > 0) {
            const auto left = std::chrono::duration_cast<milliseconds>(m_nextNetworkRetry - now);
            timeout = std::min<int>(timeout, std::max<int>(0, static_cast<int>(left.count()) + 1));
        }
        if (m_receiving) {
            const auto left = std::chrono::duration_cast<milliseconds>(m_nextReceive - now);
            timeout = std::min<int>(timeout, std::max<int>(0, static_cast<int>(left.count()) + 1));
        }
        const int rc = ::poll(fds, count, timeout);
        if (rc < 0 && errno != EINTR) {
            std::perror("quorvel-phone-sim: poll");
            return 1;
        }
        // A timeout or a signal needs nothing here, as pump() at the top of the loop does whatever
        // has come due.
        if (rc <= 0) {
            continue;
        }
        now = Clock::now();
        if (lineIndex >= 0 && (fds[lineIndex].revents & POLLIN)) {
            readLine();
        }
        // m_master is checked again because readLine() may have dropped the line. The extra pump()
        // adds the time spent in poll() to the allowance before writing.
        if (lineIndex >= 0 && m_master >= 0 && (fds[lineIndex].revents & POLLOUT)) {
            pump(now);
            writeLine(now);
        }
        // A hang-up can arrive without POLLIN, and readControl() must still run then, since its
        // read is what notices the end of stdin.
        if (controlIndex >= 0 && (fds[controlIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            readControl();
        }
    }
    return 0;
}
