#pragma once

#include "journal/JournalReader.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <QStringList>

// What the tests of a running voting share: the voting, a program folder that points at the
// simulated phone, and the journal read back.
namespace RunningSetup {

inline const QString Voting = QStringLiteral("Голосование на бис");
// The third point's answer is what the counter makes of the delivery report below: the text
// up to its first full stop.
inline const QString ReportAnswer =
    QStringLiteral("Отчет о доставке: Доставлено +10987654321 Дата: 23");
inline const QString ListIni = QStringLiteral("[Голосование на бис]\r\n0=Да,Yes\r\n1=Нет,No\r\n"
                                              "2=") +
                               ReportAnswer + QStringLiteral("\r\n");

// The report of a delivery to +10987654321; the decoder gives "Отчет о доставке: Доставлено
// +10987654321 Дата: 23.02.08  10:35:51".
inline const QString ReportPdu = QStringLiteral("07919700000000F0063B0B910189674523F1"
                                                "802032014315008020320153152100");
// A deliver PDU whose user data is empty: no text comes out of it.
inline const QString EmptyPdu =
    QStringLiteral("07919700000000F0040B919700214365F700084210301200002100");

// exchange: the key Exchange of [Phone] ("classic" for the tests that time their steps by the
// classic exchange's pauses); empty: the default.
inline void writeFolder(const TempProgramFolder& folder, const QString& device,
                        const QString& exchange = {}) {
    QString settings = QStringLiteral("[Phone]\r\nDevice=") + device + QStringLiteral("\r\n");
    if (!exchange.isEmpty()) {
        settings += QStringLiteral("Exchange=") + exchange + QStringLiteral("\r\n");
    }
    folder.writeBytes(QStringLiteral("Quorvel.ini"), settings.toUtf8());
    folder.writeBytes(QStringLiteral("List.ini"), ListIni.toUtf8());
}

// One message record of the journal, as the journal's reader gives it back.
struct JournalLine {
    TakenMessage message;
    QString voting() const { return message.votingName; }
    QString msgId() const { return message.msgId; }
    QString sender() const { return message.sender; }
    QString text() const { return message.text; }
    QString pdu() const { return message.pdu; }
    bool repeat() const { return message.repeat; }
};

inline QList<JournalLine> journal(const TempProgramFolder& folder) {
    QList<JournalLine> lines;
    JournalReader reader(folder.file(QStringLiteral("Received.txt")));
    reader.readMore([&lines](const JournalRecord& record) {
        if (record.type == JournalRecord::Type::Message) {
            lines.append({record.message});
        }
    });
    return lines;
}

inline QStringList journalIds(const TempProgramFolder& folder) {
    QStringList ids;
    for (const JournalLine& line : journal(folder)) {
        ids << line.msgId();
    }
    return ids;
}

// The PDUs a memory of the simulated phone holds.
inline QStringList pdusOn(SimulatedPhone& sim, const QString& memory) {
    QStringList pdus;
    for (const QString& entry : sim.list(memory)) {
        pdus << entry.section(u' ', 3).toUpper();
    }
    return pdus;
}

inline QStringList deletions(SimulatedPhone& sim) {
    return sim.commands().filter(QStringLiteral("AT+CMGD="));
}

} // namespace RunningSetup
