#pragma once

#include <QString>
#include <QStringList>

// What the phone sends back for one command, read line by line as it arrives. A command ends
// on a final result code that stands on a line of its own; the line after a message header
// (+CMGL:, +CMGR:) is message data and is never taken for one. Unsolicited lines (+CMTI, RING,
// +CREG, ...) are taken out of the answer and kept apart, with the blank line in front of them.
class AtAnswer {
public:
    enum class Final {
        None,
        Ok,    // OK, or the "> " prompt where one is expected
        Error, // ERROR, +CMS ERROR: n, +CME ERROR: n, and for a dial the call's failures
    };

    struct Options {
        // The name of the command's own answer lines ("+CREG" for AT+CREG?): such a line is
        // the answer, not an unsolicited line. Empty: none.
        QString commandName;
        // Only the prompt is awaited then; an OK is not what the command waits for.
        bool promptExpected = false;
        // NO CARRIER, BUSY, NO ANSWER and NO DIALTONE end a dial.
        bool dial = false;
    };

    AtAnswer() = default;
    explicit AtAnswer(Options options) : m_options(std::move(options)) {}

    // The name of a command line: "+CMGL" for AT+CMGL=4, "" for a basic command such as ATZ.
    static QString commandNameOf(const QString& commandLine);
    // A line that the phone may send at any moment, of its own accord; lines: how many lines
    // it takes (2 for the notices that carry a PDU on the next line).
    static bool isUnsolicited(const QString& line, const QString& commandName,
                              int* lines = nullptr);

    void append(const QString& text);

    // The first final result code, and whether a line of that kind came at all.
    Final final() const { return m_final; }
    bool okSeen() const { return m_okSeen; }
    bool errorSeen() const { return m_errorSeen; }
    // The first final result code's line as it came ("+CMS ERROR: 500"), trimmed; "" before one.
    const QString& finalLine() const { return m_finalLine; }

    // Everything that came, unsolicited lines taken out.
    const QString& text() const { return m_text; }
    // The answer up to and with the first final result code (all of text() before one came).
    QString answer() const;
    // What came after the first final result code: the start of whatever comes next.
    QString rest() const;
    // The line that has not ended yet (with a notice still waiting for its PDU line).
    QString pending() const { return m_text.mid(m_scanned); }
    // The complete lines, unsolicited ones taken out.
    QString completeLines() const { return m_text.left(m_scanned); }
    // Everything as it came, unsolicited lines included.
    const QString& received() const { return m_received; }

    QStringList takeUnsolicited();

private:
    void scan();
    Final finalCode(const QString& line) const;

    Options m_options;
    QString m_text;
    QString m_received;
    qsizetype m_scanned = 0;   // lines before this position are classified
    qsizetype m_finalEnd = -1; // end of the first final result code line
    bool m_dataLineNext = false;
    Final m_final = Final::None;
    QString m_finalLine;
    bool m_okSeen = false;
    bool m_errorSeen = false;
    QStringList m_unsolicited;
};
