#include "intake/PhoneWorker.h"

#include "files/ProgramFolder.h"
#include "intake/ExchangeLog.h"
#include "intake/MessageIntake.h"
#include "intake/MobileIntakePhone.h"
#include "journal/ReceivedJournal.h"
#include "phone/AtReadings.h"
#include "phone/ConnectFailure.h"
#include "phone/MobilePhone.h"
#include "sms/SMScoder.h"

#include <QSocketNotifier>
#include <QTimer>

PhoneWorker::PhoneWorker(QObject* parent)
    : QObject(parent), m_phone(new MobilePhone(this)), m_coder(std::make_unique<SMScoder>()),
      m_journal(std::make_unique<ReceivedJournal>()),
      m_intakePhone(std::make_unique<MobileIntakePhone>(*m_phone)),
      m_intake(std::make_unique<MessageIntake>(*m_intakePhone, MessageIntake::decoderFor(*m_coder),
                                               *m_journal, m_ledger)),
      m_pollTimer(new QTimer(this)), m_closingTimer(new QTimer(this)),
      m_reconnectTimer(new QTimer(this)) {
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
    connect(m_reconnectTimer, &QTimer::timeout, this, &PhoneWorker::reconnect);
}

PhoneWorker::~PhoneWorker() = default;

void PhoneWorker::interrupt() {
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
    m_state = state;
    emit stateChanged(state);
}

void PhoneWorker::closePort() {
    delete m_newMessages;
    m_newMessages = nullptr;
    m_phone->ClosePort();
}

void PhoneWorker::watchForNewMessages() {
    delete m_newMessages;
    m_newMessages = nullptr;
    // The classic exchange keeps its command sequence as it always was: it polls only.
    if (m_settings.exchange != ExchangeMode::Fast || !m_phone->EnableNewMessageIndications() ||
        m_interrupted) {
        return;
    }
    m_newMessages = new QSocketNotifier(m_phone->PortHandle(), QSocketNotifier::Read, this);
    connect(m_newMessages, &QSocketNotifier::activated, this, &PhoneWorker::readBetweenCommands);
}

void PhoneWorker::readBetweenCommands() {
    if (m_newMessages == nullptr) {
        return;
    }
    if (m_phone->ReadUnsolicited() <= 0) {
        // Half a line so far, or a line that hung up and reads as ever readable: a short rest
        // rather than a spin, and the polls find out about a line that is gone.
        m_newMessages->setEnabled(false);
        QTimer::singleShot(UnsolicitedRestMs, m_newMessages,
                           [notifier = m_newMessages] { notifier->setEnabled(true); });
        return;
    }
    pollOnNewMessage();
}

void PhoneWorker::pollOnNewMessage() {
    bool announced = false;
    for (const QString& line : m_phone->TakeUnsolicited()) {
        announced = announced || AtReadings::newMessageIndication(line).has_value();
    }
    if (announced && m_votingRunning && m_state == State::Connected) {
        // At once, from the worker's own loop; the five-second poll stays as the fallback.
        m_nextPollCause = PollCause::Announcement;
        m_pollTimer->start(0);
    }
}

void PhoneWorker::setFailure(const QString& failure) {
    if (m_failure != failure) {
        m_failure = failure;
        emit failureChanged(failure);
    }
}

void PhoneWorker::status(const QString& text, int pauseMs) {
    emit statusShown(text);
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

void PhoneWorker::connectPhone(const PhoneSettings& phone, const CoderSettings& coder) {
    // Reopening the port under a running voting is not started.
    if (m_interrupted || m_votingRunning || m_state == State::Polling) {
        return;
    }
    m_closingTimer->stop();
    m_reconnectTimer->stop();
    setState(State::Connecting);
    m_settings = phone;
    m_phone->setSettings(phone);
    m_coder->setSettings(coder);
    status(QStringLiteral("Проверка подключения к телефону."));

    bool opened = false;
    const bool answered = openAndCheck(opened);
    if (m_interrupted) {
        return;
    }
    if (answered) {
        status(QStringLiteral("Проверка подключения к телефону. ОК"), CheckShownMs);
        if (m_interrupted || !refreshIndicators() || !finishConnecting()) {
            return;
        }
        emit connectionChecked(true);
        return;
    }
    const QString reason = (opened ? ConnectFailure::noAnswer(ConnectFailure::deviceFor(phone))
                                   : ConnectFailure::afterPortOpen(phone, m_phone->portFailure(),
                                                                   m_phone->lastPortError()))
                               .text();
    status(QStringLiteral("Проверка подключения к телефону. Ошибка."), CheckShownMs);
    if (m_interrupted) {
        return;
    }
    status(reason);
    setFailure(reason);
    closePort();
    setState(State::NotConnected);
    emit connectionFailed(reason);
    emit connectionChecked(false);
}

bool PhoneWorker::finishConnecting() {
    const QString model = m_phone->Model();
    if (m_interrupted) {
        return false;
    }
    emit modelShown(model);
    watchForNewMessages();
    status(QStringLiteral("Порт открыт, соединение с телефоном установлено."));
    setFailure(QString());
    setState(State::Connected);
    return true;
}

bool PhoneWorker::openAndCheck(bool& opened) {
    opened = m_phone->PortOpen();
    if (m_phone->portFailure()) {
        emit portSetupFailed(m_phone->portFailure()->message());
    }
    return opened && !m_interrupted && m_phone->Init();
}

void PhoneWorker::scheduleReconnect() {
    closePort();
    m_pollTimer->stop();
    setState(State::NotConnected);
    constexpr int steps = int(std::size(ReconnectDelaysS));
    const int delayS = ReconnectDelaysS[std::min(m_reconnectStep, steps - 1)];
    m_reconnectStep = std::min(m_reconnectStep + 1, steps - 1);
    const QString text =
        QStringLiteral("Нет связи с телефоном %1, повторное подключение через %2 с")
            .arg(m_settings.deviceName())
            .arg(delayS);
    setFailure(text);
    status(text);
    m_reconnectTimer->start(delayS * 1000);
}

void PhoneWorker::reconnect() {
    if (m_interrupted || !m_votingRunning || m_state != State::NotConnected) {
        return;
    }
    setState(State::Connecting);
    bool opened = false;
    if (!openAndCheck(opened) || m_interrupted || !refreshIndicators()) {
        if (!m_interrupted) {
            scheduleReconnect();
        }
        return;
    }
    m_silentPolls = 0;
    m_reconnectStep = 0;
    if (!finishConnecting()) {
        return;
    }
    // What arrived while the phone was away is taken in at once.
    pollFor(PollCause::Reconnection);
}

bool PhoneWorker::refreshIndicators() {
    const qint16 battery = m_phone->BatteryLevel();
    if (m_interrupted) {
        return false;
    }
    emit batteryShown(battery);
    const qint16 signal = m_phone->AntennaLevel();
    if (m_interrupted) {
        return false;
    }
    emit signalShown(signal);
    return true;
}

void PhoneWorker::startVoting(const QString& votingName) {
    if (m_interrupted || m_state == State::Connecting || m_state == State::Polling) {
        return;
    }
    m_closingTimer->stop();
    m_votingName = votingName;
    m_votingRunning = true;
    m_silentPolls = 0;
    m_reconnectStep = 0;
    if (m_state == State::Connected) {
        m_pollTimer->start(PollIntervalMs);
    } else if (!m_settings.deviceName().isEmpty()) {
        // A phone that was not there when the voting started is looked for by itself.
        m_reconnectTimer->start(0);
    }
}

void PhoneWorker::endVoting() {
    m_votingRunning = false;
    m_pollTimer->stop();
    m_reconnectTimer->stop();
    // A running poll cannot be here (this thread is busy with it): it starts the closing timer
    // itself when it ends.
    if (m_state == State::Connected) {
        m_closingTimer->start();
    }
}

void PhoneWorker::poll() {
    const PollCause cause = m_nextPollCause;
    m_nextPollCause = PollCause::Pace;
    pollFor(cause);
}

void PhoneWorker::pollFor(PollCause cause) {
    if (m_interrupted || !m_votingRunning || m_state != State::Connected) {
        return;
    }
    setState(State::Polling);
    emit pollStarted(cause);
    if (!refreshIndicators()) {
        return;
    }
    // A phone that did not answer the signal query is not listed this time; after a second
    // such poll it is taken for gone.
    if (m_phone->Error() == QStringLiteral("No answer")) {
        ++m_silentPolls;
        if (m_silentPolls >= SilentPollsBeforeReconnect) {
            scheduleReconnect();
            return;
        }
    } else {
        m_silentPolls = 0;
    }
    const PollResult result = m_intake->ReadPhoneMessages(m_votingName);
    if (m_interrupted) {
        // What was taken is in the journal.
        return;
    }
    if (!result.journalError.isEmpty()) {
        const auto left = std::count_if(
            result.outcomes.begin(), result.outcomes.end(), [](const IntakeOutcome& outcome) {
                return outcome.fate == IntakeOutcome::Fate::NotJournalled;
            });
        QString why = result.journalError;
        const QString prefix = m_journal->path() + QStringLiteral(": ");
        if (why.startsWith(prefix)) {
            why.remove(0, prefix.size());
        }
        const QString text =
            QStringLiteral("Журнал %1 не записан: %2. ").arg(ReceivedJournal::fileName(), why) +
            (left == 1 ? QStringLiteral("Сообщение оставлено в телефоне.")
                       : QStringLiteral("Сообщения оставлены в телефоне: %1.").arg(left));
        setFailure(text);
        status(text);
    }
    QStringList texts;
    for (const ReceivedMsg& msg : result.messages) {
        texts << msg.MsgText();
    }
    const auto journalled = std::count_if(
        result.outcomes.begin(), result.outcomes.end(), [](const IntakeOutcome& outcome) {
            return outcome.fate != IntakeOutcome::Fate::NotJournalled &&
                   outcome.fate != IntakeOutcome::Fate::Repeated &&
                   outcome.fate != IntakeOutcome::Fate::AlreadyCounted;
        });
    // Counted before the window sees the poll end, so that no voting command comes between.
    emit pollDone(texts, int(journalled));
    setState(State::Connected);
    if (m_votingRunning) {
        m_pollTimer->start(PollIntervalMs);
        // A message announced during the poll may have come after its memory was listed; its
        // notice may also have come with the poll's last answer, read but not yet looked at.
        m_phone->ReadUnsolicited();
        pollOnNewMessage();
    } else {
        m_closingTimer->start();
    }
}

void PhoneWorker::closeAfterVoting() {
    if (m_votingRunning || m_state != State::Connected) {
        return;
    }
    setState(State::Closing);
    closePort();
    setState(State::NotConnected);
}

void PhoneWorker::closePhone() {
    m_votingRunning = false;
    m_pollTimer->stop();
    m_closingTimer->stop();
    m_reconnectTimer->stop();
    closePort();
    setState(State::NotConnected);
}
