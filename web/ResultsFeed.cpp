/*
 * Turns the session's results, the signed record's checkpoint and the chosen reveal into one JSON
 * text and emits it when it differs from the last one. A change in any of the three leads to
 * publish(), which compares the new snapshot with m_last.
 */
#include "web/ResultsFeed.h"

#include "session/VotingSession.h"

ResultsFeed::ResultsFeed(const VotingSession& session, QObject* parent)
    : QObject(parent), m_session(session) {
    connect(&session.results(), &VotingResults::changed, this, &ResultsFeed::publish);
    const SignedRecord& record = session.record();
    const auto takeCheckpoint = [this, &record] {
        setCheckpoint({record.lastSize(), QByteArray::fromBase64(record.lastRoot())});
    };
    connect(&record, &SignedRecord::checkpointed, this, takeCheckpoint);
    // Set without publish(), so construction emits nothing; the next snapshot carries the
    // checkpoint.
    if (record.lastSize() > 0) {
        m_checkpoint = ResultsSnapshot::Checkpoint{record.lastSize(),
                                                   QByteArray::fromBase64(record.lastRoot())};
    }
    m_json = m_last.toJson(m_reveal);
}

void ResultsFeed::setReveal(Reveal reveal) {
    if (reveal == m_reveal) {
        return;
    }
    m_reveal = reveal;
    publish();
}

void ResultsFeed::setCheckpoint(const ResultsSnapshot::Checkpoint& checkpoint) {
    m_checkpoint = checkpoint;
    publish();
}

void ResultsFeed::publish() {
    ResultsSnapshot next = ResultsSnapshot::of(m_session.results());
    next.checkpoint = m_checkpoint;
    // Equal counts keep the earlier time, so a new reveal or checkpoint does not look like a new
    // count.
    next.changed = next.sameCounts(m_last) && m_last.changed.isValid()
                       ? m_last.changed
                       : QDateTime::currentDateTime();
    const bool stateMoved = next.state != m_last.state;
    m_last = std::move(next);
    if (stateMoved) {
        // May change the reveal (a final one ends with a new start), which publishes anew.
        emit stateChanged(m_last.state);
    }
    // Built after the signal: if a listener called setReveal(), the nested publish() has already
    // stored this text and the comparison ends the outer call.
    const QByteArray json = m_last.toJson(m_reveal);
    if (json == m_json) {
        return;
    }
    m_json = json;
    emit published(m_json);
}
