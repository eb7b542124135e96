// The phone worker's sending between polls: kept apart from its connection and its poll.
#include "intake/PhoneSender.h"
#include "intake/PhoneWorker.h"
#include "phone/MobilePhone.h"
#include "sms/SMScoder.h"

#include <QTimer>

void PhoneWorker::enableSending(int validity) {
    if (!m_sender) {
        m_sender = std::make_unique<PhoneSender>(*m_phone, *m_coder, *m_journal);
    }
    m_sender->setValidity(validity);
    // Each reply asks for its status report, which the poll takes in like any message and the
    // replies match to it by its reference.
    constexpr int SubmitWithReport = 31;
    m_coder->setReport(SubmitWithReport);
}

void PhoneWorker::sendMessage(const ReplySms& sms) {
    if (!m_sender || m_interrupted) {
        return;
    }
    m_sender->queue(sms);
    scheduleSend();
}

void PhoneWorker::scheduleSend() {
    if (m_sender && m_sender->hasWork() && !m_sendTimer->isActive()) {
        m_sendTimer->start();
    }
}

void PhoneWorker::sendBetweenPolls() {
    if (!m_sender || !m_sender->hasWork() || m_interrupted || m_state != State::Connected ||
        !m_votingRunning) {
        return;
    }
    // The intake first: a poll that is due, or a message the phone announced, goes before the
    // next part; the poll's end asks for the sending again.
    if (m_announceTimer->isActive() || !m_announced.isEmpty() ||
        (m_pollTimer->isActive() && m_pollTimer->remainingTime() == 0)) {
        return;
    }
    const PhoneSender::Step step = m_sender->sendNext();
    if (m_interrupted) {
        return;
    }
    if (step.result != PhoneSender::Step::Result::Part) {
        emit sendEnded(step.replyId, int(step.result), step.detail);
    }
    if (m_phone->LineLost()) {
        scheduleReconnect(QStringLiteral("порт закрылся"));
        return;
    }
    if (step.result == PhoneSender::Step::Result::NotJournalled) {
        // The journal cannot be written: the poll says so; tried again after it.
        return;
    }
    // A notice that came with the answer is read before the next part.
    m_phone->ReadUnsolicited();
    handleUnsolicited();
    scheduleSend();
}

void PhoneWorker::abandonSending() {
    m_sendTimer->stop();
    if (!m_sender) {
        return;
    }
    if (const auto step = m_sender->abandonCurrent()) {
        emit sendEnded(step->replyId, int(step->result), step->detail);
    }
}
