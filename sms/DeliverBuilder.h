#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Builds the SMS-DELIVER PDUs that a phone would list for a text received from a sender, the
// way a network delivers it: GSM 7-bit when every character is in the default alphabet or its
// extension, else UCS2; a long text as concatenated parts. Each item is the hex text with the
// service-centre block in front, as +CMGL lists it. For the simulated phone and for tests.
namespace DeliverBuilder {

struct Pdu {
    QString hex;    // service-centre block + TPDU
    int tpduLength; // octets after the service-centre block, as +CMGL gives it
};

// sender: "+79001234567" (international), digits (national) or letters (alphanumeric).
QList<Pdu> build(const QString& sender, const QString& text, const QDateTime& serviceCentreTime,
                 const QString& serviceCentre = QStringLiteral("+79000000000"));

// The parts of one long message cut where the caller says, with an 8-bit or a 16-bit
// reference (referenceBits 8 or 16), in part order. Each part must fit one message.
QList<Pdu> buildParts(const QString& sender, const QStringList& parts,
                      const QDateTime& serviceCentreTime, int referenceBits, int reference,
                      const QString& serviceCentre = QStringLiteral("+79000000000"));

} // namespace DeliverBuilder
