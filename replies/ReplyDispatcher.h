#pragma once

#include "intake/ReplySms.h"
#include "journal/JournalReader.h"
#include "journal/ReceivedJournal.h"
#include "replies/ReplyPlanner.h"
#include "voting/ReplyTemplates.h"
#include "voting/RuleCounter.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// The replies of a running program: each is decided by the planner, put on record, and handed
// to the phone that took the message in (or the gateway it came by); their states come back
// from there and from the journal. Retries go 60 s and 5 min after a failure, no more; one
// whose sending was on record when the program stopped is never sent again, one only queued
// is sent once. Lives on the session's thread.
class ReplyDispatcher : public QObject {
    Q_OBJECT
public:
    // Tries in all, and the waits before the second and the third.
    static constexpr int Tries = 3;
    static constexpr int RetryDelaysS[] = {60, 300};

    // What sends a message by the phone or gateway named via; false when there is none.
    using Sink = std::function<bool(const QString& via, const ReplySms& sms)>;

    explicit ReplyDispatcher(const QString& journalPath, QObject* parent = nullptr);

    void setSettings(const ReplySettings& settings);
    const ReplySettings& settings() const { return m_planner.settings(); }
    void setPhoneSink(Sink sink) { m_phoneSink = std::move(sink); }
    void setGatewaySink(Sink sink) { m_gatewaySink = std::move(sink); }
    // Whether the gateway takes another request now. While it does not, its replies wait here,
    // only queued on record (so a stop sends them once later rather than leaving them unknown),
    // and go in their order as its requests end. Unset: it takes every one at once.
    void setGatewayRoom(std::function<bool()> room) { m_gatewayRoom = std::move(room); }
    // Tests shorten the waits between tries.
    void setRetryDelaysMs(QList<int> delays) { m_retryDelaysMs = std::move(delays); }

    // Reads what the journal holds of replies and of «СТОП», then goes on from each reply's
    // last state: the queued are sent, those cut off while being sent become unknown, failed
    // ones with tries left are tried again in time. False, with errorString(), when the
    // journal cannot be read.
    bool start();
    QString errorString() const { return m_error; }

    // A message of the voting counted live, with what became of it; answer: the main text of
    // the answer it counted for.
    void answer(const QString& votingName, const ReplyTemplates& templates,
                const TakenMessage& message, const CountOutcome& outcome, const QString& answer);
    // The phone reports a message handed to it (PhoneSender::Step::Result), its state already
    // on record.
    void sendEnded(const QString& replyId, int result, const QString& detail);
    // The gateway took a message (reference: its request's) or refused it; put on record here.
    // mayHaveGone: a failure after which the reply may have gone out all the same.
    void gatewayEnded(const QString& replyId, bool sent, const QString& detail,
                      bool mayHaveGone = false);
    // A delivery report on a reply: delivered to the phone or not (GatewayReport types 1, 2 and
    // 16; the others say nothing final).
    void deliveryReported(const QString& replyId, int type);

    // A message of the send folder: sent by the phone named via (setAnnouncementVia).
    struct Announcement {
        QString reason;          // why it cannot be sent; empty when it is on record
        bool retryLater = false; // the journal could not be written: try the file again later
    };
    void setAnnouncementVia(const QString& via) { m_announcementVia = via; }
    Announcement announce(const QString& to, const QString& text);
    static QString announcementKind() { return QStringLiteral("folder"); }

    struct Reply {
        OutgoingRecord record;
        OutgoingRecord::State state = OutgoingRecord::State::Queued;
        QString detail;
        QDateTime stateAt;
        // The message references its parts were sent with (the phone's), for its reports.
        QStringList references;
        // Failed tries, as the journal has them and as the phone reported them: the same
        // failure comes both ways.
        int failuresOnRecord = 0;
        int failuresReported = 0;
        int failures() const { return std::max(failuresOnRecord, failuresReported); }
        // Sent by the gateway (the message it answers came by it), else by a phone.
        bool byGateway() const { return record.answers.startsWith(QStringLiteral("gateway:")); }
    };
    // The reply to the message of that record key, if one is on record.
    const Reply* replyTo(const QString& recordKey) const;
    const QList<Reply>& replies() const { return m_replies; }
    // Why the last message given to answer() got no reply (None: it got one).
    NoReply lastDecision() const { return m_lastDecision; }

signals:
    void statusShown(const QString& text);
    // A reply to the message of that record key was put on record or changed its state.
    void replyChanged(const QString& answers);

private:
    void catchUp();
    void take(const JournalRecord& record);
    // A phone's status report: the reply sent by that phone with its reference gets its state.
    void applyReport(const TakenMessage& report);
    void dispatch(Reply& reply);
    void hand(Reply& reply);
    void handWaiting();
    void retryLater(const QString& id, qint64 inMs);
    enum class From { Journal, Report, Here };
    bool setState(const QString& id, OutgoingRecord::State state, const QString& detail, From from);
    Reply* find(const QString& id);
    QDateTime now() const { return QDateTime::currentDateTime(); }

    ReceivedJournal m_journal;
    JournalReader m_reader;
    ReplyPlanner m_planner;
    Sink m_phoneSink;
    Sink m_gatewaySink;
    std::function<bool()> m_gatewayRoom;
    std::deque<QString> m_gatewayWaiting; // ids of replies waiting for room at the gateway
    QList<int> m_retryDelaysMs{RetryDelaysS[0] * 1000, RetryDelaysS[1] * 1000};
    QList<Reply> m_replies;
    QHash<QString, qsizetype> m_byId;
    QHash<QString, qsizetype> m_byAnswers;
    QHash<QString, QDateTime> m_hourNoticeShown;
    QString m_announcementVia = QStringLiteral("1");
    // Status reports read before start() has gone through the whole journal, applied then.
    QList<TakenMessage> m_reports;
    bool m_started = false;
    NoReply m_lastDecision = NoReply::NoTemplate;
    QString m_error;
};
