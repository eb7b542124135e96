#include "phone/AtAnswer.h"

namespace {

struct UnsolicitedKind {
    const char* prefix;
    int lines;  // the notices of a message or report delivered to us carry its PDU next
    bool whole; // the line is the word itself
};

// Notices a phone sends of its own accord: new messages, reports, calls, the network.
constexpr UnsolicitedKind UnsolicitedKinds[] = {
    {"+CMTI:", 1, false},
    {"+CDSI:", 1, false},
    {"+CBMI:", 1, false},
    {"+CMT:", 2, false},
    {"+CDS:", 2, false},
    {"+CBM:", 2, false},
    {"RING", 1, true},
    {"+CRING:", 1, false},
    {"+CLIP:", 1, false},
    {"+CCWA:", 1, false},
    {"+CREG:", 1, false},
    {"+CGREG:", 1, false},
    {"+CEREG:", 1, false},
    {"+CUSD:", 1, false},
    {"+CIEV:", 1, false},
    {"+CSSI:", 1, false},
    {"+CSSU:", 1, false},
    // A modem that started again: its boot lines, and the SIM's state after it.
    {"RDY", 1, true},
    {"+CFUN:", 1, false},
    {"^BOOT:", 1, false},
    {"+CPIN:", 1, false},
    {"SMS Ready", 1, true},
    {"Call Ready", 1, true},
};

// A header whose next line is the message itself (a PDU, or a text in text mode).
constexpr const char* MessageHeaders[] = {"+CMGL:", "+CMGR:"};

constexpr const char* ErrorPrefixes[] = {"+CMS ERROR:", "+CME ERROR:"};
constexpr const char* DialFailures[] = {"NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE"};

bool isLineEnd(QChar c) {
    return c == u'\r' || c == u'\n';
}

// The end of the line that starts at from (its CR, LF or CR LF included); -1 when the line
// has not ended yet.
qsizetype lineEnd(const QString& text, qsizetype from, qsizetype* contentEnd) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (isLineEnd(text[i])) {
            *contentEnd = i;
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                return i + 2;
            }
            return i + 1;
        }
    }
    return -1;
}

} // namespace

QString AtAnswer::commandNameOf(const QString& commandLine) {
    const QString upper = commandLine.trimmed().toUpper();
    if (!upper.startsWith(QStringLiteral("AT+"))) {
        return {};
    }
    qsizetype end = 3;
    while (end < upper.size() && upper[end].isLetter()) {
        ++end;
    }
    return upper.mid(2, end - 2);
}

bool AtAnswer::isUnsolicited(const QString& line, const QString& commandName, int* lines) {
    const QString trimmed = line.trimmed();
    for (const UnsolicitedKind& kind : UnsolicitedKinds) {
        const QLatin1String prefix(kind.prefix);
        if (kind.whole ? trimmed != prefix : !trimmed.startsWith(prefix)) {
            continue;
        }
        // AT+CREG? is answered with +CREG: lines of its own.
        if (!commandName.isEmpty() && prefix == commandName + u':') {
            return false;
        }
        if (lines != nullptr) {
            *lines = kind.lines;
        }
        return true;
    }
    return false;
}

AtAnswer::Final AtAnswer::finalCode(const QString& line) const {
    const QString trimmed = line.trimmed();
    if (trimmed == u"OK") {
        return m_options.promptExpected ? Final::None : Final::Ok;
    }
    if (trimmed == u"ERROR") {
        return Final::Error;
    }
    for (const char* prefix : ErrorPrefixes) {
        if (trimmed.startsWith(QLatin1String(prefix))) {
            return Final::Error;
        }
    }
    if (m_options.dial) {
        for (const char* failure : DialFailures) {
            if (trimmed == QLatin1String(failure)) {
                return Final::Error;
            }
        }
    }
    return Final::None;
}

void AtAnswer::append(const QString& text) {
    m_received += text;
    m_text += text;
    scan();
}

void AtAnswer::scan() {
    for (;;) {
        // The LF of a CR LF whose CR ended an earlier read.
        if (m_scanned > 0 && m_scanned < m_text.size() && m_text[m_scanned] == u'\n' &&
            m_text[m_scanned - 1] == u'\r') {
            ++m_scanned;
            continue;
        }
        qsizetype contentEnd = 0;
        const qsizetype next = lineEnd(m_text, m_scanned, &contentEnd);
        if (next < 0) {
            break;
        }
        const QString line = m_text.mid(m_scanned, contentEnd - m_scanned);
        if (m_dataLineNext) {
            m_dataLineNext = false;
            m_scanned = next;
            continue;
        }
        if (line.isEmpty()) {
            m_scanned = next;
            continue;
        }
        int lines = 1;
        if (isUnsolicited(line, m_options.commandName, &lines)) {
            qsizetype cutEnd = next;
            QString notice = line;
            if (lines == 2) {
                qsizetype pduEnd = 0;
                cutEnd = lineEnd(m_text, next, &pduEnd);
                if (cutEnd < 0) {
                    break; // its PDU line is still on its way
                }
                notice += QStringLiteral("\r\n") + m_text.mid(next, pduEnd - next);
            }
            qsizetype cutStart = m_scanned;
            // The blank line a notice comes with: CR LF that stands as a line of its own.
            if (cutStart >= 2 && m_text[cutStart - 2] == u'\r' && m_text[cutStart - 1] == u'\n' &&
                (cutStart == 2 || isLineEnd(m_text[cutStart - 3])) && cutStart - 2 >= m_finalEnd) {
                cutStart -= 2;
            }
            m_unsolicited.append(notice);
            m_text.remove(cutStart, cutEnd - cutStart);
            m_scanned = cutStart;
            continue;
        }
        const Final code = finalCode(line);
        m_okSeen = m_okSeen || code == Final::Ok;
        m_errorSeen = m_errorSeen || code == Final::Error;
        if (code != Final::None && m_final == Final::None) {
            m_final = code;
            m_finalEnd = next;
            m_finalLine = line.trimmed();
        }
        for (const char* header : MessageHeaders) {
            if (line.startsWith(QLatin1String(header))) {
                m_dataLineNext = true;
            }
        }
        m_scanned = next;
    }
    // The prompt of AT+CMGS comes without a line end.
    if (m_final == Final::None && m_options.promptExpected &&
        m_text.mid(m_scanned).trimmed() == u">") {
        m_final = Final::Ok;
        m_okSeen = true;
        m_finalEnd = m_text.size();
        m_finalLine = QStringLiteral(">");
    }
}

QString AtAnswer::answer() const {
    if (m_finalEnd < 0) {
        return m_text;
    }
    qsizetype end = m_finalEnd;
    // The LF of a final line whose CR came at the end of an earlier read.
    if (end > 0 && end < m_text.size() && m_text[end - 1] == u'\r' && m_text[end] == u'\n') {
        ++end;
    }
    return m_text.left(end);
}

QString AtAnswer::rest() const {
    return m_text.mid(answer().size());
}

QStringList AtAnswer::takeUnsolicited() {
    QStringList taken;
    taken.swap(m_unsolicited);
    return taken;
}
