#pragma once

#include <QMetaType>
#include <QString>

// One message to send, as a phone or the SMS gateway takes it: the outgoing record's id (its
// states are journalled under it), the number, the text, and the service centre to send by
// (a phone: the centre's number, empty for the SIM's own; the gateway: its SMSC name).
struct ReplySms {
    QString replyId;
    QString to;
    QString text;
    QString smsc;
};

Q_DECLARE_METATYPE(ReplySms)
