#pragma once

#include <QDateTime>
#include <QString>

// Where a message is one part of a long (concatenated) message: the concatenation information
// element of its user-data header, with an 8-bit or a 16-bit reference.
struct MessagePart {
    int referenceBits = 0; // 8 or 16; 0 when the message is no part of a longer one
    int reference = 0;
    int part = 0;  // 1-based
    int count = 0; // parts in all
    bool isPart() const { return referenceBits != 0; }
    bool operator==(const MessagePart&) const = default;
};

// What the last decoding found, beyond the PlainSMS record: for the journal and the PDU tool.
struct DecodedSms {
    enum class Kind { None, Deliver, StatusReport, Submit };
    Kind kind = Kind::None;
    QString sender;
    QDateTime serviceCentreTime; // with its offset from UTC; invalid when unreadable
    QString text;
    QString error;        // why no text came out; empty on success
    MessagePart longPart; // the part's place when the text is one part of a long message
    // A status report: the reference of the message it reports on and its status (TP-ST);
    // -1 for anything else.
    int reportReference = -1;
    int reportStatus = -1;
};
