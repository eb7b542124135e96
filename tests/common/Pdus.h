#pragma once

#include <QString>

// SMS-DELIVER PDUs as a phone lists them (service-centre block first), with the TPDU length
// a +CMGL header gives for them.
namespace Pdus {

struct Pdu {
    QString hex;
    int tpduLength;
};

// +10987654321, GSM 7-bit "Hi"; service centre +12345678901.
inline const Pdu Hi{QStringLiteral("07912143658709F1040B910189674523F1000080203201431521"
                                   "02C834"),
                    21};
// +79001234567, UCS2 "ДА".
inline const Pdu Da{QStringLiteral("07919700000000F0040B919700214365F700084210301200002104"
                                   "04140410"),
                    23};
// +79007654321, UCS2 "НЕТ".
inline const Pdu Net{QStringLiteral("07919700000000F0040B919700674523F10008421030120000210604"
                                    "1D04150422"),
                     25};
// "ДА" again, without a service-centre address.
inline const Pdu DaNoCentre{QStringLiteral("00040B919700214365F7000842103012000021040414"
                                           "0410"),
                            23};
// A deliver PDU whose user data is empty: no text comes out of it.
inline const Pdu Empty{QStringLiteral("07919700000000F0040B919700214365F700084210301200002100"),
                       19};

} // namespace Pdus
