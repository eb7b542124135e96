#pragma once

#include "phone/AtExchange.h"
#include "phone/AtReadings.h"
#include "phone/PhoneSettings.h"
#include "phone/SerialPort.h"

#include <functional>
#include <optional>
#include <QObject>
#include <QString>
#include <QStringList>

// The phone on the serial port: opening the port, the AT command exchange, and the phone's
// identity, status and message commands. The status of the last command is in Error()
// ("OK", "Error" or "No answer").
class MobilePhone : public QObject {
    Q_OBJECT
public:
    explicit MobilePhone(QObject* parent = nullptr);
    ~MobilePhone() override;

    // Serial port.
    void setPortNumber(const QString& NewComPort);
    void setPortSpeed(const QString& NewComPort);
    // The Device setting: a device path that replaces the name built from the port number.
    void setDevice(const QString& devicePath);
    // The port keys, the log switch and the battery command at once.
    void setSettings(const PhoneSettings& settings);
    void setBatteryCommand(const QString& command) { m_batteryCommand = command; }
    // Where every modem answer goes when logging is on; nothing is logged without a sink.
    void setLogSink(std::function<void(const QString&)> sink);
    // Where every command sent goes when logging is on.
    void setSentLogSink(std::function<void(const QString&)> sink);
    void setLogging(bool on);
    bool PortOpen();
    // Why the last PortOpen failed after the device had opened (timeouts, line settings);
    // nullopt when it did not fail that way.
    const std::optional<PortFailure>& portFailure() const { return m_portFailure; }
    // The system's error code of the last failed open, 0 when none.
    int lastPortError() const { return m_port.lastError(); }
    void ClosePort();
    void PurgeBuffer();
    void FlushComm();
    bool PortIsOpen() const;
    int PortHandle() const;

    // Command exchange.
    void setExchange(ExchangeMode mode);
    ExchangeMode exchange() const;
    void setGuardDelay(int ms);
    // For tests of a silent phone in the fast exchange: the time-outs times factor.
    void setTimeoutScale(double factor);
    QString Error() const;
    AtExchange::Status status() const;
    QString Answer() const;
    bool DataArrived() const;
    // True while a command runs; a second command is not started then.
    bool isBusy() const;
    // Ends a running command at once with "No answer" (the window is closing); the later
    // commands of the same operation are not sent. Callable from any thread, as isBusy();
    // destroy the phone once isBusy() is false.
    void Abort();

    // Unsolicited lines (+CMTI, RING, +CREG, ...), taken out of every answer and kept.
    // Reads what has arrived between two commands without waiting (the caller watches
    // PortHandle() for data); the count of lines it added. Does nothing while a command runs.
    int ReadUnsolicited();
    // The lines gathered so far, oldest first; a notice with a PDU is its two lines joined
    // by CR LF.
    QStringList TakeUnsolicited();
    // Asks the phone to announce every new message stored (+CMTI) where it can (AT+CNMI=?,
    // then AT+CNMI= with the settings it supports); false when it cannot or refused.
    bool EnableNewMessageIndications();
    // The line hung up or failed: the phone is gone until the port is opened again.
    bool LineLost() const;
    // The final result line of the last command ("+CMS ERROR: 500"), "" without one.
    QString LastFinal() const;
    // A command that began to rest after a burst of the same refusal, once.
    std::optional<CommandRest> TakeCommandRest();

    // Set-up that a modem forgets when it starts again.
    // AT+CMGF=0: messages as PDUs.
    bool SetPduMode();
    // AT+CPMS=?: the memories offered for reading, writing and receiving; empty on a failure.
    QList<QStringList> StorageOptions();
    // AT+CPMS?: the three memories with their fill; empty on a failure.
    QList<AtReadings::StorageFill> StorageFill();
    // AT+CPMS= with up to three memories (reading, writing, receiving); the fill of the first.
    std::optional<AtReadings::StorageFill> SelectMemories(const QStringList& memories);
    // AT+CPIN?
    AtReadings::PinState PinState();
    // AT+CPIN="pin": true when the SIM took it. The PIN never reaches the exchange log.
    bool EnterPin(const QString& pin);
    // AT+CGSN: the IMEI, "" when the phone gives none.
    QString Imei();

    // Identity and status.
    bool Init();
    void Reset();
    void MakeCall(const QString& Number);
    QString Model();
    QStringList PhoneInfo();
    qint32 PhoneState();
    qint16 AntennaLevel();
    qint16 BatteryLevel();

    // Message storage.
    void ChooseStorage(qint32 Storage);
    void ReadAllMsg(qint32 MsgType);
    void ReadMessage(qint16 MsgNumber);
    bool DeleteMsg(const QString& MsgNumber);
    // Deletes index from the memory selected last, without selecting it again; false on a
    // refusal, no answer or an index below 1.
    bool DeleteSelected(qint32 index);
    // The fill of the memory the last selection chose, as its answer gave it.
    std::optional<AtReadings::StorageFill> SelectedFill() const { return m_selectedFill; }
    void SendMsg(const QString& Message, const QString& MsgLength);
    // The answer to the PDU step of the last SendMsg ("+CMGS: 17" and OK, or the refusal); ""
    // when the PDU was not sent.
    QString SentAnswer() const { return m_sentAnswer; }
    // Ends a send prompt the phone may still hold from before (the program or the line went
    // away after AT+CMGS): ESC, then whatever it answers is dropped.
    void CancelPrompt();
    // How long the phone may take to answer the ESC, which is then dropped.
    static constexpr int CancelSettleMs = 100;

signals:
    void DataIn();

private:
    QString SendCommand(const QString& command, CommandKind kind);
    void failPortSetup(const QString& text);

    QString m_portNumber;
    QString m_portSpeed;
    QString m_device;
    QString m_batteryCommand = PhoneSettings().batteryCommand;
    std::optional<PortFailure> m_portFailure;
    bool m_portIsOpen = false;
    SerialPort m_port;
    AtExchange m_exchange;
    QString m_answer;
    QString m_sentAnswer;
    std::optional<AtReadings::StorageFill> m_selectedFill;
};
