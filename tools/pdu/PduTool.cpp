#include "PduTool.h"

#include "LineText.h"
#include "SMScoder.h"
#include "StoredSettings.h"

namespace PduTool {
namespace {

const QString DefaultCentre = QStringLiteral("+79000000000");
constexpr int DefaultValidity = 170;

Outcome wrongUsage(const QString& why) {
    return {2, {}, QStringLiteral("quorvel-pdu: ") + why + u'\n' + usage()};
}

Outcome decode(const QStringList& args) {
    if (args.isEmpty()) {
        return wrongUsage(QStringLiteral("decode needs the PDU in hex"));
    }
    for (const QString& a : args) {
        if (a.startsWith(QStringLiteral("--"))) {
            return wrongUsage(QStringLiteral("decode takes no option ") + a);
        }
    }
    SMScoder coder(StoredSettings::coder());
    coder.setRawSMS(args.join(u' '));
    const DecodedSms& sms = coder.LastDecoded();
    if (sms.text.isEmpty()) {
        return {1, {}, QStringLiteral("error: ") + sms.error + u'\n'};
    }
    return {0,
            QStringLiteral("sender: ") + LineText::escaped(sms.sender) +
                QStringLiteral("\ntime: ") + LineText::isoWithOffset(sms.serviceCentreTime) +
                QStringLiteral("\ntext: ") + LineText::escaped(sms.text) + u'\n',
            {}};
}

Outcome encode(const QStringList& args) {
    bool report = false;
    QString centre = DefaultCentre;
    int validity = DefaultValidity;
    QStringList positional;
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (options && a == u"--") {
            options = false;
        } else if (options && a == u"--report") {
            report = true;
        } else if (options && (a == u"--smsc" || a == u"--validity")) {
            if (i + 1 >= args.size()) {
                return wrongUsage(a + QStringLiteral(" needs a value"));
            }
            const QString value = args[++i];
            if (a == u"--smsc") {
                centre = value;
                continue;
            }
            bool ok = false;
            validity = value.toInt(&ok);
            if (!ok) {
                return wrongUsage(QStringLiteral("--validity needs a whole number, not ") + value);
            }
        } else if (options && a.startsWith(QStringLiteral("--"))) {
            return wrongUsage(QStringLiteral("unknown option ") + a);
        } else {
            positional.append(a);
        }
    }
    if (positional.size() != 2) {
        return wrongUsage(QStringLiteral("encode needs NUMBER and TEXT"));
    }
    SMScoder coder(StoredSettings::coder());
    coder.setReport(report ? 31 : 11);
    QString text = positional[1];
    const QStringList items =
        coder.PrepareSend(positional[0], text, centre, qint16(qBound(-32768, validity, 32767)));
    if (items.isEmpty()) {
        return {1, {}, QStringLiteral("error: the text needs more than 255 parts\n")};
    }
    return {0, items.join(u'\n') + u'\n', {}};
}

} // namespace

QString usage() {
    return QStringLiteral(
        "Usage:\n"
        "  quorvel-pdu decode HEX\n"
        "      Decodes a PDU as the modem lists it (service-centre block first) and prints\n"
        "      three lines: sender, time (the service-centre time stamp in ISO 8601 with its\n"
        "      offset) and text. In sender and text, backslash, TAB, CR and LF are written\n"
        "      \\\\ \\t \\r \\n. A delivery report prints its recipient, its time stamp and\n"
        "      the report line. A PDU that gives no text prints \"error: ...\" on standard\n"
        "      error.\n"
        "  quorvel-pdu encode [--report] [--smsc NUMBER] [--validity N] NUMBER TEXT\n"
        "      Builds the SMS-SUBMIT PDUs that send TEXT to NUMBER, one line per part, each\n"
        "      HEX-length as AT+CMGS takes it. --report asks for a delivery report,\n"
        "      --smsc names the service centre (default +79000000000), --validity sets the\n"
        "      relative validity period octet (default 170, four days). NUMBER may end in\n"
        "      F and a data coding scheme (F16). ToLatin and LongID of Quorvel.ini apply.\n"
        "  quorvel-pdu --help\n"
        "Exit status: 0 done, 1 no text or a text that cannot be sent, 2 wrong usage.\n");
}

Outcome run(const QStringList& args) {
    if (args.isEmpty()) {
        return wrongUsage(QStringLiteral("say decode or encode"));
    }
    const QString& command = args.first();
    if (command == u"--help" || command == u"-h") {
        return args.size() == 1 ? Outcome{0, usage(), {}}
                                : wrongUsage(QStringLiteral("--help takes nothing more"));
    }
    if (command == u"decode") {
        return decode(args.mid(1));
    }
    if (command == u"encode") {
        return encode(args.mid(1));
    }
    return wrongUsage(QStringLiteral("unknown command ") + command);
}

} // namespace PduTool
