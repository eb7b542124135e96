#pragma once

#include "sms/SMScoder.h"

#include <QDateTime>
#include <QString>

// One message as the program took it in and keeps it on record: what counting, the windows and
// the export read, whichever way the message came (a phone, the SMS gateway, typed in).
struct TakenMessage {
    enum class Source { Phone, Gateway, Simulated };
    enum class Content {
        Text,           // a text to count (a long message with all its parts joined)
        DeliveryReport, // a status report: its line is text, but never a vote
        Empty,          // a message without text
        Undecodable,    // a PDU that gave no message
        Incomplete,     // a part of a long message whose other parts are still missing
        Rejected,       // a gateway request that gave no message: kept as it came, never counted
    };

    QDateTime takenAt; // when the program took it in
    QString votingName;
    Source source = Source::Phone;
    // Which phone ("1", "2", ...) or the gateway's SMSC name; empty when typed in.
    QString origin;
    // What identifies the message: the TPDU in hex for a phone, the gateway's message id, a
    // generated id for a typed-in one. The same identity twice in a run is the same message.
    QString identity;
    QString sender;
    QDateTime serviceCentreTime; // invalid when unknown
    QString text;
    Content content = Content::Text;
    // Its identity was seen before in the same run: on record, never counted again.
    bool repeat = false;

    // The phone's storage slot it was taken from ("11": phone memory, index 1); empty otherwise.
    QString msgId;
    // The PDU as the phone listed it; a joined long message holds its parts' PDUs in part
    // order, separated by spaces.
    QString pdu;
    // Its place in a long message. A joined long message keeps the reference and the count,
    // with part 0.
    MessagePart longPart;

    // What makes two records the same message: the identity, within its kind of source (a
    // gateway's ids and a phone's TPDUs never meet).
    QString recordKey() const {
        switch (source) {
        case Source::Phone:
            return identity;
        case Source::Gateway:
            return QStringLiteral("gateway:") + identity;
        case Source::Simulated:
            return QStringLiteral("simulated:") + identity;
        }
        return identity;
    }
};

Q_DECLARE_TYPEINFO(TakenMessage, Q_RELOCATABLE_TYPE);
