/*
 * Runs one phone's connection, votings and closing on the worker's thread, paced by single-shot
 * timers that the event loop fires. Starting a voting arms the poll timer or, for a phone not
 * connected, the reconnect timer; ending it stops these and arms the closing timer, which shuts
 * the port. State, voting and interrupt flags are atomic because the pool's thread may read or set
 * them while this thread is blocked. interrupt() does no closing itself: closePhone() has to
 * follow on the worker's thread.
 */
#include "intake/PhoneWorker.h"

#include "files/ProgramFolder.h"
#include "intake/ExchangeLog.h"
#include "intake/MessageIntake.h"
#include "intake/MobileIntakePhone.h"
#include "intake/PhoneSender.h"
#include "journal/ReceivedJournal.h"
#include "phone/MobilePhone.h"
#include "sms/SMScoder.h"

#include <QSocketNotifier>
#include <QTimer>

// The intake holds references to the phone adapter, the coder, the journal and the ledger, so the
// header must keep declaring those members before m_intake: members are built in that order and
// destroyed in reverse.
PhoneWorker::PhoneWorker(QObject* parent)
    : QObject(parent), m_phone(new MobilePhone(this)), m_coder(std::make_unique<SMScoder>()),
      m_journal(std::make_unique<ReceivedJournal>()),
      m_intakePhone(std::make_unique<MobileIntakePhone>(*m_phone)),
      m_intake(std::make_unique<MessageIntake>(*m_intakePhone, MessageIntake::decoderFor(*m_coder),
                                               *m_journal, m_ledger)),
      m_pollTimer(new QTimer(this)), m_closingTimer(new QTimer(this)),
      m_reconnectTimer(new QTimer(this)), m_announceTimer(new QTimer(this)),
      m_sendTimer(new QTimer(this)) {
    m_intake->setStatusSink([this](const QString& text, int pauseMs) { status(text, pauseMs); });
    m_intake->setJournalledSink([this] { emit messageJournalled(); });
    m_phone->setLogSink([this](const QString& gathered) { writeLog(false, gathered); });
    m_phone->setSentLogSink([this](const QString& command) { writeLog(true, command); });

    // Single shots, started again when a poll ends: a poll that outlasts the interval never
    // leaves ticks queued up behind it.
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer->setSingleShot(true);
    m_pollTimer->setInterval(PollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &PhoneWorker::poll);
    m_closingTimer->setObjectName(QStringLiteral("closingTimer"));
    m_closingTimer->setSingleShot(true);
    m_closingTimer->setInterval(ClosingDelayMs);
    connect(m_closingTimer, &QTimer::timeout, this, &PhoneWorker::closeAfterVoting);
    m_reconnectTimer->setObjectName(QStringLiteral("reconnectTimer"));
    m_reconnectTimer->setSingleShot(true);
    // No interval is set here, as the wait differs from one attempt to the next; it is given when
    // the timer is started.
    connect(m_reconnectTimer, &QTimer::timeout, this, &PhoneWorker::reconnect);
    m_announceTimer->setObjectName(QStringLiteral("announceTimer"));
    m_announceTimer->setSingleShot(true);
    // A zero interval fires as soon as control is back in the event loop, so the work never runs
    // inside the code that asked for it.
    m_announceTimer->setInterval(0);
    connect(m_announceTimer, &QTimer::timeout, this, &PhoneWorker::readAnnounced);
    m_sendTimer->setObjectName(QStringLiteral("sendTimer"));
    m_sendTimer->setSingleShot(true);
    m_sendTimer->setInterval(0);
    connect(m_sendTimer, &QTimer::timeout, this, &PhoneWorker::sendBetweenPolls);
}

// Defined here because the unique_ptr members need the full types, which the header only
// forward-declares.
PhoneWorker::~PhoneWorker() = default;

void PhoneWorker::interrupt() {
    // The flag is set first, so code woken from a pause or a command already finds it set and
    // status() starts no further wait.
    m_interrupted = true;
    m_pause.raise();
    m_intake->abort();
    m_phone->Abort();
}

void PhoneWorker::setOrigin(const QString& origin) {
    m_intake->setOrigin(origin);
}

void PhoneWorker::setState(State state) {
    if (m_state == state) {
        return;
    }
    // Stored before the signal goes out, so a directly connected slot that asks state() gets the
    // new value.
    m_state = state;
    emit stateChanged(state);
}

void PhoneWorker::closePort() {
    // The notifier goes before the port does, since it must not watch a descriptor that is already
    // closed. Deleting null is harmless, so this also works when nothing is being watched.
    delete m_newMessages;
    m_newMessages = nullptr;
    m_phone->ClosePort();
}

void PhoneWorker::setFailure(const QString& failure) {
    if (m_failure != failure) {
        m_failure = failure;
        emit failureChanged(failure);
    }
}

void PhoneWorker::status(const QString& text, int pauseMs) {
    emit statusShown(text);
    // The pause blocks this thread. After an interrupt the text is still reported but not waited
    // on.
    if (pauseMs > 0 && !m_interrupted) {
        Pause::wait(pauseMs, m_pause);
    }
}

void PhoneWorker::writeLog(bool sent, const QString& text) {
    const auto direction = sent ? ExchangeLog::Direction::Sent : ExchangeLog::Direction::Received;
    if (const auto failure =
            ExchangeLog(ProgramFolder::file(ExchangeLog::fileName())).append(direction, text)) {
        emit logWriteFailed(*failure);
    }
}

void PhoneWorker::startVoting(const QString& votingName) {
    if (m_interrupted || m_state == State::Connecting || m_state == State::Polling) {
        return;
    }
    // A voting started within the 1000 ms after the last one ended, say at 600 ms, keeps the port
    // open.
    m_closingTimer->stop();
    m_votingName = votingName;
    m_votingRunning = true;
    m_silentPolls = 0;
    m_reconnectStep = 0;
    if (m_state == State::Connected) {
        // The first poll comes a full interval, 5000 ms, after the start.
        m_pollTimer->start(PollIntervalMs);
    } else if (!m_settings.deviceName().isEmpty()) {
        // A phone that was not there when the voting started is looked for by itself.
        m_reconnectTimer->start(0);
    }
}

void PhoneWorker::endVoting() {
    m_votingRunning = false;
    m_keepConnected = false;
    m_pollTimer->stop();
    m_reconnectTimer->stop();
    m_announceTimer->stop();
    m_announced.clear();
    // A running poll cannot be here (this thread is busy with it): it starts the closing timer
    // itself when it ends.
    if (m_state == State::Connected) {
        m_closingTimer->start();
    }
}

void PhoneWorker::closeAfterVoting() {
    // Checked again when the timer fires, as the connection may have changed or a voting begun
    // since it was armed.
    if (m_votingRunning || m_state != State::Connected) {
        return;
    }
    m_keepConnected = false;
    setState(State::Closing);
    closePort();
    setState(State::NotConnected);
}

// All five timers are stopped before the port closes, so none of them can start a poll, a send or
// a reconnection afterwards.
void PhoneWorker::closePhone() {
    m_sendTimer->stop();
    m_votingRunning = false;
    m_keepConnected = false;
    m_announceTimer->stop();
    m_pollTimer->stop();
    m_closingTimer->stop();
    m_reconnectTimer->stop();
    closePort();
    setState(State::NotConnected);
}
