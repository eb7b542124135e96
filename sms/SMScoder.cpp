#include "SMScoder.h"

// Placeholder until the codec lands: nothing decodes, nothing encodes.
SMScoder::SMScoder() = default;

void SMScoder::setRowSMS(const QString& Value) {
    if (Value.isEmpty()) {
        return;
    }
    m_rowSMS = Value;
    DecodePDU();
}

void SMScoder::DecodePDU() {
    m_plainSMS.clear();
    m_decoded = DecodedSms{};
}

QStringList SMScoder::PrepareSend(const QString&, QString&, const QString&, qint16) {
    return {};
}

void SMScoder::setReport(qint32 value) {
    m_report = QString::number(value);
}

QString SMScoder::TextToPDU(QString&, const QString&, bool) {
    return {};
}
