#pragma once

#include "intake/ReplySms.h"

#include <deque>
#include <optional>
#include <QString>
#include <QStringList>

class MobilePhone;
class ReceivedJournal;
class SMScoder;

// Sends the messages queued for one phone, one part (one AT+CMGS) per step, so that the poll
// waits at most for one. Before the first part of a message its state `sending` is on record:
// from there on it may have gone out and is never sent again by a later start; after the last
// part comes `sent` with the message references, or `failed` with why.
class PhoneSender {
public:
    PhoneSender(MobilePhone& phone, SMScoder& coder, ReceivedJournal& journal);

    void setValidity(int validity) { m_validity = validity; }
    void queue(const ReplySms& sms);
    bool hasWork() const { return !m_queue.empty(); }
    int queued() const { return int(m_queue.size()); }

    // What one step ended: nothing yet (a part went, more follow), or the whole message.
    struct Step {
        enum class Result { Part, Sent, Failed, Unknown, NotJournalled };
        Result result = Result::Part;
        QString replyId;
        QString detail; // the references when sent; why otherwise
    };
    Step sendNext();
    // The phone went away in the middle of a message: it may have gone out in part, and is
    // taken for unknown, never sent again; the rest of the queue stays.
    std::optional<Step> abandonCurrent();

private:
    Step finish(Step::Result result, const QString& detail);

    MobilePhone& m_phone;
    SMScoder& m_coder;
    ReceivedJournal& m_journal;
    int m_validity = 167;
    std::deque<ReplySms> m_queue;
    // The parts of the message at the head of the queue, once its sending is on record.
    QStringList m_parts;
    QStringList m_references;
};
