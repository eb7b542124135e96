/*
 * Sends queued replies over one phone, a single part per sendNext() call, and journals how each
 * message stands. The message at the head of the queue is encoded and put on record before its
 * first part goes out; later calls send the remaining parts, and finish() records the outcome and
 * moves on to the next message. An empty m_parts means that the head has not been started, and the
 * number of references tells which part is next.
 */
#include "intake/PhoneSender.h"

#include "journal/ReceivedJournal.h"
#include "phone/MobilePhone.h"
#include "sms/SMScoder.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

const QString Ok = QStringLiteral("OK");
const QString NoAnswer = QStringLiteral("No answer");

// "+CMGS: 17": the message reference the network gave the part.
QString referenceIn(const QString& answer) {
    // "+CMGS: 17" gives "17"; an answer without such a line gives an empty string.
    static const QRegularExpression pattern(QStringLiteral("\\+CMGS:\\s*(\\d+)"));
    return pattern.match(answer).captured(1);
}

} // namespace

// Only references are kept, so the phone, the coder and the journal must outlive the sender.
PhoneSender::PhoneSender(MobilePhone& phone, SMScoder& coder, ReceivedJournal& journal)
    : m_phone(phone), m_coder(coder), m_journal(journal) {}

// A reply already waiting or being sent is not queued twice, and the first copy stays. One that
// has ended has left the queue and is no longer compared.
void PhoneSender::queue(const ReplySms& sms) {
    for (const ReplySms& queued : m_queue) {
        if (queued.replyId == sms.replyId) {
            return;
        }
    }
    m_queue.push_back(sms);
}

// Needs a message at the head of the queue. The step takes its replyId before pop_front() destroys
// that message, and both part lists are cleared so that the next head starts afresh.
PhoneSender::Step PhoneSender::finish(Step::Result result, const QString& detail) {
    Step step;
    step.result = result;
    step.replyId = m_queue.front().replyId;
    step.detail = detail;
    const OutgoingRecord::State state = result == Step::Result::Sent ? OutgoingRecord::State::Sent
                                        : result == Step::Result::Failed
                                            ? OutgoingRecord::State::Failed
                                            : OutgoingRecord::State::Unknown;
    // Not written, the record stays at `sending`: taken for unknown later, never sent twice.
    m_journal.append(
        JournalRecord::outgoingState(step.replyId, state, detail, QDateTime::currentDateTime()));
    m_queue.pop_front();
    m_parts.clear();
    m_references.clear();
    return step;
}

PhoneSender::Step PhoneSender::sendNext() {
    if (m_queue.empty()) {
        return {};
    }
    const ReplySms& sms = m_queue.front();
    if (m_parts.isEmpty()) {
        QString text = sms.text;
        const QStringList parts = m_coder.PrepareSend(sms.to, text, sms.smsc, qint16(m_validity));
        if (parts.isEmpty()) {
            return finish(Step::Result::Failed, QStringLiteral("cannot be encoded"));
        }
        if (!m_journal.append(
                JournalRecord::outgoingState(sms.replyId, OutgoingRecord::State::Sending, QString(),
                                             QDateTime::currentDateTime()))) {
            // Nothing goes out that the journal does not know may have gone: tried again later.
            Step step;
            // m_parts stays empty and the message stays at the head, so the next call encodes it
            // and tries to journal it again.
            step.result = Step::Result::NotJournalled;
            step.replyId = sms.replyId;
            step.detail = m_journal.errorString();
            return step;
        }
        m_parts = parts;
    }
    // One reference is added per part sent, even an empty one, so their count is the index of the
    // next part: after one of three parts it is 1, the second part.
    const QString& part = m_parts[m_references.size()];
    // Split at the last dash: "A-B-C" would give "A-B" and "C".
    const qsizetype dash = part.lastIndexOf(u'-');
    m_phone.SendMsg(part.left(dash), part.mid(dash + 1));
    const QString sentAnswer = m_phone.SentAnswer();
    if (m_phone.Error() != Ok) {
        const QString final = m_phone.LastFinal();
        if (sentAnswer.isEmpty() && m_references.isEmpty()) {
            // The prompt never came: no part of it went out.
            return finish(Step::Result::Failed, final.isEmpty() ? NoAnswer : final);
        }
        // Also reached when a later part gets no answer at all: with part 1 of 3 already gone, the
        // message cannot be called unsent.
        if (m_phone.Error() == NoAnswer) {
            // The PDU went to the phone and nothing came back: it may be on its way.
            return finish(Step::Result::Unknown, NoAnswer);
        }
        return finish(Step::Result::Failed, final.isEmpty() ? m_phone.Error() : final);
    }
    m_references << referenceIn(sentAnswer);
    // More parts are left: the step keeps its default result Part and the message stays at the
    // head for the next call.
    if (m_references.size() < m_parts.size()) {
        Step step;
        step.replyId = sms.replyId;
        return step;
    }
    return finish(Step::Result::Sent, m_references.join(u','));
}

std::optional<PhoneSender::Step> PhoneSender::abandonCurrent() {
    // A head without parts has not been put on record as sending, so it stays queued and can be
    // sent later.
    if (m_queue.empty() || m_parts.isEmpty()) {
        return std::nullopt;
    }
    return finish(Step::Result::Unknown, QStringLiteral("line lost"));
}
