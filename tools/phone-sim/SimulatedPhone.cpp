/*
 * Starts the simulator program as a child process and drives it over standard input and output,
 * one command line out and one answer line back. The constructor takes the first line printed as
 * the device path, and control() then carries the commands whose answers are parsed here. All
 * answers share one stream, so each must be read to its end before the next command is written;
 * otherwise a later call takes the leftover lines for its own.
 */
#include "tools/phone-sim/SimulatedPhone.h"

#include "files/CodePage.h"
#include "tools/phone-sim/SimEscape.h"

#include <QDeadlineTimer>

#ifndef QUORVEL_PHONE_SIM_PATH
#error "QUORVEL_PHONE_SIM_PATH names the simulator program"
#endif

namespace {
// Generous: a sync may wait for a slow line and a long pace.
constexpr int AnswerTimeoutMs = 30000;
const QString Ok = QStringLiteral("ok");
} // namespace

SimulatedPhone::SimulatedPhone(const QStringList& arguments) {
    // Only standard output is read for answers; the child's error output goes straight to this
    // process's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QUORVEL_PHONE_SIM_PATH),
                    QStringList{QStringLiteral("--exit-on-eof"), QStringLiteral("--seed"),
                                QStringLiteral("1")} +
                        arguments);
    // When the start fails, m_device stays empty and isRunning() reports false.
    if (m_process.waitForStarted(AnswerTimeoutMs)) {
        m_device = readLine();
    }
}

// Asks first, then forces: "quit" and the end of input get 5 seconds, then the process is killed.
// The second wait lets the killed process be reaped before QProcess is destroyed.
SimulatedPhone::~SimulatedPhone() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SimulatedPhone::isRunning() const {
    // The first line must look like an absolute path; an empty read or some other message there
    // counts as not running.
    return m_process.state() == QProcess::Running && m_device.startsWith(u'/');
}

QString SimulatedPhone::readLine() {
    // One deadline covers the whole line, so output arriving in pieces does not restart the 30
    // seconds.
    QDeadlineTimer deadline(AnswerTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired() ||
            !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // The wait can fail because the process has just ended with its last line already
            // buffered, so look again before giving up. An empty result therefore means a timeout,
            // an ended process or a blank line.
            if (!m_process.canReadLine()) {
                return {};
            }
        }
    }
    return QString::fromUtf8(m_process.readLine()).remove(u'\n').remove(u'\r');
}

QString SimulatedPhone::control(const QString& line) {
    if (m_process.state() != QProcess::Running) {
        return {};
    }
    m_process.write((line + u'\n').toUtf8());
    return readLine();
}

// The head line gives the number of lines that follow: "ok 2" makes it read two more. A refused
// command and an empty list both return an empty list.
QStringList SimulatedPhone::controlList(const QString& line) {
    const QString head = control(line);
    if (!head.startsWith(Ok + u' ')) {
        return {};
    }
    QStringList lines;
    const int n = head.mid(3).toInt();
    for (int i = 0; i < n; ++i) {
        lines << readLine();
    }
    return lines;
}

// One text can yield several indices: "ok 4 5" returns 4 and 5, and any other kind of answer an
// empty list.
QList<int> SimulatedPhone::add(const QString& memory, const QString& sender, const QString& text) {
    const QString answer =
        control(QStringLiteral("add %1 %2 %3")
                    .arg(memory, sender, SimEscape::escaped(text, SimEscape::Spaces::Escape)));
    QList<int> indices;
    if (answer.startsWith(Ok + u' ')) {
        for (const QString& index : answer.mid(3).split(u' ', Qt::SkipEmptyParts)) {
            indices << index.toInt();
        }
    }
    return indices;
}

int SimulatedPhone::addPdu(const QString& memory, const QString& hex, int stat) {
    const QString answer = control(QStringLiteral("addpdu %1 %2 %3").arg(memory, hex).arg(stat));
    // Failure is -1 because 0 is a valid index when the modem numbers from 0.
    return answer.startsWith(Ok + u' ') ? answer.mid(3).toInt() : -1;
}

int SimulatedPhone::count(const QString& memory) {
    const QString answer = control(QStringLiteral("count ") + memory);
    return answer.startsWith(Ok + u' ') ? answer.mid(3).toInt() : -1;
}

QStringList SimulatedPhone::list(const QString& memory) {
    return controlList(QStringLiteral("list ") + memory);
}

bool SimulatedPhone::clear(const QString& memory) {
    return isOk(QStringLiteral("clear ") + memory);
}

bool SimulatedPhone::setEcho(bool on) {
    return isOk(on ? QStringLiteral("echo on") : QStringLiteral("echo off"));
}

bool SimulatedPhone::setPace(int ms) {
    return isOk(QStringLiteral("pace %1").arg(ms));
}

bool SimulatedPhone::setSpeed(int baud) {
    return isOk(QStringLiteral("speed %1").arg(baud));
}

bool SimulatedPhone::set(const QString& name, const QString& value) {
    return isOk(QStringLiteral("set %1 %2").arg(name, value));
}

bool SimulatedPhone::fail(const QString& command, const QString& mode) {
    return isOk(QStringLiteral("fail %1 %2").arg(command, mode));
}

bool SimulatedPhone::setSilent(bool on) {
    return isOk(on ? QStringLiteral("silent on") : QStringLiteral("silent off"));
}

bool SimulatedPhone::reply(const QString& command, const QString& text) {
    return isOk(QStringLiteral("reply %1 %2")
                    .arg(command, SimEscape::escaped(text, SimEscape::Spaces::Escape)));
}

bool SimulatedPhone::clearReply(const QString& command) {
    return isOk(QStringLiteral("reply %1 off").arg(command));
}

bool SimulatedPhone::inject(const QString& command, const QString& text) {
    return isOk(QStringLiteral("inject %1 %2")
                    .arg(command, SimEscape::escaped(text, SimEscape::Spaces::Escape)));
}

bool SimulatedPhone::setIndications(bool on) {
    return isOk(on ? QStringLiteral("indications on") : QStringLiteral("indications off"));
}

bool SimulatedPhone::send(const QString& text) {
    return isOk(QStringLiteral("send ") + SimEscape::escaped(text, SimEscape::Spaces::Escape));
}

bool SimulatedPhone::drop() {
    return isOk(QStringLiteral("drop"));
}

QString SimulatedPhone::plug() {
    const QString answer = control(QStringLiteral("plug"));
    if (!answer.startsWith(QStringLiteral("ok "))) {
        return {};
    }
    // Replaced only on success; after a failed plug the old path stays in m_device although the
    // result is empty.
    m_device = answer.mid(3);
    return m_device;
}

bool SimulatedPhone::isHeldExclusively() {
    // A failed or timed-out command also gives false, not just a line that is not held.
    return control(QStringLiteral("exclusive")) == QStringLiteral("ok on");
}

bool SimulatedPhone::release() {
    return isOk(QStringLiteral("release"));
}

QStringList SimulatedPhone::commands() {
    QStringList lines = controlList(QStringLiteral("commands"));
    for (QString& line : lines) {
        line = SimEscape::unescaped(line);
    }
    return lines;
}

bool SimulatedPhone::forget() {
    return isOk(QStringLiteral("forget"));
}

QStringList SimulatedPhone::sent() {
    return controlList(QStringLiteral("sent"));
}

bool SimulatedPhone::receive(double perMinute, const QString& memory, const QStringList& answers) {
    // The answers travel as one comma-joined field, so none may contain a comma.
    return isOk(QStringLiteral("receive %1 %2 %3").arg(perMinute).arg(memory, answers.join(u',')));
}

bool SimulatedPhone::stopReceiving() {
    return isOk(QStringLiteral("receive off"));
}

bool SimulatedPhone::sync() {
    // Compares the whole answer, since an "ok" followed by a value would not match.
    return control(QStringLiteral("sync")) == Ok;
}
