/*
 * Drives a phone with AT commands over one serial port. PortOpen() opens and configures the port
 * from stored settings; the command methods then send their text through AtExchange, check Error()
 * where the result depends on it, and pass the answer to AtReadings for parsing. A method that
 * runs commands first takes an AtExchange::Operation, gives up if it is refused, and holds it
 * until it returns. Results that do not fit the return value stay in m_answer, m_sentAnswer and
 * m_selectedFill until a later call replaces them.
 */
#include "phone/MobilePhone.h"

#include "phone/AtReadings.h"
#include "phone/Pause.h"

namespace {
// The text Error() gives after a command that succeeded; the methods below compare against it.
const QString OK = QStringLiteral("OK");
}

// m_exchange is built on m_port, so m_port has to stay declared before it in the class: members
// are constructed in that order and destroyed in reverse.
MobilePhone::MobilePhone(QObject* parent)
    : QObject(parent), m_exchange(m_port, [this] { emit DataIn(); }) {}

MobilePhone::~MobilePhone() = default;

// PortOpen() picks its device by the same rule. The two have to agree, or a failure message would
// name a device other than the one that was tried.
QString PhoneSettings::deviceName() const {
    return device.isEmpty() ? SerialPort::deviceName(portNumber) : device;
}

// ---- Serial port

void MobilePhone::setPortNumber(const QString& NewComPort) {
    m_portNumber = NewComPort;
}

void MobilePhone::setPortSpeed(const QString& NewComPort) {
    m_portSpeed = NewComPort;
}

void MobilePhone::setDevice(const QString& devicePath) {
    m_device = devicePath;
}

// The port number, speed and device are only stored here and take effect at the next PortOpen();
// an open port keeps running with the old ones. The log switch, exchange mode and guard delay are
// handed to the exchange at once.
void MobilePhone::setSettings(const PhoneSettings& settings) {
    setPortNumber(settings.portNumber);
    setPortSpeed(settings.portSpeed);
    setDevice(settings.device);
    setLogging(settings.log);
    setBatteryCommand(settings.batteryCommand);
    setExchange(settings.exchange);
    setGuardDelay(settings.guardDelayMs);
}

void MobilePhone::setLogSink(std::function<void(const QString&)> sink) {
    m_exchange.setLogSink(std::move(sink));
}

void MobilePhone::setSentLogSink(std::function<void(const QString&)> sink) {
    m_exchange.setSentLogSink(std::move(sink));
}

void MobilePhone::setLogging(bool on) {
    m_exchange.setLogging(on);
}

void MobilePhone::failPortSetup(const QString& text) {
    // The error code is copied before the close, so it stays that of the failed step whatever
    // closing does to it.
    m_portFailure = PortFailure{text, m_port.lastError()};
    m_port.close();
}

// Returns true only when the device is open and its time-outs and line settings were all accepted.
// Clearing m_portFailure first lets a caller tell the failures apart: it is set only if the device
// opened and a later step failed, otherwise lastPortError() holds the reason, provided the
// settings were complete enough to try.
bool MobilePhone::PortOpen() {
    m_portFailure.reset();
    // An open port is closed before the settings are checked, so a call with an empty speed
    // returns false and also leaves the port closed.
    if (m_portIsOpen) {
        ClosePort();
    }
    // A device named directly needs no port number.
    if ((m_device.isEmpty() && m_portNumber.isEmpty()) || m_portSpeed.isEmpty()) {
        return false;
    }
    const QString device = m_device.isEmpty() ? SerialPort::deviceName(m_portNumber) : m_device;
    const QString lineSettings = SerialPort::lineSettingsText(m_portSpeed);
    if (!m_port.open(device)) {
        return false;
    }
    SerialPort::Timeouts timeouts;
    timeouts.readInterval = 200;
    timeouts.readTotalMultiplier = 1;
    timeouts.readTotalConstant = 1;
    timeouts.writeTotalMultiplier = 1;
    timeouts.writeTotalConstant = 1;
    if (!m_port.setTimeouts(timeouts)) {
        failPortSetup(QStringLiteral("Unable to set timeouts for port ") + device);
        return false;
    }
    SerialPort::LineSettings settings;
    if (!m_port.buildLineSettings(lineSettings, settings)) {
        failPortSetup(QStringLiteral("Unable to build Comm DCB ") + lineSettings);
        return false;
    }
    if (!m_port.applyLineSettings(settings)) {
        failPortSetup(QStringLiteral("Unable to set Comm DCB ") + lineSettings);
        return false;
    }
    // Set last, so the failure paths above leave the flag false and need only close m_port.
    m_portIsOpen = true;
    return true;
}

void MobilePhone::ClosePort() {
    m_port.close();
    m_portIsOpen = false;
}

void MobilePhone::PurgeBuffer() {
    m_port.purge();
}

void MobilePhone::FlushComm() {
    m_port.flush();
}

// Tells whether PortOpen() succeeded and ClosePort() has not run since. A line that hangs up does
// not clear it; ask LineLost() for that.
bool MobilePhone::PortIsOpen() const {
    return m_portIsOpen;
}

int MobilePhone::PortHandle() const {
    return m_port.handle();
}

// ---- Command exchange

QString MobilePhone::SendCommand(const QString& command, CommandKind kind) {
    return m_exchange.SendCommand(command, kind);
}

void MobilePhone::setExchange(ExchangeMode mode) {
    m_exchange.setMode(mode);
}

ExchangeMode MobilePhone::exchange() const {
    return m_exchange.mode();
}

void MobilePhone::setGuardDelay(int ms) {
    m_exchange.setGuardDelay(ms);
}

void MobilePhone::setTimeoutScale(double factor) {
    m_exchange.setTimeoutScale(factor);
}

AtExchange::Status MobilePhone::status() const {
    return m_exchange.status();
}

QString MobilePhone::Error() const {
    return m_exchange.Error();
}

// Shared by several methods: the raw text after ReadAllMsg() and ReadMessage(), the level's value
// text after AntennaLevel() and BatteryLevel(), the answer to the first step after SendMsg(). Read
// it before the next such call.
QString MobilePhone::Answer() const {
    return m_answer;
}

bool MobilePhone::DataArrived() const {
    return m_exchange.DataArrived();
}

bool MobilePhone::isBusy() const {
    return m_exchange.isBusy();
}

void MobilePhone::Abort() {
    m_exchange.Abort();
}

int MobilePhone::ReadUnsolicited() {
    return m_exchange.readUnsolicited();
}

QStringList MobilePhone::TakeUnsolicited() {
    return m_exchange.takeUnsolicited();
}

// Both commands run under one operation. The setting is chosen from what the phone lists for
// AT+CNMI=?, and an empty choice ends the attempt without changing anything on the phone.
bool MobilePhone::EnableNewMessageIndications() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return false;
    }
    const QString supported = SendCommand(QStringLiteral("AT+CNMI=?"), CommandKind::Indications);
    if (Error() != OK) {
        return false;
    }
    const QString setting = AtReadings::newMessageIndicationSetting(supported);
    if (setting.isEmpty()) {
        return false;
    }
    SendCommand(QStringLiteral("AT+CNMI=") + setting, CommandKind::Indications);
    return Error() == OK;
}

bool MobilePhone::LineLost() const {
    return m_exchange.lineLost();
}

QString MobilePhone::LastFinal() const {
    return m_exchange.lastFinal();
}

std::optional<CommandRest> MobilePhone::TakeCommandRest() {
    return m_exchange.takeRest();
}

bool MobilePhone::SetPduMode() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return false;
    }
    SendCommand(QStringLiteral("AT+CMGF=0"), CommandKind::Setup);
    return Error() == OK;
}

QList<QStringList> MobilePhone::StorageOptions() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return {};
    }
    const QString answer = SendCommand(QStringLiteral("AT+CPMS=?"), CommandKind::Setup);
    return Error() == OK ? AtReadings::storageOptions(answer) : QList<QStringList>{};
}

QList<AtReadings::StorageFill> MobilePhone::StorageFill() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return {};
    }
    const QString answer = SendCommand(QStringLiteral("AT+CPMS?"), CommandKind::Setup);
    return Error() == OK ? AtReadings::storageFill(answer) : QList<AtReadings::StorageFill>{};
}

std::optional<AtReadings::StorageFill> MobilePhone::SelectMemories(const QStringList& memories) {
    AtExchange::Operation operation(m_exchange);
    // Dropped before any check, so a call that is refused or fails leaves SelectedFill() empty
    // instead of showing the memory chosen earlier.
    m_selectedFill.reset();
    if (operation.refused() || memories.isEmpty()) {
        return std::nullopt;
    }
    QStringList quoted;
    for (const QString& memory : memories) {
        // The memories SM and ME become AT+CPMS="SM","ME"; their order decides which one is for
        // reading, writing and receiving.
        quoted << u'"' + memory + u'"';
    }
    m_answer.clear();
    const QString answer =
        SendCommand(QStringLiteral("AT+CPMS=") + quoted.join(u','),
                    memories.size() == 1 ? CommandKind::SelectStorage : CommandKind::Setup);
    if (Error() != OK) {
        return std::nullopt;
    }
    // An OK without readable counts is still a successful selection: the caller gets a default
    // fill that carries only the name.
    AtReadings::StorageFill fill;
    const QList<AtReadings::StorageFill> fills = AtReadings::storageFill(answer);
    if (!fills.isEmpty()) {
        fill = fills.first();
    }
    // The answer to a selection lists counts without memory names, so the name is taken from the
    // request.
    fill.memory = memories.first();
    m_selectedFill = fill;
    return fill;
}

AtReadings::PinState MobilePhone::PinState() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return AtReadings::PinState::Unknown;
    }
    const QString answer = SendCommand(QStringLiteral("AT+CPIN?"), CommandKind::Pin);
    return Error() == OK ? AtReadings::pinState(answer) : AtReadings::PinState::Unknown;
}

// A SIM locks after a few wrong PINs, so a caller must not simply repeat this on false, which also
// stands for a refused operation or no answer.
bool MobilePhone::EnterPin(const QString& pin) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return false;
    }
    SendCommand(QStringLiteral("AT+CPIN=\"") + pin + u'"', CommandKind::Pin);
    return Error() == OK;
}

QString MobilePhone::Imei() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return {};
    }
    const QString answer = SendCommand(QStringLiteral("AT+CGSN"), CommandKind::Identity);
    return Error() == OK ? AtReadings::imei(answer) : QString();
}

// ---- Identity and status

bool MobilePhone::Init() {
    // ATZ puts the modem back to its stored profile, so settings such as the PDU mode may have to
    // be sent again afterwards.
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return false;
    }
    SendCommand(QStringLiteral("ATZ"), CommandKind::Init);
    return Error() == OK;
}

// The three commands are sent one after another without looking at the answers between them, so
// Error() afterwards speaks for the last ATZ alone.
void MobilePhone::Reset() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return;
    }
    SendCommand(QStringLiteral("ATZ"), CommandKind::Reset);
    SendCommand(QStringLiteral("ATH"), CommandKind::Reset);
    SendCommand(QStringLiteral("ATZ"), CommandKind::Reset);
}

void MobilePhone::MakeCall(const QString& Number) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return;
    }
    // The closing semicolon makes it a voice call and keeps the phone in command mode: 123 is sent
    // as ATDT123; and without the semicolon a data call would be dialled.
    SendCommand(QStringLiteral("ATDT") + Number + u';', CommandKind::Dial);
}

QString MobilePhone::Model() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return {};
    }
    QString answers = SendCommand(QStringLiteral("AT+CGMI"), CommandKind::Identity);
    answers += SendCommand(QStringLiteral("AT+CGMM"), CommandKind::Identity);
    return AtReadings::modelName(answers);
}

QStringList MobilePhone::PhoneInfo() {
    AtExchange::Operation operation(m_exchange);
    QStringList info;
    if (operation.refused()) {
        // Five empty strings, one for each command below, so callers can index the result 0 to 4
        // without checking its size.
        return QStringList(5);
    }
    for (const char* command : {"AT+CGMI", "AT+CGMM", "AT+CGMR", "AT+CGSN", "AT+CSCA?"}) {
        info.append(SendCommand(QString::fromLatin1(command), CommandKind::Identity));
    }
    return info;
}

qint32 MobilePhone::PhoneState() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return 0;
    }
    return AtReadings::phoneState(SendCommand(QStringLiteral("AT+CPAS"), CommandKind::State));
}

qint16 MobilePhone::AntennaLevel() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return 0;
    }
    // Emptied before the command goes out, so Answer() does not show an earlier result while this
    // one is still running.
    m_answer.clear();
    // Always the signal query itself: the battery key names the battery command only.
    const AtReadings::Level level =
        AtReadings::antennaLevel(SendCommand(QStringLiteral("AT+CSQ"), CommandKind::Level));
    m_answer = level.value;
    return level.level;
}

qint16 MobilePhone::BatteryLevel() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return 0;
    }
    m_answer.clear();
    const AtReadings::Level level =
        AtReadings::batteryLevel(SendCommand(m_batteryCommand, CommandKind::Level));
    m_answer = level.value;
    return level.level;
}

// ---- Message storage

void MobilePhone::ChooseStorage(qint32 Storage) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return;
    }
    m_answer.clear();
    // Stays empty unless the phone says OK and gives counts, so a fill that is present belongs to
    // this selection. SelectMemories() differs: it keeps a fill even without counts.
    m_selectedFill.reset();
    const QString answer = SendCommand(
        QStringLiteral("AT+CPMS=") + AtReadings::storageName(Storage), CommandKind::SelectStorage);
    const QList<AtReadings::StorageFill> fills = AtReadings::storageFill(answer);
    if (Error() == OK && !fills.isEmpty()) {
        m_selectedFill = fills.first();
        m_selectedFill->memory = AtReadings::memoryName(Storage);
    }
}

// MsgType goes out as a bare number, the form AT+CMGL takes in PDU mode, where 4 lists all
// messages; SetPduMode() therefore belongs before it. Success has to be read from Error().
void MobilePhone::ReadAllMsg(qint32 MsgType) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return;
    }
    m_answer.clear();
    m_answer =
        SendCommand(QStringLiteral("AT+CMGL=") + QString::number(MsgType), CommandKind::List);
}

void MobilePhone::ReadMessage(qint16 MsgNumber) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return;
    }
    m_answer.clear();
    m_answer =
        SendCommand(QStringLiteral("AT+CMGR=") + QString::number(MsgNumber), CommandKind::Read);
}

bool MobilePhone::DeleteMsg(const QString& MsgNumber) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return false;
    }
    // The first character of the reference stands for the storage and the rest for the index, so
    // with "112" the check below looks at "12".
    const AtReadings::MessageReference reference = AtReadings::messageReference(MsgNumber);
    m_answer.clear();
    SendCommand(QStringLiteral("AT+CPMS=") + AtReadings::storageName(reference.storage),
                CommandKind::SelectStorage);
    // Index 0 is deleted like any other (some modems number from 0); a reference without an
    // index after its storage digit deletes nothing.
    const QString rest = MsgNumber.mid(1).trimmed();
    // Steps over one sign, so "-5" is tested at its 5. The size is compared before the character
    // is read, which covers an empty rest and a lone sign.
    const qsizetype digit = rest.startsWith(u'-') || rest.startsWith(u'+') ? 1 : 0;
    if (digit >= rest.size() || !rest[digit].isDigit()) {
        return false;
    }
    SendCommand(QStringLiteral("AT+CMGD=") + reference.index, CommandKind::Delete);
    return Error() == OK;
}

bool MobilePhone::DeleteSelected(qint32 index) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return false;
    }
    // Index 0 too: some modems number from 0.
    if (index < 0) {
        return false;
    }
    m_answer.clear();
    SendCommand(QStringLiteral("AT+CMGD=") + QString::number(index), CommandKind::Delete);
    return Error() == OK;
}

// Sending takes two steps under one operation: AT+CMGS with the length brings the phone to its
// prompt, then the PDU follows, ended by Ctrl-Z (character 26). Without a prompt the PDU must not
// go out, since the phone would read it as a command line. In PDU mode the length counts the
// message's octets without the service centre part, not the characters of Message.
void MobilePhone::SendMsg(const QString& Message, const QString& MsgLength) {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused()) {
        return;
    }
    m_sentAnswer.clear();
    m_answer = SendCommand(QStringLiteral("AT+CMGS=") + MsgLength, CommandKind::Prompt);
    if (Error() != OK) {
        return;
    }
    m_sentAnswer = SendCommand(Message + QChar(26), CommandKind::SendPdu);
}

void MobilePhone::CancelPrompt() {
    AtExchange::Operation operation(m_exchange);
    if (operation.refused() || !m_portIsOpen) {
        return;
    }
    // ESC ends the prompt; the CR after it is an empty command line to a phone that held none.
    constexpr char16_t Escape = 27;
    // Written straight to the port, because there may be no prompt and so no answer to wait for.
    // Ctrl-Z here would send the message instead of dropping it.
    m_exchange.WritePort(QString(QChar(Escape)) + u'\r');
    Pause::Interrupt settle;
    // Nothing else can raise settle, so the pause runs its full 100 ms times Pause::scale(). The
    // purge has to come after it, or a late reply to the ESC would be left for the next command to
    // read.
    Pause::wait(CancelSettleMs, settle);
    m_port.purge();
}
