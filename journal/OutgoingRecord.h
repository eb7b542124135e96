#pragma once

#include <optional>
#include <QDateTime>
#include <QString>

// A message the program sends: a reply to a voter or a file of the send folder. It is on record
// before anything is sent, and each step of its sending follows as a state record of its own,
// so that after a crash the journal tells what may have gone out.
struct OutgoingRecord {
    enum class State {
        Queued,      // on record, nothing sent yet (the outgoing record itself)
        Sending,     // the phone or the gateway was handed it: it may have gone out
        Sent,        // accepted; detail: the message references, comma-separated
        Failed,      // refused; detail: why («+CMS ERROR: 38», «no answer»)
        Unknown,     // the program stopped while it was being sent: never sent again
        Delivered,   // the delivery report says it arrived
        Undelivered, // the delivery report says it did not; detail: its status
    };

    QDateTime at;
    // What identifies the message among the journal's outgoing records.
    QString id;
    // For the outgoing record itself:
    QString votingName;
    // What sends it: the phone's number ("1", "2", ...) or the gateway's SMSC name.
    QString via;
    QString to;
    // The record key of the message it answers.
    QString answers;
    // The reply's kind (ReplyKinds::name).
    QString kind;
    QString text;
    // For a state record:
    State state = State::Queued;
    QString detail;

    static QString stateName(State state);
    static std::optional<State> stateFromName(QStringView name);
    // A state after which nothing more is sent.
    static bool isFinal(State state) {
        return state != State::Queued && state != State::Sending && state != State::Failed;
    }
};
