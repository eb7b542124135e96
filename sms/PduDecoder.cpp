/*
 * Decodes the hex of one PDU into a DecodedSms. decode turns the hex into octets, skips the
 * service-centre block and picks a read function by the low two bits of the first octet; deliver
 * and submit then meet in readText, while a status report gets a line composed by reportLine. One
 * Reader passes through these functions, so fields must be read in the order they have in the PDU.
 * Its failure sticks, which lets them read several fields and check ok() once.
 */
#include "sms/PduDecoder.h"

#include "files/CodePage.h"
#include "sms/GsmAlphabet.h"
#include "sms/PduFields.h"

namespace PduDecoder {
namespace {

enum class Alphabet { Gsm7, Eight, Ucs2, Compressed };

// Coding groups of the data coding scheme; reserved codings read as the default alphabet.
Alphabet alphabetOf(quint8 dcs) {
    switch (dcs >> 4) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
        // In groups 0 to 7 bit 0x20 means compression and bits 2-3 the alphabet: 0x08 gives (0x08
        // >> 2) & 3 = 2, so UCS2.
        if (dcs & 0x20) {
            return Alphabet::Compressed;
        }
        switch ((dcs >> 2) & 0x03) {
        case 1:
            return Alphabet::Eight;
        case 2:
            return Alphabet::Ucs2;
        default:
            return Alphabet::Gsm7;
        }
    case 0xE:
        return Alphabet::Ucs2;
    case 0xF:
        return (dcs & 0x04) ? Alphabet::Eight : Alphabet::Gsm7;
    default:
        return Alphabet::Gsm7;
    }
}

// Walks the octets; every read past the end fails and leaves the reader failed.
class Reader {
public:
    explicit Reader(const QByteArray& octets) : m_octets(octets) {}

    bool ok() const { return m_ok; }
    qsizetype left() const { return m_octets.size() - m_pos; }

    quint8 octet() {
        if (!m_ok || left() < 1) {
            // A failed reader gives zeros and empty arrays from here on and does not move, so
            // values read after a failure mean nothing until ok() is checked.
            m_ok = false;
            return 0;
        }
        return quint8(m_octets[m_pos++]);
    }
    QByteArray take(qsizetype n) {
        if (!m_ok || n < 0 || left() < n) {
            m_ok = false;
            return {};
        }
        const QByteArray part = m_octets.mid(m_pos, n);
        m_pos += n;
        return part;
    }
    QByteArray rest() { return take(left()); }

    // Length in semi-octets, type of address, digits.
    QString address() {
        const int digits = octet();
        const quint8 type = octet();
        const QByteArray octets = take((digits + 1) / 2);
        return m_ok ? PduFields::PDUToPhone(octets, digits, type) : QString();
    }

private:
    // Only a reference: the octets must outlive the reader, as the local in decode does.
    const QByteArray& m_octets;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

struct UserData {
    QString text;
    QString error;
    MessagePart longPart;
};

// Information elements of the user-data header that tie a part to its long message.
constexpr quint8 ConcatenatedShortReference = 0x00;
constexpr quint8 ConcatenatedLongReference = 0x08;

// The concatenation element of a user-data header (its length octet first). A part number of
// 0 or past the count, or a count of 0 or 1, makes the element void: the text stands alone.
MessagePart concatenationOf(const QByteArray& header) {
    MessagePart found;
    // Position 0 is the header's own length octet. An empty header skips the loop and gives a part
    // whose isPart() is false.
    qsizetype pos = 1;
    while (pos + 1 < header.size()) {
        const quint8 id = quint8(header[pos]);
        const int length = quint8(header[pos + 1]);
        const QByteArray value = header.mid(pos + 2, length);
        // Moving on before the checks lets the continue below pass over other elements without
        // looping on the same one.
        pos += 2 + length;
        if (value.size() != length) {
            break;
        }
        MessagePart part;
        if (id == ConcatenatedShortReference && length == 3) {
            // The element holds reference, count, part, but MessagePart takes part before count,
            // so the last two are swapped: 2A 03 02 is part 2 of 3 with reference 42.
            part = {8, quint8(value[0]), quint8(value[2]), quint8(value[1])};
        } else if (id == ConcatenatedLongReference && length == 4) {
            part = {16, quint8(value[0]) << 8 | quint8(value[1]), quint8(value[3]),
                    quint8(value[2])};
        } else {
            continue;
        }
        // The last concatenation element decides, even a void one, which clears what an earlier
        // one found.
        if (part.count > 1 && part.part >= 1 && part.part <= part.count) {
            found = part;
        } else {
            found = {};
        }
    }
    return found;
}

UserData readUserData(Reader& in, quint8 dcs, bool hasHeader) {
    const int length = in.octet();
    const QByteArray data = in.rest();
    if (!in.ok()) {
        return {{}, QStringLiteral("the PDU ends before its user data"), {}};
    }
    const Alphabet alphabet = alphabetOf(dcs);
    if (alphabet == Alphabet::Compressed) {
        return {{},
                QStringLiteral("compressed text (data coding scheme %1) cannot be read")
                    .arg(PduFields::octetsToHex(QByteArray(1, char(dcs)))),
                {}};
    }
    // The length counts septets in the 7-bit alphabet and octets elsewhere: 160 septets take (1120
    // + 7) / 8 = 140 octets.
    const qsizetype octets = alphabet == Alphabet::Gsm7 ? (length * 7 + 7) / 8 : length;
    if (data.size() < octets) {
        return {{}, QStringLiteral("the user data is shorter than its length"), {}};
    }
    // The size check above guarantees data[0] when the length is not 0. The 1 adds the header's
    // length octet, which does not count itself.
    const int headerOctets = hasHeader && length > 0 ? quint8(data[0]) + 1 : 0;
    const MessagePart longPart = concatenationOf(data.left(headerOctets));
    if (alphabet == Alphabet::Gsm7) {
        const int skip = (headerOctets * 8 + 6) / 7;
        if (skip > length) {
            return {{}, QStringLiteral("the user-data header is longer than the user data"), {}};
        }
        // The septets are unpacked from the start of the header, because the text is aligned to
        // that start; a 6-octet header is then dropped as 7 septets, fill bit included.
        QList<quint8> septets = PduFields::UnpackSeptets(data, length);
        return {GsmAlphabet::fromSeptets(septets.mid(skip)), {}, longPart};
    }
    if (headerOctets > length) {
        return {{}, QStringLiteral("the user-data header is longer than the user data"), {}};
    }
    const QByteArray body = data.mid(headerOctets, length - headerOctets);
    if (alphabet == Alphabet::Eight) {
        return {CodePage::fromAnsi(body), {}, longPart};
    }
    // Two octets, high one first, make one UTF-16 unit: 04 1F is U+041F. An odd octet at the end
    // is left out.
    QString text(body.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        text[i] = QChar(char16_t(quint8(body[2 * i]) << 8 | quint8(body[2 * i + 1])));
    }
    return {text, {}, longPart};
}

QString truncated() {
    return QStringLiteral("the PDU ends before its fields do");
}

// The user data after the fields before it, or why there is none.
void readText(Reader& in, quint8 first, quint8 dcs, DecodedSms& sms) {
    if (!in.ok()) {
        sms.error = truncated();
        return;
    }
    const UserData ud = readUserData(in, dcs, first & 0x40);
    sms.text = ud.text;
    sms.error = ud.error;
    sms.longPart = ud.longPart;
}

void readDeliver(Reader& in, quint8 first, DecodedSms& sms) {
    // The kind is set first, so a PDU cut short still tells its type.
    sms.kind = DecodedSms::Kind::Deliver;
    sms.sender = in.address();
    in.octet(); // protocol identifier
    const quint8 dcs = in.octet();
    sms.serviceCentreTime = PduFields::readTimeStamp(in.take(7));
    readText(in, first, dcs, sms);
}

void readSubmit(Reader& in, quint8 first, DecodedSms& sms) {
    sms.kind = DecodedSms::Kind::Submit;
    in.octet(); // message reference
    // In a submit this address is the recipient's, though it goes into sender.
    sms.sender = in.address();
    in.octet(); // protocol identifier
    const quint8 dcs = in.octet();
    // Bits 3-4 of the first octet give the size of the validity period, which must be skipped to
    // reach the user data: 0x11 gives 2, one octet; 0 means there is none.
    switch ((first >> 3) & 0x03) {
    case 2: // relative
        in.octet();
        break;
    case 1: // enhanced
    case 3: // absolute
        in.take(7);
        break;
    default:
        break;
    }
    readText(in, first, dcs, sms);
}

void readStatusReport(Reader& in, DecodedSms& sms, const CoderSettings& settings) {
    sms.kind = DecodedSms::Kind::StatusReport;
    const quint8 reference = in.octet();
    sms.sender = in.address();
    sms.serviceCentreTime = PduFields::readTimeStamp(in.take(7));
    const QByteArray discharge = in.take(7);
    const quint8 status = in.octet();
    // Checked before the reference and status are stored, so a report cut short keeps them at -1.
    if (!in.ok()) {
        sms.error = truncated();
        return;
    }
    sms.reportReference = reference;
    sms.reportStatus = status;
    sms.text = reportLine(sms.sender, discharge, status, settings);
}

} // namespace

QString reportLine(const QString& recipient, const QByteArray& dischargeTime, quint8 status,
                   const CoderSettings& settings) {
    // 00-1F: delivered; 20-3F: the centre still tries; 40 and above: given up.
    const QString& word = status < 0x20   ? settings.delivered
                          : status < 0x40 ? settings.suspended
                                          : settings.deleted;
    auto field = [&](int i) {
        return i < dischargeTime.size() ? PduFields::SwapDigits(quint8(dischargeTime[i]))
                                        : QString();
    };
    // The octets run year, month, day, hour, minute, second, so 2, 1, 0 puts the day first; the
    // time zone in octet 6 is not shown.
    const QString time = field(2) + u'.' + field(1) + u'.' + field(0) + QStringLiteral("  ") +
                         field(3) + u':' + field(4) + u':' + field(5);
    return QStringLiteral("Отчет о доставке: ") + word + u' ' + recipient +
           QStringLiteral(" Дата: ") + time;
}

DecodedSms decode(const QString& hex, const CoderSettings& settings) {
    DecodedSms sms;
    QString digits;
    digits.reserve(hex.size());
    for (QChar c : hex) {
        if (!c.isSpace()) {
            digits.append(c);
        }
    }
    if (digits.isEmpty()) {
        sms.error = QStringLiteral("the PDU is empty");
        return sms;
    }
    const std::optional<QByteArray> octets = PduFields::hexToOctets(digits);
    if (!octets) {
        sms.error = digits.size() % 2 ? QStringLiteral("the PDU has an odd number of hex digits")
                                      : QStringLiteral("the PDU holds a character that is not hex");
        return sms;
    }
    Reader in(*octets);
    // The block's first octet counts those after it: 07 skips 7 more, 00 none.
    in.take(in.octet()); // service-centre block, 00 when the phone gives none
    const quint8 first = in.octet();
    if (!in.ok()) {
        sms.error = truncated();
        return sms;
    }
    switch (first & 0x03) {
    case 0:
        readDeliver(in, first, sms);
        break;
    case 1:
        readSubmit(in, first, sms);
        break;
    case 2:
        readStatusReport(in, sms, settings);
        break;
    default:
        sms.error = QStringLiteral("reserved message type (first octet %1)")
                        .arg(PduFields::octetsToHex(QByteArray(1, char(first))));
        break;
    }
    // Runs after each message type, so a PDU read without fault but with no text still has an
    // error; its other fields stay filled.
    if (sms.error.isEmpty() && sms.text.isEmpty()) {
        sms.error = NoTextError;
    }
    return sms;
}

} // namespace PduDecoder
