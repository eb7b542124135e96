#include "intake/PhoneWorker.h"

#include "files/ProgramFolder.h"
#include "intake/DeviceWatch.h"
#include "intake/ExchangeLog.h"
#include "intake/MessageIntake.h"
#include "intake/MobileIntakePhone.h"
#include "intake/PhoneSender.h"
#include "intake/StorageNotice.h"
#include "journal/ReceivedJournal.h"
#include "phone/AtReadings.h"
#include "phone/ConnectFailure.h"
#include "phone/MobilePhone.h"
#include "sms/SMScoder.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

namespace {

const QString NoAnswer = QStringLiteral("No answer");
// Where new messages should go, best first: the phone's own memory is the largest.
const QStringList LandingPreference = {QStringLiteral("ME"), QStringLiteral("MT"),
                                       QStringLiteral("SM")};
const QString ByIdFolder = QStringLiteral("/dev/serial/by-id");
// +CMS ERROR codes of a listing the phone takes for a command of another mode: operation not
// allowed, not supported, invalid PDU mode parameter.
const QList<int> ModeRefusals = {302, 303, 304};

bool deviceExists(const QString& device) {
    return !device.isEmpty() && QFileInfo::exists(device);
}

// The /dev/serial/by-id name of a device, "" when it has none.
QString byIdNameOf(const QString& device) {
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty() || device.startsWith(ByIdFolder + u'/')) {
        return device.startsWith(ByIdFolder + u'/') ? device : QString();
    }
    const QDir folder(ByIdFolder);
    for (const QString& name : folder.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(folder.filePath(name)).canonicalFilePath() == target) {
            return folder.filePath(name);
        }
    }
    return {};
}

} // namespace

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
    connect(m_reconnectTimer, &QTimer::timeout, this, &PhoneWorker::reconnect);
    m_announceTimer->setObjectName(QStringLiteral("announceTimer"));
    m_announceTimer->setSingleShot(true);
    m_announceTimer->setInterval(0);
    connect(m_announceTimer, &QTimer::timeout, this, &PhoneWorker::readAnnounced);
    m_sendTimer->setObjectName(QStringLiteral("sendTimer"));
    m_sendTimer->setSingleShot(true);
    m_sendTimer->setInterval(0);
    connect(m_sendTimer, &QTimer::timeout, this, &PhoneWorker::sendBetweenPolls);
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
    if (m_interrupted) {
        return;
    }
    // Both exchanges watch the port between commands, so that a line that hangs up is noticed
    // at once; only the fast one asks for announcements (in setUp).
    m_newMessages = new QSocketNotifier(m_phone->PortHandle(), QSocketNotifier::Read, this);
    connect(m_newMessages, &QSocketNotifier::activated, this, &PhoneWorker::readBetweenCommands);
}

void PhoneWorker::readBetweenCommands() {
    if (m_newMessages == nullptr) {
        return;
    }
    const int kept = m_phone->ReadUnsolicited();
    if (m_phone->LineLost()) {
        scheduleReconnect(QStringLiteral("порт закрылся"));
        return;
    }
    if (kept <= 0) {
        // Half a line so far: a short rest rather than a spin.
        m_newMessages->setEnabled(false);
        QTimer::singleShot(UnsolicitedRestMs, m_newMessages,
                           [notifier = m_newMessages] { notifier->setEnabled(true); });
        return;
    }
    handleUnsolicited();
}

void PhoneWorker::handleUnsolicited() {
    bool pollAll = false;
    for (const QString& line : m_phone->TakeUnsolicited()) {
        if (AtReadings::isRestartNotice(line)) {
            m_setupNeeded = true;
        }
        if (const auto announced = AtReadings::newMessageIndication(line)) {
            if (m_settings.exchange == ExchangeMode::Fast &&
                m_readStorages.contains(announced->storage)) {
                m_announced.append({announced->storage, announced->index});
            } else {
                pollAll = true;
            }
        }
    }
    if (m_state != State::Connected) {
        return;
    }
    if (m_setupNeeded && !m_votingRunning) {
        // Nothing polls now: the set-up goes out at once.
        setUp();
        status(restartedText());
    }
    if (!m_votingRunning) {
        m_announced.clear();
        return;
    }
    if (pollAll) {
        // A memory the poll does not read alone, or the classic exchange: a whole poll, at
        // once, from the worker's own loop; the five-second poll stays as the fallback.
        m_announced.clear();
        m_nextPollCause = PollCause::Announcement;
        m_pollTimer->start(0);
    } else if (!m_announced.isEmpty() || m_setupNeeded) {
        m_announceTimer->start();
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
    if (m_settings.deviceName() != phone.deviceName()) {
        m_imei.clear();
        m_byId.clear();
    }
    if (m_settings.pin != phone.pin) {
        m_refusedPin.clear();
    }
    m_settings = phone;
    m_device = phone.deviceName();
    m_phone->setSettings(phone);
    m_phone->setDevice(m_device);
    m_coder->setSettings(coder);
    if (m_watch == nullptr) {
        // Made here, on the worker's own thread, where its notifiers run.
        m_watch = new DeviceWatch(this);
        connect(m_watch, &DeviceWatch::appeared, this, &PhoneWorker::deviceAppeared);
        connect(m_watch, &DeviceWatch::vanished, this, &PhoneWorker::deviceVanished);
    }
    m_watch->watch(m_device);
    status(QStringLiteral("Проверка подключения к телефону."));

    bool opened = false;
    const bool answered = openAndCheck(opened);
    if (m_interrupted) {
        return;
    }
    if (answered) {
        status(QStringLiteral("Проверка подключения к телефону. ОК"), CheckShownMs);
        if (m_interrupted || !refreshIndicators()) {
            return;
        }
        const QString refused = prepare();
        if (m_interrupted) {
            return;
        }
        if (!refused.isEmpty()) {
            failConnection(refused);
            return;
        }
        if (!finishConnecting()) {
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
    failConnection(reason);
}

QString PhoneWorker::restartedText() const {
    return QStringLiteral("Телефон %1 начал работу заново (или забыл настройки): они отправлены "
                          "снова.")
        .arg(m_device);
}

void PhoneWorker::failConnection(const QString& reason) {
    status(reason);
    setFailure(reason);
    closePort();
    setState(State::NotConnected);
    emit connectionFailed(reason);
    emit connectionChecked(false);
}

QString PhoneWorker::enterPin() {
    const AtReadings::PinState state = m_phone->PinState();
    if (m_interrupted || state == AtReadings::PinState::Ready ||
        state == AtReadings::PinState::Unknown || state == AtReadings::PinState::Other) {
        return {};
    }
    if (state == AtReadings::PinState::SimPuk) {
        return QStringLiteral("SIM-карта телефона %1 заблокирована и ждёт PUK: введите его в "
                              "самом телефоне.")
            .arg(m_device);
    }
    if (m_settings.pin.isEmpty()) {
        return QStringLiteral("SIM-карта телефона %1 просит PIN, а он не задан: ключ Pin в "
                              "разделе [Phone] файла Quorvel.ini.")
            .arg(m_device);
    }
    // A PIN the SIM refused is not tried again: a few wrong ones lock the SIM.
    if (m_settings.pin == m_refusedPin) {
        return QStringLiteral("SIM-карта телефона %1 отклонила PIN; он больше не вводится, чтобы "
                              "не заблокировать её. Исправьте ключ Pin и подключитесь снова.")
            .arg(m_device);
    }
    if (m_phone->EnterPin(m_settings.pin)) {
        status(QStringLiteral("PIN SIM-карты телефона %1 принят.").arg(m_device));
        return {};
    }
    if (m_interrupted || m_phone->Error() == NoAnswer) {
        return QStringLiteral("Телефон %1 не ответил на ввод PIN.").arg(m_device);
    }
    m_refusedPin = m_settings.pin;
    return QStringLiteral("SIM-карта телефона %1 отклонила PIN (%2); он больше не вводится, "
                          "чтобы не заблокировать её. Исправьте ключ Pin и подключитесь снова.")
        .arg(m_device, m_phone->LastFinal());
}

QString PhoneWorker::prepare() {
    const QString refused = enterPin();
    if (!refused.isEmpty() || m_interrupted) {
        return refused;
    }
    // The classic exchange keeps its command sequence as it always was.
    if (m_settings.exchange != ExchangeMode::Fast) {
        return {};
    }
    const QString imei = m_phone->Imei();
    if (!imei.isEmpty()) {
        m_imei = imei;
    }
    const QString byId = byIdNameOf(m_device);
    if (!byId.isEmpty()) {
        m_byId = byId;
    }
    setUp();
    return {};
}

void PhoneWorker::setUp() {
    m_setupNeeded = false;
    if (m_settings.exchange != ExchangeMode::Fast || m_interrupted) {
        return;
    }
    m_phone->SetPduMode();
    const QList<QStringList> options = m_phone->StorageOptions();
    m_readStorages = {1, 2};
    m_landing = 0;
    if (!options.isEmpty()) {
        QList<int> storages;
        for (const QString& memory : AtReadings::memoriesToRead(options[0])) {
            storages << AtReadings::storageOf(memory);
        }
        if (!storages.isEmpty()) {
            m_readStorages = storages;
        }
        // New messages go where the poll reads: the largest such memory the phone offers.
        const QStringList receiving = options.value(2, options[0]);
        for (const QString& memory : LandingPreference) {
            if (receiving.contains(memory) &&
                m_readStorages.contains(AtReadings::storageOf(memory))) {
                m_landing = AtReadings::storageOf(memory);
                break;
            }
        }
        // Each memory's fill, so that a nearly full one is read first from the first poll on;
        // the one new messages go to last, so that it stays selected.
        for (const int storage : std::as_const(m_readStorages)) {
            if (storage == m_landing || m_interrupted) {
                continue;
            }
            if (const auto fill = m_phone->SelectMemories({AtReadings::memoryName(storage)})) {
                noteFill(storage, fill->used, fill->total);
            }
        }
        if (m_landing > 0 && !m_interrupted) {
            const QString landing = AtReadings::memoryName(m_landing);
            if (const auto fill = m_phone->SelectMemories({landing, landing, landing})) {
                noteFill(m_landing, fill->used, fill->total);
            }
        }
    }
    m_intake->setMemories(memoryOrder());
    if (!m_phone->EnableNewMessageIndications()) {
        return;
    }
}

void PhoneWorker::noteFill(int storage, int used, int total) {
    if (total <= 0) {
        return;
    }
    Fill& fill = m_fills[storage];
    fill.used = used;
    fill.total = total;
    const auto level = StorageNotice::levelOf(used, total);
    if (int(level) == fill.level) {
        return;
    }
    fill.level = int(level);
    const QString memory = AtReadings::memoryName(storage);
    const QString text = StorageNotice::text(level, m_device, memory, used, total);
    if (!text.isEmpty()) {
        status(text);
    }
    emit storageChanged(memory, used, total, level == StorageNotice::Level::Full, text);
}

QList<int> PhoneWorker::memoryOrder() const {
    // A memory that is nearly full is read first, the fullest first; the rest as the phone has
    // them.
    QList<int> order = m_readStorages;
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        const Fill fa = m_fills.value(a);
        const Fill fb = m_fills.value(b);
        const bool fullA = fa.level != int(StorageNotice::Level::Normal);
        const bool fullB = fb.level != int(StorageNotice::Level::Normal);
        if (fullA != fullB) {
            return fullA;
        }
        return fullA && qint64(fa.used) * fb.total > qint64(fb.used) * fa.total;
    });
    return order;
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
    m_keepConnected = true;
    setState(State::Connected);
    return true;
}

bool PhoneWorker::openAndCheck(bool& opened) {
    opened = m_phone->PortOpen();
    if (m_phone->portFailure()) {
        emit portSetupFailed(m_phone->portFailure()->message());
    }
    // A phone left in a send prompt (the program stopped, or the line went, after AT+CMGS)
    // would take the next commands for the message: the prompt ends first, unsent.
    if (opened && !m_interrupted && m_sender) {
        m_phone->CancelPrompt();
    }
    return opened && !m_interrupted && m_phone->Init();
}

void PhoneWorker::scheduleReconnect(const QString& why) {
    abandonSending();
    closePort();
    m_pollTimer->stop();
    m_announceTimer->stop();
    m_announced.clear();
    setState(State::NotConnected);
    QString text;
    if (!deviceExists(m_device)) {
        // Looked for again as soon as the device watch sees it, and every second besides.
        text = QStringLiteral("Нет связи с телефоном %1: устройство отключено, подключение "
                              "возобновится, как только оно появится")
                   .arg(m_device);
        m_reconnectTimer->start(DeviceCheckMs);
    } else {
        constexpr int steps = int(std::size(ReconnectDelaysS));
        const int delayS = ReconnectDelaysS[std::min(m_reconnectStep, steps - 1)];
        m_reconnectStep = std::min(m_reconnectStep + 1, steps - 1);
        text = (why.isEmpty() ? QStringLiteral("Нет связи с телефоном %1, повторное подключение "
                                               "через %2 с")
                              : QStringLiteral("Нет связи с телефоном %1 (%3), повторное "
                                               "подключение через %2 с")
                                    .arg(QStringLiteral("%1"), QStringLiteral("%2"), why))
                   .arg(m_device)
                   .arg(delayS);
        // A program that opens the port too (ModemManager probing it) takes the answers away.
        const QList<ConnectFailure::Holder> holders = ConnectFailure::holdersOf(m_device);
        if (!holders.isEmpty()) {
            QStringList names;
            for (const ConnectFailure::Holder& holder : holders) {
                names << QStringLiteral("%1 (PID %2)").arg(holder.name).arg(holder.pid);
            }
            text += QStringLiteral(". Порт открыт и другой программой: %1").arg(names.join(u", "));
        }
        m_reconnectTimer->start(delayS * 1000);
    }
    setFailure(text);
    status(text);
}

bool PhoneWorker::findElsewhere() {
    QStringList candidates;
    if (!m_byId.isEmpty() && m_byId != m_device && deviceExists(m_byId)) {
        candidates << m_byId;
    }
    for (const QString& path : std::as_const(m_candidates)) {
        if (path != m_device && !candidates.contains(path) && deviceExists(path)) {
            candidates << path;
        }
    }
    m_candidates.clear();
    for (const QString& candidate : candidates) {
        bool same = candidate == m_byId && m_imei.isEmpty();
        if (!same && !m_imei.isEmpty()) {
            // Asked who it is: a device held by another phone of ours does not even open.
            m_phone->setDevice(candidate);
            same = m_phone->PortOpen() && !m_interrupted && m_phone->Init() &&
                   m_phone->Imei() == m_imei;
            closePort();
        }
        if (m_interrupted) {
            break;
        }
        if (same) {
            const QString was = m_device;
            m_device = candidate;
            m_phone->setDevice(m_device);
            m_watch->watch(m_device);
            emit deviceChanged(m_device);
            status(QStringLiteral("Телефон %1 вернулся под другим именем: %2%3.")
                       .arg(was, m_device,
                            m_imei.isEmpty() ? QString()
                                             : QStringLiteral(" (тот же IMEI %1)").arg(m_imei)));
            return true;
        }
    }
    m_phone->setDevice(m_device);
    return false;
}

void PhoneWorker::deviceAppeared(const QString& path) {
    if (m_state != State::NotConnected || !(m_votingRunning || m_keepConnected) ||
        !m_reconnectTimer->isActive()) {
        return;
    }
    if (path != m_device && !deviceExists(m_device)) {
        if (!m_watch->isCandidate(path)) {
            return;
        }
        m_candidates << path;
    }
    // The phone's own device (or a name it may have come back under): at once.
    m_reconnectStep = 0;
    m_reconnectTimer->start(0);
}

void PhoneWorker::deviceVanished(const QString& path) {
    // The event may be older than what is there now (a link made again at once): only a device
    // that is gone now counts.
    Q_UNUSED(path);
    if (m_state != State::Connected || deviceExists(m_device)) {
        return;
    }
    scheduleReconnect(QStringLiteral("устройство отключено"));
}

void PhoneWorker::reconnect() {
    if (m_interrupted || !(m_votingRunning || m_keepConnected) || m_state != State::NotConnected) {
        return;
    }
    if (!deviceExists(m_device) && !findElsewhere()) {
        if (!m_interrupted) {
            m_reconnectTimer->start(DeviceCheckMs);
        }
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
    const QString refused = prepare();
    if (m_interrupted) {
        return;
    }
    if (!refused.isEmpty()) {
        closePort();
        setState(State::NotConnected);
        setFailure(refused);
        status(refused);
        m_reconnectTimer->start(ReconnectDelaysS[std::size(ReconnectDelaysS) - 1] * 1000);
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
    m_announced.clear();
    if (!refreshIndicators()) {
        return;
    }
    if (m_phone->LineLost()) {
        scheduleReconnect(QStringLiteral("порт закрылся"));
        return;
    }
    // A phone that did not answer the signal query is not listed this time; after a second
    // such poll it is taken for gone.
    if (m_phone->Error() == NoAnswer) {
        ++m_silentPolls;
        if (m_silentPolls >= SilentPollsBeforeReconnect) {
            scheduleReconnect();
            return;
        }
    } else {
        m_silentPolls = 0;
    }
    // A modem that started again has forgotten its set-up: sent again before the listing.
    if (m_setupNeeded) {
        setUp();
        if (m_interrupted) {
            return;
        }
        status(restartedText());
    }
    m_intake->setMemories(memoryOrder());
    const PollResult result = m_intake->ReadPhoneMessages(m_votingName);
    if (m_interrupted) {
        // What was taken is in the journal.
        return;
    }
    reportPoll(result);
    afterReading(result);
}

void PhoneWorker::readAnnounced() {
    if (m_interrupted || !m_votingRunning || m_state != State::Connected) {
        return;
    }
    if (m_setupNeeded) {
        setUp();
        status(restartedText());
    }
    if (m_announced.isEmpty() || m_interrupted) {
        return;
    }
    setState(State::Polling);
    emit pollStarted(PollCause::Announcement);
    PollResult all;
    while (!m_announced.isEmpty() && !m_interrupted) {
        const auto [storage, index] = m_announced.takeFirst();
        const PollResult one = m_intake->ReadAnnounced(storage, index, m_votingName);
        all.messages += one.messages;
        all.taken += one.taken;
        all.storages += one.storages;
        all.outcomes += one.outcomes;
        if (!one.journalError.isEmpty()) {
            all.journalError = one.journalError;
        }
        if (m_phone->LineLost()) {
            break;
        }
    }
    if (m_interrupted) {
        return;
    }
    reportPoll(all);
    afterReading(all);
}

void PhoneWorker::reportPoll(const PollResult& result) {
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
}

void PhoneWorker::afterReading(const PollResult& result) {
    if (m_phone->LineLost()) {
        scheduleReconnect(QStringLiteral("порт закрылся"));
        return;
    }
    for (const StorageReport& report : result.storages) {
        // A listing in text mode, or refused as a command of another mode: the phone has lost
        // its set-up.
        const int code = AtReadings::errorCode(report.refusal);
        if (m_settings.exchange == ExchangeMode::Fast &&
            (report.textMode || (report.refused && (code < 0 || ModeRefusals.contains(code))))) {
            m_setupNeeded = true;
        }
        noteFill(report.storage, report.used, report.total);
    }
    if (const auto rest = m_phone->TakeCommandRest()) {
        const QString text = QStringLiteral("Телефон %1 трижды подряд отказал в команде AT%2 "
                                            "(+CMS ERROR: %3): она отложена на %4 с.")
                                 .arg(m_device, rest->command)
                                 .arg(rest->code)
                                 .arg(rest->restMs / 1000);
        setFailure(text);
        status(text);
    }
    setState(State::Connected);
    if (m_votingRunning) {
        if (!m_pollTimer->isActive()) {
            m_pollTimer->start(PollIntervalMs);
        }
        scheduleSend();
        // New messages are announced in the memory they go to: selected now, so that the next
        // one is read without a selection.
        if (m_landing > 0 && m_settings.exchange == ExchangeMode::Fast) {
            m_intake->preselect(m_landing);
        }
        // A message announced during the poll may have come after its memory was listed; its
        // notice may also have come with the poll's last answer, read but not yet looked at.
        m_phone->ReadUnsolicited();
        handleUnsolicited();
    } else {
        m_closingTimer->start();
    }
}

void PhoneWorker::closeAfterVoting() {
    if (m_votingRunning || m_state != State::Connected) {
        return;
    }
    m_keepConnected = false;
    setState(State::Closing);
    closePort();
    setState(State::NotConnected);
}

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
