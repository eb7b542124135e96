// The endpoint's journal writer: groups of messages written on a thread of their own, each
// request answered once its group is on disk.
#include "gateway/GatewayIntake.h"

#include <QDateTime>
#include <QMetaObject>

namespace {

constexpr int Ok = 200;
constexpr int ServiceUnavailable = 503;

} // namespace

// Runs on the intake's own thread, posted there by writerLoop. The two lists run in parallel:
// ticket i belongs to message i, which is how a repeat is told from a new message.
void GatewayIntake::groupWritten(const QList<quint64>& tickets, const QList<TakenMessage>& messages,
                                 bool ok, const QString& error) {
    for (qsizetype i = 0; i < tickets.size(); ++i) {
        const auto it = m_pending.find(tickets.at(i));
        if (it == m_pending.end()) {
            continue; // stopped meanwhile: not answered, sent again
        }
        const Pending pending = *it;
        // The entry is copied out and erased before the answer, so a ticket is answered at most
        // once.
        m_pending.erase(it);
        // A client that went meanwhile is not answered: the gateway sends again.
        if (!ok) {
            respond(pending.connection, ServiceUnavailable, "journal not written\n", pending.close);
        } else if (pending.kind == GatewayVerdict::Kind::Message) {
            respond(pending.connection, Ok, messages.at(i).repeat ? "repeat\n" : "journalled\n",
                    pending.close);
        } else {
            refuse(pending.connection, GatewayRequest::statusFor(pending.kind),
                   pending.reason + QStringLiteral(" (journalled as rejected)"), pending.close);
        }
    }
    if (ok) {
        emit messagesJournalled(messages);
    } else {
        emit journalFailed(error);
    }
}

void GatewayIntake::writerLoop() {
    for (;;) {
        QList<quint64> tickets;
        QList<TakenMessage> messages;
        QSet<QString> groupIds;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // The wait ends with an empty queue only when stopping, so jobs queued before the stop
            // are still written before the loop returns.
            if (m_queue.empty()) {
                return;
            }
            while (!m_queue.empty() && messages.size() < MaxGroupSize) {
                Job job = std::move(m_queue.front());
                m_queue.pop_front();
                TakenMessage& message = job.message;
                if (message.content != TakenMessage::Content::Rejected) {
                    // A repeat is one already in m_seen or earlier in this same group: two new
                    // messages with identity "a" taken together give false, then true. Rejected
                    // messages skip this, so a later valid one with the same identity is not taken
                    // for a repeat.
                    message.repeat =
                        m_seen.contains(message.identity) || groupIds.contains(message.identity);
                    groupIds.insert(message.identity);
                }
                tickets.append(job.ticket);
                messages.append(std::move(message));
            }
        }
        // Local time with a fixed offset: the same line in the journal, without a time-zone
        // look-up for every message.
        const int offset = QDateTime::currentDateTime().offsetFromUtc();
        for (TakenMessage& message : messages) {
            // Same instant, only expressed at the group's one offset.
            message.takenAt = QDateTime::fromMSecsSinceEpoch(message.takenAt.toMSecsSinceEpoch(),
                                                             Qt::OffsetFromUTC, offset);
        }
        QString error;
        const bool ok = m_journal.appendBatch(messages, &error);
        if (ok) {
            // Identities count as seen only once their group is written; after a failed write the
            // message sent again must not pass as a repeat.
            std::lock_guard lock(m_mutex);
            m_seen.unite(groupIds);
        }
        QMetaObject::invokeMethod(
            this,
            [this, tickets, messages, ok, error] { groupWritten(tickets, messages, ok, error); },
            Qt::QueuedConnection);
    }
}

void GatewayIntake::stopWriter() {
    {
        // Set under the mutex so the writer cannot check the flag, miss the notification and then
        // sleep for good.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
}
