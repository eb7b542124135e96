#pragma once

#include <optional>
#include <QList>
#include <QString>

// One line of a +CMGL listing and what the poll makes of it.
struct ListingLine {
    enum class Verdict {
        Taken,       // a whole PDU line under its header: decode, journal, delete
        Header,      // a +CMGL: line
        Short,       // 25 characters or fewer: blank lines, OK, ERROR, notices
        Echo,        // the phone's echo of the listing command
        Stale,       // before the echo: the tail of an earlier command's answer
        NoLineEnd,   // the listing stops inside this line (cut, or still arriving)
        NotHex,      // a long line that is not hexadecimal text
        NoHeader,    // a PDU line without a +CMGL: line right before it
        NoIndex,     // its header gives no readable message index
        NoLength,    // its header gives no readable length
        WrongLength, // its length disagrees with the header: characters were lost or added
    };

    int line = 0; // 0-based position in the listing
    QString text;
    Verdict verdict = Verdict::Short;
    // From the header, for the PDU line under it; -1 when not read.
    int index = -1;
    int tpduLength = -1;
};

// Reads the answer of a listing command. Only whole, undamaged PDU lines are taken: the line
// end must have arrived and the length must agree with the header's TPDU length plus the
// service-centre block the line starts with. Anything else stays on the phone for a later poll.
namespace PhoneListing {

QList<ListingLine> read(const QString& answer);
QList<ListingLine> taken(const QList<ListingLine>& lines);
// The message of an AT+CMGR answer, read from slot index, when it came whole and undamaged.
std::optional<ListingLine> readOne(const QString& answer, int index);

// A short English name of a verdict, for logs and test output.
QString verdictName(ListingLine::Verdict verdict);

} // namespace PhoneListing
