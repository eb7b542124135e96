// The phone worker's connecting: the port, the check, the PIN, the identity and the set-up.
#include "intake/DeviceWatch.h"
#include "intake/MessageIntake.h"
#include "intake/PhoneWorker.h"
#include "phone/AtReadings.h"
#include "phone/ConnectFailure.h"
#include "phone/MobilePhone.h"
#include "sms/SMScoder.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

// Compared with the phone's Error() after a failed PIN entry to tell silence from a refusal: only
// a refusal makes the PIN count as used up.
const QString NoAnswer = QStringLiteral("No answer");
// Where new messages should go, best first: the phone's own memory is the largest.
const QStringList LandingPreference = {QStringLiteral("ME"), QStringLiteral("MT"),
                                       QStringLiteral("SM")};
const QString ByIdFolder = QStringLiteral("/dev/serial/by-id");

// The /dev/serial/by-id name of a device, "" when it has none.
QString byIdNameOf(const QString& device) {
    // Both sides are compared as resolved paths: a by-id link to ../../ttyUSB0 and the plain
    // /dev/ttyUSB0 both resolve to /dev/ttyUSB0, so they match. A path that does not exist
    // resolves to an empty string.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty() || device.startsWith(ByIdFolder + u'/')) {
        return device.startsWith(ByIdFolder + u'/') ? device : QString();
    }
    const QDir folder(ByIdFolder);
    // Device files are left out of a QDir listing unless QDir::System is given.
    for (const QString& name : folder.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(folder.filePath(name)).canonicalFilePath() == target) {
            return folder.filePath(name);
        }
    }
    return {};
}

} // namespace

// Past the first guard, each run ends in connectionChecked(true) or connectionChecked(false),
// unless it is interrupted: then it returns with neither signal, and the state is left as it
// stands.
void PhoneWorker::connectPhone(const PhoneSettings& phone, const CoderSettings& coder) {
    // Reopening the port under a running voting is not started.
    if (m_interrupted || m_votingRunning || m_state == State::Polling) {
        return;
    }
    m_closingTimer->stop();
    m_reconnectTimer->stop();
    setState(State::Connecting);
    // The IMEI and the by-id name are what findElsewhere() recognises the phone by, so they must
    // not outlive a change of device. These comparisons need the old settings and therefore come
    // before m_settings is replaced.
    if (m_settings.deviceName() != phone.deviceName()) {
        m_imei.clear();
        m_byId.clear();
    }
    // A changed PIN earns a new attempt; the same one stays refused across connections.
    if (m_settings.pin != phone.pin) {
        m_refusedPin.clear();
    }
    m_settings = phone;
    m_device = phone.deviceName();
    m_phone->setSettings(phone);
    m_phone->setDevice(m_device);
    m_coder->setSettings(coder);
    // Made once and kept for later connections, so each signal is connected a single time.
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
    // The opened flag separates two failures: a port that opened but gave no valid answer, and a
    // port that could not be opened or set up.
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

// Starts no reconnect timer, so a connection that fails here is not retried by itself; reconnect()
// handles its own refusals instead of calling this.
void PhoneWorker::failConnection(const QString& reason) {
    status(reason);
    setFailure(reason);
    closePort();
    setState(State::NotConnected);
    emit connectionFailed(reason);
    emit connectionChecked(false);
}

// Returns the text of a refusal, or an empty string to go on. Empty also covers an interruption
// and a PIN state that could not be made out, so callers check m_interrupted as well.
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
    // Silence does not mark the PIN as refused, so the next connection may try it again.
    if (m_interrupted || m_phone->Error() == NoAnswer) {
        return QStringLiteral("Телефон %1 не ответил на ввод PIN.").arg(m_device);
    }
    // reconnect() comes through here too: without this record, every automatic reconnection would
    // spend another of the SIM's few attempts.
    m_refusedPin = m_settings.pin;
    return QStringLiteral("SIM-карта телефона %1 отклонила PIN (%2); он больше не вводится, "
                          "чтобы не заблокировать её. Исправьте ключ Pin и подключитесь снова.")
        .arg(m_device, m_phone->LastFinal());
}

// Used by both the first connection and reconnect(). The PIN goes first, and a refusal stops
// everything after it.
QString PhoneWorker::prepare() {
    const QString refused = enterPin();
    if (!refused.isEmpty() || m_interrupted) {
        return refused;
    }
    // The classic exchange keeps its command sequence as it always was.
    if (m_settings.exchange != ExchangeMode::Fast) {
        return {};
    }
    // An empty reading keeps the IMEI already known, so one failed query does not lose the phone's
    // identity.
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

// Also run from the polling code when the phone has lost its settings. The flag is cleared before
// the mode check, so the classic exchange clears it too, without sending anything.
void PhoneWorker::setUp() {
    m_setupNeeded = false;
    if (m_settings.exchange != ExchangeMode::Fast || m_interrupted) {
        return;
    }
    m_phone->SetPduMode();
    const QList<QStringList> options = m_phone->StorageOptions();
    // Defaults for a phone that lists no memories, or none that is recognised; a landing of 0
    // means none was chosen.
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
        // A memory must both receive messages and be read by the poll. If the phone receives into
        // SM and ME but only SM is read, ME is passed over and SM is chosen; otherwise new
        // messages would land where no poll looks.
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
        // The landing memory is selected for all three roles: reading, writing and receiving.
        if (m_landing > 0 && !m_interrupted) {
            const QString landing = AtReadings::memoryName(m_landing);
            if (const auto fill = m_phone->SelectMemories({landing, landing, landing})) {
                noteFill(m_landing, fill->used, fill->total);
            }
        }
    }
    // Must follow the fill readings, since memoryOrder() sorts by them.
    m_intake->setMemories(memoryOrder());
    if (!m_phone->EnableNewMessageIndications()) {
        return;
    }
}

// Returns false only when interrupted.
bool PhoneWorker::finishConnecting() {
    const QString model = m_phone->Model();
    if (m_interrupted) {
        return false;
    }
    emit modelShown(model);
    // The notifier is made anew for each connection, because it is bound to the handle of the port
    // just opened.
    watchForNewMessages();
    status(QStringLiteral("Порт открыт, соединение с телефоном установлено."));
    setFailure(QString());
    // From now on a lost phone is looked for again even when no voting runs.
    m_keepConnected = true;
    setState(State::Connected);
    return true;
}

// The opened flag is set even when the result is false, so the caller can tell why the check
// failed.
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

// False means interrupted, not silent: a phone that does not answer still yields true. The signal
// query stays last because pollFor() reads Error() right afterwards to count silent polls.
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
