#pragma once

#include "web/ResultsSnapshot.h"
#include "web/Reveal.h"

#include <QByteArray>
#include <QObject>

class VotingSession;

// Lives on the window's thread beside the session: each time the results change (at most about
// ten times a second) it takes a snapshot, applies the reveal and hands the finished JSON on by
// a queued signal, so that no viewer ever reaches the voting itself.
class ResultsFeed : public QObject {
    Q_OBJECT
public:
    explicit ResultsFeed(const VotingSession& session, QObject* parent = nullptr);

    void setReveal(Reveal reveal);
    Reveal reveal() const { return m_reveal; }
    // The reveal the pages get: final counts before the end are held back as hidden ones.
    Reveal effectiveReveal() const { return m_last.effective(m_reveal); }
    const ResultsSnapshot& snapshot() const { return m_last; }
    QByteArray json() const { return m_json; }

    // The signed journal's latest checkpoint, carried by every snapshot from now on.
    void setCheckpoint(const ResultsSnapshot::Checkpoint& checkpoint);

    // Takes a snapshot now (the results changed, or the server has just started).
    void publish();

signals:
    void published(const QByteArray& json);
    // The voting's state changed (opened, started, ended, closed).
    void stateChanged(ResultsSnapshot::State state);

private:
    const VotingSession& m_session;
    Reveal m_reveal = Reveal::Live;
    ResultsSnapshot m_last;
    std::optional<ResultsSnapshot::Checkpoint> m_checkpoint;
    QByteArray m_json;
};
