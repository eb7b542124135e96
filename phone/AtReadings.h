#pragma once

#include <optional>
#include <QString>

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
