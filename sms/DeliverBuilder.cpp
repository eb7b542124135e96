/*
 * Puts an SMS-DELIVER together octet by octet and gives it as hex. build chooses the coding, cuts
 * a long text and derives a reference; buildParts makes the fields common to the parts once, then
 * adds to each part its own first octet, header and user data. The coding is decided over the
 * whole text, so the parts of one message share it.
 */
#include "sms/DeliverBuilder.h"

#include "sms/GsmAlphabet.h"
#include "sms/MessageParts.h"
#include "sms/PduFields.h"

namespace DeliverBuilder {
namespace {

bool allDigits(QStringView s) {
    if (s.isEmpty()) {
        return false;
    }
    for (QChar c : s) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// The length octet counts digits, not octets, and leaves out the plus: "+79001234567" gives 11. A
// sender that is empty, or a plus with nothing after it, goes to the alphanumeric branch.
QByteArray addressField(const QString& sender) {
    QByteArray field;
    if (sender.startsWith(u'+') && allDigits(QStringView(sender).mid(1))) {
        field.append(char(sender.size() - 1));
        field.append(char(0x91));
        field.append(PduFields::NumberToSemiOctets(sender));
    } else if (allDigits(sender)) {
        field.append(char(sender.size()));
        field.append(char(0x81));
        field.append(PduFields::NumberToSemiOctets(sender));
    } else {
        const QList<quint8> septets = GsmAlphabet::toSeptets(sender);
        // The length is in semi-octets that hold useful bits, rounded up: 5 septets are 35 bits,
        // (35 + 3) / 4 = 9.
        field.append(char((septets.size() * 7 + 3) / 4));
        field.append(char(0xD0));
        field.append(PduFields::PackSeptets(septets));
    }
    return field;
}

QByteArray serviceCentreBlock(const QString& number) {
    const QByteArray digits = PduFields::NumberToSemiOctets(number);
    if (digits.isEmpty()) {
        return QByteArray(1, '\0');
    }
    // Unlike an address field, this length counts octets and includes the type octet: 11 digits
    // fill 6 octets, so it is 7.
    QByteArray block(1, char(digits.size() + 1));
    block.append(char(number.trimmed().startsWith(u'+') ? 0x91 : 0x81));
    block.append(digits);
    return block;
}

QByteArray userData(const QString& part, bool sevenBit, const QByteArray& header) {
    QByteArray ud;
    if (sevenBit) {
        QList<quint8> septets;
        if (!header.isEmpty()) {
            // The header is turned into septets so that the text after it starts on a septet
            // boundary. Six octets are 48 bits but 7 septets need 49; the added zero octet
            // supplies the fill bit.
            septets = PduFields::UnpackSeptets(header + '\0', (header.size() * 8 + 6) / 7);
        }
        septets.append(GsmAlphabet::toSeptets(part));
        ud.append(char(septets.size()));
        ud.append(PduFields::PackSeptets(septets));
        return ud;
    }
    const QByteArray data = header + MessageParts::ucs2(part);
    ud.append(char(data.size()));
    ud.append(data);
    return ud;
}

} // namespace

QList<Pdu> buildParts(const QString& sender, const QStringList& parts,
                      const QDateTime& serviceCentreTime, int referenceBits, int reference,
                      const QString& serviceCentre) {
    const bool sevenBit = GsmAlphabet::fits(parts.join(QString()));
    const bool isLong = parts.size() > 1;
    if (parts.size() > 255) {
        return {};
    }
    const QByteArray centre = serviceCentreBlock(serviceCentre);
    QByteArray head = addressField(sender);
    head.append('\0'); // protocol identifier
    head.append(char(sevenBit ? 0x00 : 0x08));
    head.append(PduFields::writeTimeStamp(serviceCentreTime));

    QList<Pdu> pdus;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        QByteArray header;
        if (isLong && referenceBits == 16) {
            header = QByteArray("\x06\x08\x04", 3);
            header.append(char(reference >> 8));
            header.append(char(reference & 0xFF));
        } else if (isLong) {
            header = QByteArray("\x05\x00\x03", 3);
            header.append(char(reference));
        }
        if (isLong) {
            header.append(char(parts.size()));
            header.append(char(k + 1));
        }
        // 0x04 says that no more messages wait; 0x40 says that the user data begins with a header.
        QByteArray tpdu(1, char(isLong ? 0x44 : 0x04));
        tpdu.append(head);
        tpdu.append(userData(parts[k], sevenBit, header));
        pdus.append({PduFields::octetsToHex(centre + tpdu), int(tpdu.size())});
    }
    return pdus;
}

QList<Pdu> build(const QString& sender, const QString& text, const QDateTime& serviceCentreTime,
                 const QString& serviceCentre) {
    const bool sevenBit = GsmAlphabet::fits(text);
    const int units = sevenBit ? MessageParts::septetCount(text) : int(text.size());
    const bool isLong = units > (sevenBit ? 160 : 70);
    // A part gives up room for its 6-octet header: 160 - 7 septets leave 153, and (140 - 6) / 2
    // leaves 67 UTF-16 units.
    const QStringList parts =
        isLong ? MessageParts::split(text, sevenBit, sevenBit ? 153 : 67) : QStringList{text};
    // A reference of the text's own, so that equal calls build equal PDUs.
    const int reference = qChecksum(text.toUtf8()) % 255 + 1;
    // The remainder plus one lies in 1..255, which fits the one octet of an 8-bit reference.
    return buildParts(sender, parts, serviceCentreTime, 8, reference, serviceCentre);
}

} // namespace DeliverBuilder
