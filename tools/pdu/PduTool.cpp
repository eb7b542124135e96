/*
 * Turns command-line arguments into an Outcome, which holds the exit code and the two output
 * texts, without printing anything itself. run picks the command; decode hands the hex to an
 * SMScoder and prints the fields it found, while encode parses its options, checks every value and
 * has an SMScoder build one PDU per part. Wrong usage ends in wrongUsage with exit code 2, and a
 * PDU or text that cannot be handled gives 1. The arguments are checked before a coder is made, so
 * it receives values in range.
 */
#include "tools/pdu/PduTool.h"

#include "files/LineText.h"
#include "files/Settings.h"
#include "sms/PduDecoder.h"
#include "sms/SMScoder.h"

#include <algorithm>

namespace PduTool {
namespace {

// This number and the validity below are written out again in usage(); a change here needs one
// there.
const QString DefaultCentre = QStringLiteral("+79000000000");
// In the relative format the octets 168 to 196 stand for the octet less 166 in days, so 170 is
// four days.
constexpr int DefaultValidity = 170;
// The relative validity period is one octet.
constexpr int MinValidity = 0;
constexpr int MaxValidity = 255;
// An address holds at most this many digits; a data coding scheme is one octet.
constexpr int MostNumberDigits = 20;
constexpr int MaxDataCoding = 255;

const QString ShortUsage =
    QStringLiteral("Usage: quorvel-pdu decode HEX | encode [--report] [--smsc NUMBER] "
                   "[--validity 0..255] NUMBER TEXT | --help | --version\n");

// Nothing goes to standard output, so a script that reads it never takes the usage text for a
// result.
Outcome wrongUsage(const QString& why) {
    return {2, {}, QStringLiteral("quorvel-pdu: ") + why + u'\n' + ShortUsage};
}

// Only ASCII digits pass; QChar::isDigit would let the digits of other scripts through as well. An
// empty text is not a number.
bool isDigits(QStringView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A phone number: an optional "+" and 1 to 20 digits.
bool isNumber(QStringView number) {
    // The plus is cut off first and so does not count towards the 20 digits; a plus alone leaves
    // an empty text, which isDigits refuses.
    if (number.startsWith(u'+')) {
        number = number.mid(1);
    }
    return isDigits(number) && number.size() <= MostNumberDigits;
}

// A destination: a phone number, optionally followed by F and a data coding scheme 0..255.
bool isDestination(const QString& destination) {
    // "+7900F16" splits into the number +7900 and the scheme 16; a small f works too. A trailing F
    // with nothing after it is refused, as are 256 and, for its length, 0016. The size test comes
    // before toInt, so the conversion cannot overflow.
    const qsizetype f = destination.indexOf(u'F', 0, Qt::CaseInsensitive);
    if (f < 0) {
        return isNumber(destination);
    }
    const QStringView dcs = QStringView(destination).mid(f + 1);
    return isNumber(QStringView(destination).left(f)) && isDigits(dcs) && dcs.size() <= 3 &&
           dcs.toInt() <= MaxDataCoding;
}

Outcome decode(const QStringList& args) {
    if (args.isEmpty()) {
        return wrongUsage(QStringLiteral("decode needs the PDU in hex"));
    }
    // All arguments are searched, not just the first, because they are joined into one PDU below
    // and an option among them would become part of the hex.
    for (const QString& a : args) {
        if (a.startsWith(QStringLiteral("--"))) {
            return wrongUsage(QStringLiteral("decode takes no option ") + a);
        }
    }
    SMScoder coder(Settings::coder());
    // Hex that the shell has split at spaces arrives as several arguments and is put together
    // again here.
    coder.setRawSMS(args.join(u' '));
    const DecodedSms& sms = coder.LastDecoded();
    // A well-formed message may carry an empty text; only a PDU that holds none is an error.
    const bool emptyMessage =
        sms.kind != DecodedSms::Kind::None && sms.error == PduDecoder::NoTextError;
    if (sms.text.isEmpty() && !emptyMessage) {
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
    // Turned off by "--", after which everything is positional. That is how a text that itself
    // begins with two dashes can be sent: encode NUMBER -- --hello.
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
            // The index moves past the value, so whatever follows the option is taken as its
            // value, even another option; the checks below then refuse it.
            const QString value = args[++i];
            if (a == u"--smsc") {
                if (!isNumber(value)) {
                    return wrongUsage(QStringLiteral("--smsc takes a phone number (an optional + "
                                                     "and 1 to 20 digits), not ") +
                                      value);
                }
                centre = value;
                continue;
            }
            bool ok = false;
            validity = value.toInt(&ok);
            // isDigits is needed beside toInt, which would also accept a sign, as in "+5".
            if (!ok || !isDigits(value) || validity < MinValidity || validity > MaxValidity) {
                return wrongUsage(QStringLiteral("--validity takes a whole number from %1 to %2, "
                                                 "not %3")
                                      .arg(MinValidity)
                                      .arg(MaxValidity)
                                      .arg(value));
            }
        } else if (options && a.startsWith(QStringLiteral("--"))) {
            return wrongUsage(QStringLiteral("unknown option ") + a);
        } else {
            positional.append(a);
        }
    }
    // The text must be a single argument: two unquoted words make three positionals and end here.
    if (positional.size() != 2) {
        return wrongUsage(QStringLiteral("encode needs NUMBER and TEXT"));
    }
    if (!isDestination(positional[0])) {
        return wrongUsage(QStringLiteral("NUMBER is an optional + and 1 to 20 digits, optionally "
                                         "followed by F and a data coding scheme from 0 to 255, "
                                         "not ") +
                          positional[0]);
    }
    SMScoder coder(Settings::coder());
    coder.setReport(report ? 31 : 11);
    QString text = positional[1];
    // The validity is within 0 to 255 by now, so the cast to qint16 loses nothing.
    const QStringList items =
        coder.PrepareSend(positional[0], text, centre, qint16(qBound(-32768, validity, 32767)));
    // An empty list is the coder's refusal of the text. The command line itself was right, hence
    // exit code 1 and no usage text.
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
        "  quorvel-pdu encode [--report] [--smsc NUMBER] [--validity 0..255] NUMBER TEXT\n"
        "      Builds the SMS-SUBMIT PDUs that send TEXT to NUMBER, one line per part, each\n"
        "      HEX-length as AT+CMGS takes it. --report asks for a delivery report,\n"
        "      --smsc names the service centre (default +79000000000), --validity sets the\n"
        "      relative validity period octet, 0 to 255 (default 170, four days). NUMBER is\n"
        "      an optional + and up to 20 digits and may end in F and a data coding scheme\n"
        "      0 to 255 (F16). ToLatin and LongID of Quorvel.ini apply. An empty text\n"
        "      decodes as an empty text: line.\n"
        "  quorvel-pdu --help\n"
        "  quorvel-pdu --version\n"
        "Exit status: 0 done, 1 no text or a text that cannot be sent, 2 wrong usage.\n");
}

Outcome run(const QStringList& args) {
    if (args.isEmpty()) {
        return wrongUsage(QStringLiteral("say decode or encode"));
    }
    const QString& command = args.first();
    if (command == u"--version") {
        // QStringLiteral needs a string literal, so the build must define QUORVEL_VERSION with its
        // quotes.
        return args.size() == 1 ? Outcome{0,
                                          QStringLiteral("quorvel-pdu %1\n")
                                              .arg(QStringLiteral(QUORVEL_VERSION)),
                                          {}}
                                : wrongUsage(QStringLiteral("--version takes nothing more"));
    }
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
