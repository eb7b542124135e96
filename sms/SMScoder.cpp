/*
 * Decodes received PDUs into tab-separated records and turns an outgoing text into the PDUs that
 * carry it. On receipt, setRawSMS stores the hex and DecodePDU refreshes the decoded message and
 * its record together. For sending, PrepareSend picks the coding, splits a long text, puts a
 * ConcatHeader before each part, has TextToPDU encode it and adds the address fields. The
 * settings, report choice and long-message reference persist between calls.
 */
#include "sms/SMScoder.h"

#include "files/TextValue.h"
#include "sms/GsmAlphabet.h"
#include "sms/MessageParts.h"
#include "sms/PduDecoder.h"
#include "sms/PduFields.h"
#include "sms/Transliterate.h"

namespace {

// 140 octets hold 160 septets or 70 UCS2 units. The 6-octet concatenation header leaves 134
// octets, or 67 units; in 7-bit text it takes up 7 septets, leaving 153.
constexpr int SeptetsPerMessage = 160;
constexpr int SeptetsPerPart = 153;
constexpr int OctetsPerMessage = 140;
constexpr int Ucs2PerMessage = 70;
constexpr int Ucs2PerPart = 67;
constexpr int MostParts = 255;
// An address field holds at most 20 semi-octets.
constexpr int MostDigits = 20;

QString hexOctet(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// A number as its digits: "+" and separators (blanks - ( ) .) dropped, read up to the first
// other character, leading zeros dropped; "0" when nothing is left.
QString normaliseNumber(const QString& number) {
    QString digits;
    for (QChar c : number) {
        if (c >= u'0' && c <= u'9') {
            digits.append(c);
        } else if (!(c.isSpace() || c == u'+' || c == u'-' || c == u'(' || c == u')' ||
                     c == u'.')) {
            break;
        }
    }
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits[zeros] == u'0') {
        ++zeros;
    }
    digits.remove(0, zeros);
    return digits.isEmpty() ? QStringLiteral("0") : digits;
}

} // namespace

SMScoder::SMScoder(CoderSettings settings) : m_settings(std::move(settings)) {}

void SMScoder::setSettings(const CoderSettings& settings) {
    if (settings.longId != m_settings.longId) {
        m_longRef = 0;
    }
    m_settings = settings;
}

void SMScoder::setRawSMS(const QString& Value) {
    if (Value.isEmpty()) {
        return;
    }
    m_rawSMS = Value;
    DecodePDU();
}

void SMScoder::DecodePDU() {
    m_decoded = PduDecoder::decode(m_rawSMS, m_settings);
    m_plainSMS = plainRecord(m_decoded);
}

QString SMScoder::plainRecord(const DecodedSms& decoded) {
    if (decoded.text.isEmpty()) {
        return {};
    }
    // Without a valid service-centre time the record takes the current time, so decoding the same
    // PDU later gives a different record.
    const QDateTime time = decoded.serviceCentreTime.isValid()
                               ? decoded.serviceCentreTime.toLocalTime()
                               : QDateTime::currentDateTime();
    return time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + u'\t' + decoded.sender + u'\t' +
           decoded.text;
}

void SMScoder::setReport(qint32 value) {
    m_report = QString::number(value);
}

QString SMScoder::ChooseDCS(const QString& text) {
    return GsmAlphabet::fits(text) ? QStringLiteral("00") : QStringLiteral("08");
}

QString SMScoder::ConcatHeader(int reference, int parts, int part) {
    const QByteArray header{"\x05\x00\x03", 3};
    QByteArray octets = header;
    octets.append(char(reference));
    octets.append(char(parts));
    octets.append(char(part));
    octets.append('\0'); // the fill bit after the header
    QString septets;
    // Six octets alone would yield only 6 septets (48 / 7); the seventh octet lets UnpackSeptets
    // return the 7 asked for.
    for (quint8 s : PduFields::UnpackSeptets(octets, 7)) {
        septets.append(QChar(s));
    }
    return septets;
}

int SMScoder::nextLongRef() {
    if (m_longRef == 0) {
        // m_longRef holds the last reference used, so a longId of 41 makes 42 the first one. Both
        // bounds lead to 1 below.
        m_longRef = qint16(qBound(-1, m_settings.longId.trimmed().toInt(), 256));
    }
    ++m_longRef;
    if (m_longRef >= 256 || m_longRef < 1) {
        m_longRef = 1;
    }
    return m_longRef;
}

QString SMScoder::TextToPDU(QString& Message, const QString& Language, bool bRusLong) {
    QList<quint8> header;
    if (bRusLong) {
        for (qsizetype i = 0; i < 7 && i < Message.size(); ++i) {
            header.append(quint8(Message[i].unicode() & 0x7F));
        }
    }
    if (Language == u"00") {
        QList<quint8> septets = header;
        septets.append(GsmAlphabet::toSeptets(bRusLong ? Message.mid(7) : Message));
        if (septets.size() > SeptetsPerMessage) {
            return {};
        }
        // The length counts septets here but octets in the UCS2 branch: 160 septets give A0 before
        // 140 octets.
        return hexOctet(int(septets.size())) +
               PduFields::octetsToHex(PduFields::PackSeptets(septets));
    }
    QByteArray data;
    if (bRusLong) {
        // Seven septets pack into seven octets; the last holds only the fill bit, which UCS2 text
        // does not need.
        data = PduFields::PackSeptets(header).left(6);
        Message.remove(0, 8);
    }
    data.append(MessageParts::ucs2(Message));
    if (data.size() > OctetsPerMessage) {
        return {};
    }
    return hexOctet(int(data.size())) + PduFields::octetsToHex(data);
}

QStringList SMScoder::PrepareSend(const QString& sNumber, QString& sTextOfSMS, const QString& sSMSC,
                                  qint16 iValPeriod) {
    QString number = sNumber;
    QString overrideDcs;
    // An F in the number may introduce a data coding value: 16 becomes "10" in the PDU. It
    // replaces only the coding octet; the text is still packed as ChooseDCS decides. A value
    // outside 0 to 255 is ignored, though the suffix is cut off all the same.
    const qsizetype f = number.indexOf(u'F', 0, Qt::CaseInsensitive);
    if (f >= 0 && f + 1 < number.size()) {
        // Blanks anywhere in the number are skipped, as a number typed with spaces reads.
        const qint64 value = TextValue::leadingInteger(
            number.mid(f + 1).removeIf([](QChar c) { return c.isSpace(); }));
        number.truncate(f);
        if (value >= 0 && value <= 255) {
            overrideDcs = hexOctet(int(value));
        }
    }
    if (m_settings.toLatin) {
        // Must come before ChooseDCS, so that the Latin spelling can go as 7-bit text; the
        // caller's string changes too.
        sTextOfSMS = Transliterate(sTextOfSMS);
    }
    const QString validity = hexOctet(qBound<int>(0, iValPeriod, 255));
    const QString dcs = ChooseDCS(sTextOfSMS);
    const bool sevenBit = dcs == u"00";

    const QString centre = normaliseNumber(sSMSC);
    QString destination = normaliseNumber(number);
    if (centre.size() > MostDigits || destination.size() > MostDigits) {
        return {};
    }

    QStringList parts;
    const bool isLong = sevenBit ? MessageParts::septetCount(sTextOfSMS) > SeptetsPerMessage
                                 : sTextOfSMS.size() > Ucs2PerMessage;
    QStringList userData;
    if (!isLong) {
        userData.append(TextToPDU(sTextOfSMS, dcs, false));
    } else {
        parts = MessageParts::split(sTextOfSMS, sevenBit, sevenBit ? SeptetsPerPart : Ucs2PerPart);
        if (parts.size() > MostParts) {
            return {};
        }
        // One reference is shared by all parts of the message, and a text refused by the checks
        // above uses none up.
        const int reference = nextLongRef();
        for (qsizetype k = 0; k < parts.size(); ++k) {
            QString message = ConcatHeader(reference, int(parts.size()), int(k + 1));
            if (!sevenBit) {
                // TextToPDU takes this separator off again with the seven header characters, so it
                // is not sent.
                message.append(u'&');
            }
            message.append(parts[k]);
            userData.append(TextToPDU(message, dcs, true));
        }
    }
    // One part that did not fit cancels the whole message, so no incomplete set is returned.
    if (userData.contains(QString())) {
        return {};
    }

    if (destination.startsWith(u'8')) {
        destination[0] = u'7';
    }
    // The centre's length counts octets including the type, so 11 digits give 07; the
    // destination's length counts digits, 0B for the same number.
    const QString centrePart = hexOctet(1 + int(centre.size() + 1) / 2) + QStringLiteral("91") +
                               PduFields::octetsToHex(PduFields::NumberToSemiOctets(centre));
    const QString body =
        QStringLiteral("00") + hexOctet(int(destination.size())) + QStringLiteral("91") +
        PduFields::octetsToHex(PduFields::NumberToSemiOctets(destination)) + QStringLiteral("00") +
        (overrideDcs.isEmpty() ? dcs : overrideDcs) + validity;
    const bool report = m_report == u"31";
    QStringList items;
    for (qsizetype k = 0; k < userData.size(); ++k) {
        // In hex, 11 is a submit with a relative validity period; adding 20 asks for a status
        // report and 40 announces the header. In a long message only the last part asks for a
        // report.
        QString first;
        if (!isLong) {
            first = report ? QStringLiteral("31") : QStringLiteral("11");
        } else {
            first =
                report && k + 1 == userData.size() ? QStringLiteral("71") : QStringLiteral("51");
        }
        const QString tpdu = first + body + userData[k];
        // The length counts the octets of the submit without the centre block, at two hex digits
        // each.
        items.append(centrePart + tpdu + u'-' + QString::number(tpdu.size() / 2));
    }
    return items;
}
