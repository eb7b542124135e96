#pragma once

#include <QString>

// A phone message is identified by its TPDU, the PDU without the service-centre block: the same
// sender, service-centre time stamp and user data make the same message, whichever phone or
// service centre handed it over.
namespace MessageIdentity {

// Upper-case hex. A PDU whose service-centre block cannot be read is its own identity.
inline QString ofPdu(const QString& pdu) {
    QString hex = pdu.trimmed().toUpper();
    bool ok = false;
    const int centreOctets = hex.left(2).toInt(&ok, 16);
    const qsizetype skip = 2 * (1 + qsizetype(centreOctets));
    if (!ok || hex.size() < skip) {
        return hex;
    }
    return hex.mid(skip);
}

} // namespace MessageIdentity
