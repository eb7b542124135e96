#pragma once

#include "files/CoderSettings.h"
#include "sms/DecodedSms.h"

#include <QByteArray>
#include <QString>

// Reads a PDU as a phone lists it (service-centre block, then an SMS-DELIVER, SMS-SUBMIT or
// SMS-STATUS-REPORT) into a DecodedSms. Never fails: damaged input gives its error.
namespace PduDecoder {

// The error of a PDU that is well formed but carries an empty text.
inline const QString NoTextError = QStringLiteral("the message has no text");

DecodedSms decode(const QString& hex, const CoderSettings& settings = {});

// The line that stands for a delivery report: the settings' words, by status class.
QString reportLine(const QString& recipient, const QByteArray& dischargeTime, quint8 status,
                   const CoderSettings& settings);

} // namespace PduDecoder
