#pragma once

#include "files/CoderSettings.h"
#include "sms/DecodedSms.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The SMS codec: decodes received PDUs into PlainSMS records and builds SMS-SUBMIT PDUs.
class SMScoder {
public:
    explicit SMScoder(CoderSettings settings = {});

    // Report words and transliteration apply from the next call on; the long-message reference
    // starts from the new LongID at the next multi-part message.
    void setSettings(const CoderSettings& settings);
    const CoderSettings& settings() const { return m_settings; }

    // An empty value changes nothing; any other value is stored and decoded at once.
    void setRawSMS(const QString& Value);
    QString RawSMS() const { return m_rawSMS; }
    // Date and time, TAB, sender, TAB, text; "" when the PDU gave no text.
    QString PlainSMS() const { return m_plainSMS; }
    const DecodedSms& LastDecoded() const { return m_decoded; }
    // The PlainSMS record of a decoded message: local date and time, TAB, sender, TAB, text;
    // "" when it has no text.
    static QString plainRecord(const DecodedSms& decoded);

    // One item per message part, each "HEX-length"; an empty list for a text that cannot be sent.
    QStringList PrepareSend(const QString& sNumber, QString& sTextOfSMS, const QString& sSMSC,
                            qint16 iValPeriod);
    void setReport(qint32 value);
    // TP-UDL and TP-UD as hex: 7-bit for Language "00", else UCS2. With bRusLong, Message begins
    // with the seven header septets of ConcatHeader (in UCS2 followed by one separator, and both
    // are taken off Message). "" when the text does not fit one message.
    QString TextToPDU(QString& Message, const QString& Language, bool bRusLong);

private:
    void DecodePDU();

    // "08" when some character is outside the GSM 7-bit alphabet and its extension, else "00".
    static QString ChooseDCS(const QString& text);
    // The concatenation header 05 00 03 reference parts part, as the seven septets it fills in a
    // 7-bit part, each a character of that code.
    static QString ConcatHeader(int reference, int parts, int part);
    int nextLongRef();

    CoderSettings m_settings;
    QString m_rawSMS;
    QString m_plainSMS;
    DecodedSms m_decoded;
    QString m_report = QStringLiteral("11");
    qint16 m_longRef = 0;
};
