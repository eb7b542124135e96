/*
 * Rebuilds the reply chain of a voting: the results hand a counted message to the dispatcher,
 * which passes replies to a phone or gateway sink, and the outcome of the sending comes back to it
 * by signals. startReplies takes down the old chain first and returns early when the voting has
 * nothing to send; resumeSending only lets the phones send. The send folder and the counted sink
 * depend on the dispatcher, which fixes the order of taking down.
 */
#include "session/VotingSession.h"

// The replies to voters and the send folder: set up each time a voting opens or starts, by the
// phones for their messages and through Kannel for the gateway's.
#include "gateway/GatewayService.h"
#include "gateway/KannelSender.h"
#include "replies/ReplyDispatcher.h"
#include "replies/SendFolder.h"
#include "voting/VotingList.h"

namespace {

// A voting sends when it has a reply template, or the operator's send folder is set.
bool sends(const ReplyTemplates& templates, const ReplySettings& settings) {
    return templates.any() || !settings.sendFolder.isEmpty();
}

} // namespace

// Reads the templates afresh from the file it is given and leaves m_templates and the dispatcher
// alone; without phones it does nothing.
void VotingSession::resumeSending(const QString& votingName, const QString& listFile,
                                  const ReplySettings& replies) {
    if (m_phones != nullptr && sends(VotingList::readReplies(listFile, votingName), replies)) {
        m_phones->enableSending(replies.validity);
    }
}

void VotingSession::startReplies() {
    // Users go before what they use: the counted sink calls m_replies and the send folder was
    // built on a reference to it, so both are dropped before the dispatcher is destroyed.
    m_results.setCountedSink({});
    m_sendFolder.reset();
    m_replies.reset();
    m_kannel.reset();
    m_templates = VotingList::readReplies(m_listFile, m_votingName);
    if (!sends(m_templates, m_replySettings)) {
        return;
    }
    m_replies = std::make_unique<ReplyDispatcher>(m_journal.path());
    m_replies->setSettings(m_replySettings);
    connect(m_replies.get(), &ReplyDispatcher::statusShown, this, &VotingSession::statusShown);
    connect(m_replies.get(), &ReplyDispatcher::replyChanged, this, &VotingSession::repliesChanged);
    if (m_phones != nullptr) {
        m_phones->enableSending(m_replySettings.validity);
        m_replies->setPhoneSink([this](const QString& via, const ReplySms& sms) {
            bool isNumber = false;
            const int number = via.toInt(&isNumber);
            // A route that is not a whole number is refused here without asking the phones: "2"
            // goes to phone 2, "abc" returns false.
            return isNumber && m_phones->send(number, sms);
        });
        // The dispatcher is the context object, so Qt drops this connection when it is destroyed;
        // otherwise each new start would add one more call per ended send.
        connect(m_phones, &PhonePool::sendEnded, m_replies.get(),
                [this](int, const QString& id, int result, const QString& detail) {
                    m_replies->sendEnded(id, result, detail);
                });
    }
    if (m_gateway && !m_gatewaySettings.sendUrl.isEmpty()) {
        m_kannel = std::make_unique<KannelSender>(m_gatewaySettings);
        ReplyDispatcher* replies = m_replies.get();
        connect(m_kannel.get(), &KannelSender::sent, replies,
                [replies](const QString& id, const QString& reference) {
                    replies->gatewayEnded(id, true, reference);
                });
        connect(m_kannel.get(), &KannelSender::failed, replies,
                [replies](const QString& id, const QString& reason, bool mayHaveGone) {
                    replies->gatewayEnded(id, false, reason, mayHaveGone);
                });
        connect(m_gateway.get(), &GatewayService::deliveryReported, replies,
                [replies](const QString& id, int type, const QString&) {
                    replies->deliveryReported(id, type);
                });
        m_replies->setGatewaySink([this](const QString& via, const ReplySms& sms) {
            m_kannel->send(OutgoingSms{sms.replyId, sms.to, sms.text, via, QString()});
            // True means only that the sender was asked; the outcome comes later through sent or
            // failed.
            return true;
        });
        // No more than Kannel is asked at once: the rest wait in the dispatcher, queued on
        // record, however far the replies fall behind the messages.
        m_replies->setGatewayRoom(
            [this] { return m_kannel->pending() < KannelSender::MaxInFlight; });
    }
    if (!m_replies->start()) {
        emit statusShown(QStringLiteral("Ответы: журнал %1 не прочитан: %2.")
                             .arg(ReceivedJournal::fileName(), m_replies->errorString()));
    }
    // The route is the phone's number as text, the form the phone sink turns back with toInt.
    if (m_phones != nullptr && m_phones->size() > 0) {
        m_replies->setAnnouncementVia(QString::number(m_phones->phone(0).number));
    }
    if (!m_replySettings.sendFolder.isEmpty()) {
        m_sendFolder = std::make_unique<SendFolder>(m_replySettings.sendFolder, *m_replies);
        connect(m_sendFolder.get(), &SendFolder::statusShown, this, &VotingSession::statusShown);
    }
    // With a send folder but no template, the counted sink stays the empty one set at the top, so
    // counted messages get no automatic answer.
    if (!m_templates.any()) {
        return;
    }
    m_results.setCountedSink([this](const TakenMessage& message, const CountOutcome& outcome) {
        const QString answer = outcome.point >= 0 && outcome.point < PointCount
                                   ? m_results.mainAnswer(outcome.point)
                                   : QString();
        m_replies->answer(m_votingName, m_templates, message, outcome, answer);
    });
}
