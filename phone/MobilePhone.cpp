#include "MobilePhone.h"

// Placeholder until the serial layer and the command exchange land: every command fails.
MobilePhone::MobilePhone(QObject* parent) : QObject(parent) {}
MobilePhone::~MobilePhone() = default;
void MobilePhone::setPortNumber(const QString&) {}
void MobilePhone::setPortSpeed(const QString&) {}
void MobilePhone::setDevice(const QString&) {}
bool MobilePhone::PortOpen() { return false; }
void MobilePhone::ClosePort() {}
void MobilePhone::PurgeBuffer() {}
void MobilePhone::FlushComm() {}
bool MobilePhone::PortIsOpen() const { return false; }
int MobilePhone::PortHandle() const { return -1; }
QString MobilePhone::Error() const { return m_error; }
QString MobilePhone::Answer() const { return m_answer; }
bool MobilePhone::DataArrived() const { return false; }
bool MobilePhone::isBusy() const { return false; }
void MobilePhone::Abort() {}
bool MobilePhone::Init() { m_error = QStringLiteral("No answer"); return false; }
void MobilePhone::Reset() {}
void MobilePhone::MakeCall(const QString&) {}
QString MobilePhone::Model() { return {}; }
QStringList MobilePhone::PhoneInfo() { return QStringList(5); }
qint32 MobilePhone::PhoneState() { return 0; }
qint16 MobilePhone::AntennaLevel() { return 0; }
qint16 MobilePhone::BatteryLevel() { return 0; }
void MobilePhone::ChoseStorage(qint32) { m_answer.clear(); }
void MobilePhone::ReadAllMsg(qint32) { m_answer.clear(); }
void MobilePhone::ReadMessage(qint16) { m_answer.clear(); }
bool MobilePhone::DeleteMsg(const QString&) { return false; }
void MobilePhone::SendMsg(const QString&, const QString&) {}
