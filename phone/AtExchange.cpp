#include "AtExchange.h"

#include "CodePage.h"
#include "SerialPort.h"

namespace {
const QString NoAnswer = QStringLiteral("No answer");
}

AtExchange::AtExchange(SerialPort& port, std::function<void()> dataIn)
    : m_port(port), m_dataIn(std::move(dataIn)) {}

AtExchange::Operation::Operation(AtExchange& exchange) : m_exchange(exchange) {
    bool idle = false;
    m_refused = !m_exchange.m_busy.compare_exchange_strong(idle, true);
    if (!m_refused) {
        m_exchange.m_interrupt.clear();
    }
}

AtExchange::Operation::~Operation() {
    if (!m_refused) {
        m_exchange.m_busy = false;
    }
}

void AtExchange::Abort() {
    if (m_busy) {
        m_interrupt.raise();
    }
}

QString AtExchange::SendCommand(const QString& command, const QString& awaited, qint16 limit) {
    if (m_interrupt.raised()) {
        m_error = NoAnswer;
        return {};
    }
    m_error.clear();
    WritePort(command + QChar(13));

    QString gathered;
    bool leftEarly = false;
    bool aborted = false;
    for (int cycle = 1; cycle <= limit; ++cycle) {
        PollPort();
        gathered += TakeReceived();
        if (m_interrupt.raised()) {
            aborted = true;
            break;
        }
        if (gathered.contains(awaited)) {
            leftEarly = true;
            break;
        }
        if (gathered.contains(QStringLiteral("ERROR"))) {
            m_error = QStringLiteral("Error");
            leftEarly = true;
            break;
        }
        if (!Pause::wait(CycleMs, m_interrupt)) {
            aborted = true;
            break;
        }
    }
    if (aborted) {
        m_error = NoAnswer;
    } else {
        if (!leftEarly) {
            m_error = NoAnswer;
        }
        if (gathered.contains(awaited)) {
            m_error = QStringLiteral("OK");
        }
    }
    writeLog(gathered);
    return gathered;
}

void AtExchange::PollPort() {
    const QString text = ReadPort();
    if (!text.isEmpty()) {
        m_receiveBuffer += text;
        m_dataArrived = true;
        return;
    }
    if (m_dataArrived) {
        m_dataArrived = false;
        if (m_dataIn) {
            m_dataIn();
        }
    }
}

QString AtExchange::TakeReceived() {
    QString taken;
    taken.swap(m_receiveBuffer);
    return taken;
}

void AtExchange::WritePort(const QString& text) {
    // The outcome is not checked: a failed write shows as a command without an answer.
    for (const QByteArray& piece : SerialPort::writePieces(CodePage::toAnsi(text), WriteSize)) {
        m_port.write(piece);
    }
}

QString AtExchange::ReadPort() {
    return CodePage::fromAnsi(m_port.read(ReadSize));
}

void AtExchange::writeLog(const QString& gathered) {
    if (m_logging && m_logSink) {
        m_logSink(gathered);
    }
}
