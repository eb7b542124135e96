#pragma once

#include <optional>
#include <QList>
#include <QString>
#include <QStringList>

// Readings of the phone's answers: plain text work, apart from the port.
namespace AtReadings {

// The first CR LF line of the upper-cased answer that holds prefix, without every
// occurrence of the prefix and without its outer spaces; "" when no line holds it.
QString ValueAfter(const QString& answer, const QString& prefix);

// The names in the answers to the manufacturer and model queries, joined: every line that
// holds neither "AT" (the echo) nor "OK" (the result), each after one space.
QString modelName(const QString& answers);

struct Level {
    qint16 level = 0; // clamped to the range of the reading
    QString value;    // the number read, before clamping
};
// +CSQ: the first number after the colon, 0..31.
Level antennaLevel(const QString& answer);
// +CBC: the last number of the answer, 0..100.
Level batteryLevel(const QString& answer);
// +CPAS: the number after the prefix; 0 without one.
qint32 phoneState(const QString& answer);

// The memory text of a storage code ("ME" in quotes for 1, ...), "" for an unknown code.
QString storageName(qint32 storage);

// The storage codes of the memories that can hold received messages, as the journal's MsgID
// names them: 1 ME, 2 SM, 3 MT, 4 TL, 5 SR (status reports).
inline constexpr qint32 StatusReportStorage = 5;
// The memory's name without quotes ("SR" for 5), "" for an unknown code.
QString memoryName(qint32 storage);
// The storage code of a memory name, 0 for a memory that holds no received messages.
qint32 storageOf(const QString& memory);

// One memory's fill as +CPMS tells it.
struct StorageFill {
    QString memory; // "" when the answer does not name it (the answer to a selection)
    int used = -1;
    int total = -1;
};
// The answer to AT+CPMS? ("ME",3,255,"ME",3,255,"SM",1,50) or to a selection (3,255,3,255,
// 3,255): the three memories in order; empty when there is no +CPMS line.
QList<StorageFill> storageFill(const QString& answer);
// The answer to AT+CPMS=?: the memories offered for each of the three parameters (reading and
// deleting, writing and sending, receiving), in the phone's order.
QList<QStringList> storageOptions(const QString& answer);
// The memories to read for received messages out of those offered for reading: ME and SM;
// MT (both in one) only without them; SR for reports.
QStringList memoriesToRead(const QStringList& offered);

// What the SIM waits for, from the answer to AT+CPIN?.
enum class PinState { Unknown, Ready, SimPin, SimPuk, Other };
PinState pinState(const QString& answer);

// The code of a final result line "+CMS ERROR: 321" or "+CME ERROR: 16"; -1 for another line.
int errorCode(const QString& finalLine);

// The IMEI in the answer to AT+CGSN: the first line of 14 to 17 digits; "" when none.
QString imei(const QString& answer);

// A line the modem sends when it has started again (RDY, +CFUN:, ^BOOT:, +CPIN:, SMS Ready):
// its settings may be gone.
bool isRestartNotice(const QString& line);
// A message header in text mode ('+CMGL: 1,"REC UNREAD",...'): the phone has left PDU mode.
bool isTextModeAnswer(const QString& answer);

// A message reference: a storage digit ("1" the phone's memory, anything else the SIM card)
// followed by the index.
struct MessageReference {
    qint32 storage = 2;
    QString index; // the value of the rest, as text: "0" when it holds no number
};
MessageReference messageReference(const QString& reference);

// The arguments of AT+CNMI= that ask for +CMTI on each new message stored, from the answer to
// AT+CNMI=?: the first supported of modes 2 (kept while a command runs, sent after it), 1, 3;
// then +CMTI; then 0 for each further parameter the phone lists. "" when the phone lists no
// +CNMI line, none of those modes, or no +CMTI.
QString newMessageIndicationSetting(const QString& answer);

// +CMTI: "SM",3 — a new message stored at index 3 of the SIM card.
struct NewMessage {
    QString memory;     // as the phone names it: ME, SM, MT, ...
    qint32 storage = 0; // the storage code of that memory (1 ME, 2 SM, 3 MT, 4 TL), 0 for another
    qint32 index = 0;
};
// nullopt for a line that is no +CMTI notice, or one without a memory or index.
std::optional<NewMessage> newMessageIndication(const QString& line);

} // namespace AtReadings
