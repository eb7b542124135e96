/*
 * Carries replies and announcements from a journal line through a phone or gateway sink to their
 * last state. The journal is the memory: catchUp() reads its new lines, filtered by wanted(), into
 * take(), which rebuilds the replies, their states and the planner's knowledge. start() does this
 * first and then resumes what was left unfinished. answer() and announce() put a new record in the
 * journal before they dispatch it, and results return through sendEnded(), gatewayEnded(),
 * deliveryReported() and applyReport(). m_byId and m_byAnswers hold positions in m_replies, so its
 * entries must not be removed or reordered.
 */
#include "replies/ReplyDispatcher.h"

#include "intake/PhoneSender.h"
#include "sms/PduDecoder.h"

#include <algorithm>
#include <QTimer>
#include <QUuid>
#include <utility>

namespace {

using State = OutgoingRecord::State;
constexpr qint64 HourMs = 3600 * 1000;
// The text field of a message line, and the longest one a stop word takes in UTF-8 with blanks.
constexpr int MessageTextField = 12;
constexpr qsizetype LongestStopWord = 24;

// The lines a reply's planner needs: outgoing ones, and messages that may be a stop word.
// The field of a message line that names its content, and the name of a status report's.
constexpr int MessageContentField = 9;
const QByteArray ReportContent = QByteArrayLiteral("\treport\t");

// Picks lines on the raw bytes, before they are parsed. If take() ever needs another kind of line,
// it has to be let through here as well.
bool wanted(QByteArrayView line) {
    if (JournalFormat::isOutgoingLine(line)) {
        return true;
    }
    if (line.size() < 2 || line[0] != 'M' || line[1] != '\t') {
        return false;
    }
    qsizetype at = 0;
    for (int field = 0; field < MessageContentField && at >= 0; ++field) {
        // Every round finds the next tab, stepping past the one just found. After nine rounds, at
        // is the tab in front of field 9, counting the leading M as field 0, which is why
        // ReportContent begins with a tab.
        at = line.indexOf('\t', at + (field == 0 ? 0 : 1));
    }
    if (at >= 0 && line.sliced(at).startsWith(ReportContent)) {
        return true;
    }
    // Now the start of field 12, the text: the place after the twelfth tab. A line with fewer
    // fields is not wanted.
    qsizetype start = 0;
    for (int field = 0; field < MessageTextField; ++field) {
        start = line.indexOf('\t', start);
        if (start < 0) {
            return false;
        }
        ++start;
    }
    const qsizetype end = line.indexOf('\t', start);
    // The text must be closed by a tab, not empty and at most 24 bytes long. Longer messages
    // cannot be a stop word and are skipped.
    return end >= 0 && end - start <= LongestStopWord && end > start;
}

// Gives "r-" and 32 hexadecimal digits, with no braces or dashes.
QString newId() {
    return QStringLiteral("r-") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

ReplyDispatcher::ReplyDispatcher(const QString& journalPath, QObject* parent)
    : QObject(parent), m_journal(journalPath), m_reader(journalPath) {
    m_reader.setLineFilter(wanted);
}

void ReplyDispatcher::setSettings(const ReplySettings& settings) {
    m_planner.setSettings(settings);
    m_retryDelaysMs = settings.retryDelaysMs;
}

// The pointer leads into m_replies, so it must not be kept across an append, which may move the
// entries.
ReplyDispatcher::Reply* ReplyDispatcher::find(const QString& id) {
    const auto it = m_byId.constFind(id);
    return it == m_byId.cend() ? nullptr : &m_replies[*it];
}

// Announcements are never found here, as they answer no message and are not entered in
// m_byAnswers.
const ReplyDispatcher::Reply* ReplyDispatcher::replyTo(const QString& recordKey) const {
    const auto it = m_byAnswers.constFind(recordKey);
    return it == m_byAnswers.cend() ? nullptr : &m_replies[*it];
}

void ReplyDispatcher::take(const JournalRecord& record) {
    if (record.isMessage()) {
        if (record.message.content == TakenMessage::Content::DeliveryReport) {
            // Until start() has read the whole journal, the state that carries a reply's
            // references may still be missing, so reports are held back. Afterwards they are
            // applied as they are read.
            if (m_started) {
                applyReport(record.message);
            } else {
                m_reports.append(record.message);
            }
            return;
        }
        m_planner.noteMessage(record.message);
        return;
    }
    const OutgoingRecord& o = record.outgoing;
    if (record.type == JournalRecord::Type::Outgoing) {
        // One this dispatcher put on record itself is known already.
        if (m_byId.contains(o.id)) {
            return;
        }
        Reply reply;
        reply.record = o;
        reply.stateAt = o.at;
        // The size before the append is the position the reply is about to take; the append has to
        // come after both inserts.
        m_byId.insert(o.id, m_replies.size());
        if (!o.answers.isEmpty()) {
            m_byAnswers.insert(o.answers, m_replies.size());
        }
        m_replies.append(reply);
        m_planner.noteOutgoing(o);
        return;
    }
    if (record.type == JournalRecord::Type::OutgoingState) {
        setState(o.id, o.state, o.detail, From::Journal);
        // setState() stamps the present time. The journal's own time replaces it, because start()
        // reckons from it how much of a retry delay has already passed.
        if (Reply* reply = find(o.id)) {
            reply->stateAt = o.at;
        }
    }
}

// A read error is only noted in m_error: start() refuses to go on with it, while answer() and
// announce() continue with what has been read.
void ReplyDispatcher::catchUp() {
    if (!m_reader.readMore([this](const JournalRecord& record) { take(record); })) {
        m_error = m_reader.errorString();
    }
}

bool ReplyDispatcher::start() {
    m_error.clear();
    catchUp();
    if (!m_error.isEmpty()) {
        return false;
    }
    // Set only after a full read of the journal; from here on take() applies delivery reports
    // directly.
    m_started = true;
    // Reports that came while the program was away, once every state on record is known.
    for (const TakenMessage& report : std::exchange(m_reports, {})) {
        applyReport(report);
    }
    const QDateTime at = now();
    for (qsizetype i = 0; i < m_replies.size(); ++i) {
        Reply& reply = m_replies[i];
        switch (reply.state) {
        case OutgoingRecord::State::Queued:
            dispatch(reply);
            break;
        case OutgoingRecord::State::Sending:
            // It may have gone out before the program stopped: never sent twice.
            setState(reply.record.id, OutgoingRecord::State::Unknown, QStringLiteral("interrupted"),
                     From::Here);
            break;
        case OutgoingRecord::State::Failed:
            // At least one failure is needed, as the count less one is the place in the list of
            // delays. A reply that has used up its tries stays failed.
            if (reply.failures() < Tries && reply.failures() >= 1) {
                // What is left of the delay after the time the program was away: with a delay of
                // 60000 ms and a failure 45000 ms ago, 15000 remain. A delay that ran out
                // meanwhile is raised from a negative number to 0.
                const qint64 wait =
                    m_retryDelaysMs.value(reply.failures() - 1, 0) - reply.stateAt.msecsTo(at);
                retryLater(reply.record.id, std::max<qint64>(0, wait));
            }
            break;
        default:
            break;
        }
    }
    return true;
}

bool ReplyDispatcher::setState(const QString& id, OutgoingRecord::State state,
                               const QString& detail, From from) {
    Reply* reply = find(id);
    if (reply == nullptr) {
        return false;
    }
    // Only states that arise here are written. One read from the journal is there already, and
    // gatewayEnded() writes its own before it reports. If writing fails, the user is told and the
    // state still takes effect in memory.
    if (from == From::Here &&
        !m_journal.append(JournalRecord::outgoingState(id, state, detail, now()))) {
        emit statusShown(QStringLiteral("Состояние ответа не записано в журнал: %1.")
                             .arg(m_journal.errorString()));
    }
    if (state == OutgoingRecord::State::Failed) {
        // The same failure can arrive twice, once as a report and once when catchUp() reads its
        // journal line. Adding both to one counter would use up the tries too fast, so they are
        // counted apart.
        ++(from == From::Journal ? reply->failuresOnRecord : reply->failuresReported);
    }
    if (state == State::Sent) {
        // The detail of a sent reply lists its message references: "17,18" becomes "17" and "18",
        // one of which applyReport() looks for.
        reply->references = detail.split(u',', Qt::SkipEmptyParts);
    }
    reply->state = state;
    reply->detail = detail;
    reply->stateAt = now();
    // For an announcement the key is empty, since it answers no message.
    emit replyChanged(reply->record.answers);
    return true;
}

void ReplyDispatcher::dispatch(Reply& reply) {
    // Gateway replies queue up when there is a function that tells whether the gateway has room;
    // all others are handed over at once.
    if (reply.byGateway() && m_gatewaySink && m_gatewayRoom) {
        m_gatewayWaiting.push_back(reply.record.id);
        handWaiting();
        return;
    }
    hand(reply);
}

void ReplyDispatcher::handWaiting() {
    // First come, first served, for as long as there is room. gatewayEnded() calls this again when
    // a request ends.
    while (!m_gatewayWaiting.empty() && m_gatewayRoom()) {
        Reply* reply = find(m_gatewayWaiting.front());
        // Taken off before it is handed over, so that a call back into this loop from the sink
        // would go on with the next reply, not repeat this one.
        m_gatewayWaiting.pop_front();
        // The state may have changed while the reply waited; only one that is still to be sent may
        // go.
        if (reply != nullptr && (reply->state == OutgoingRecord::State::Queued ||
                                 reply->state == OutgoingRecord::State::Failed)) {
            hand(*reply);
        }
    }
}

void ReplyDispatcher::hand(Reply& reply) {
    const ReplySms sms{reply.record.id, reply.record.to, reply.record.text,
                       reply.byGateway() ? reply.record.via : settings().serviceCentre};
    const Sink& sink = reply.byGateway() ? m_gatewaySink : m_phoneSink;
    // The Sending line must be on record before the request leaves. After a sudden stop, start()
    // turns Sending into Unknown and leaves it, whereas a reply still Queued on record would be
    // sent a second time. If the line cannot be written, the request does not go.
    if (reply.byGateway() && sink) {
        // A phone journals this itself just before AT+CMGS; the gateway's request goes from here.
        if (!m_journal.append(
                JournalRecord::outgoingState(reply.record.id, State::Sending, QString(), now()))) {
            emit statusShown(
                QStringLiteral("Ответ на номер %1 не отправлен: журнал не записан (%2).")
                    .arg(reply.record.to, m_journal.errorString()));
            return;
        }
        // Set directly, because setState() with From::Here would write the same line again.
        reply.state = State::Sending;
    }
    if (!sink || !sink(reply.record.via, sms)) {
        emit statusShown(QStringLiteral("Ответ на номер %1 ждёт: нет телефона %2.")
                             .arg(reply.record.to, reply.record.via));
    }
}

void ReplyDispatcher::retryLater(const QString& id, qint64 inMs) {
    // The timer keeps the id, not a reference, as m_replies may have grown and moved by then. The
    // state is looked at again for the same reason: something else may have settled the reply.
    // With this as the context, the timer dies with the dispatcher.
    QTimer::singleShot(std::chrono::milliseconds(inMs), this, [this, id] {
        if (Reply* reply = find(id); reply && reply->state == OutgoingRecord::State::Failed) {
            dispatch(*reply);
        }
    });
}

void ReplyDispatcher::answer(const QString& votingName, const ReplyTemplates& templates,
                             const TakenMessage& message, const CountOutcome& outcome,
                             const QString& answer) {
    // What the journal holds up to this message: a «СТОП» just before it, the phones' states.
    catchUp();
    // An outcome without a kind gives an empty text and still goes to the planner, so that the
    // reason for not replying comes from one place.
    const std::optional<ReplyKind> kind = replyKindFor(outcome);
    const QString text =
        kind ? ReplyText::expand(templates.text(*kind), answer, outcome.votes, votingName)
             : QString();
    const QDateTime at = now();
    const ReplyPlanner::Decision decision = m_planner.plan(message, kind, text, at);
    m_lastDecision = decision.why;
    if (decision.why == NoReply::HourLimit) {
        // One notice an hour for each origin, however many replies are refused: after one at
        // 10:00, a refusal at 10:30 is silent and one at 11:00 shows it again. An origin not seen
        // before has an invalid time and is shown at once.
        QDateTime& shown = m_hourNoticeShown[message.origin];
        if (!shown.isValid() || shown.msecsTo(at) >= HourMs) {
            shown = at;
            emit statusShown(
                QStringLiteral("Ответы: предел %1 в час исчерпан (ключ PerHour раздела "
                               "[Replies]); пока он не освободится, ответов не будет.")
                    .arg(settings().perHour));
        }
    }
    if (decision.why != NoReply::None) {
        return;
    }
    const bool byGateway = message.source == TakenMessage::Source::Gateway;
    // Checked before anything is written, so no queued reply stays in the journal for a later
    // start() to send. The reason is given as NoTemplate.
    if (!(byGateway ? bool(m_gatewaySink) : bool(m_phoneSink))) {
        m_lastDecision = NoReply::NoTemplate;
        return;
    }
    Reply reply;
    reply.record.at = at;
    reply.record.id = newId();
    reply.record.votingName = votingName;
    reply.record.via = message.origin;
    reply.record.to = message.sender;
    reply.record.answers = message.recordKey();
    // Reading the kind relies on the planner having refused an outcome without one.
    reply.record.kind = ReplyKinds::name(*kind);
    reply.record.text = decision.text;
    reply.stateAt = at;
    // The journal comes first: if it cannot be written, nothing is kept in memory and nothing is
    // sent.
    if (!m_journal.append(JournalRecord::outgoingMessage(reply.record))) {
        emit statusShown(QStringLiteral("Ответ на номер %1 не отправлен: журнал не записан (%2).")
                             .arg(message.sender, m_journal.errorString()));
        return;
    }
    // The planner has to be told here, because take() skips this record when catchUp() reads it
    // back.
    m_planner.noteOutgoing(reply.record);
    m_byId.insert(reply.record.id, m_replies.size());
    m_byAnswers.insert(reply.record.answers, m_replies.size());
    m_replies.append(reply);
    emit replyChanged(reply.record.answers);
    // The stored entry is passed, not the local copy, whose changes of state would be lost.
    dispatch(m_replies.last());
}

void ReplyDispatcher::sendEnded(const QString& replyId, int result, const QString& detail) {
    Reply* reply = find(replyId);
    if (reply == nullptr) {
        return;
    }
    using Result = PhoneSender::Step::Result;
    // These states are set with From::Report, so setState() does not write them to the journal.
    switch (Result(result)) {
    case Result::Sent:
        setState(replyId, OutgoingRecord::State::Sent, detail, From::Report);
        break;
    case Result::Unknown:
        setState(replyId, OutgoingRecord::State::Unknown, detail, From::Report);
        break;
    case Result::Failed: {
        setState(replyId, OutgoingRecord::State::Failed, detail, From::Report);
        const int failures = reply->failures();
        if (failures < Tries) {
            // The first failure takes the first delay, the second the next one; past the end of
            // the list the wait is 0. The message shows whole seconds, so 90500 ms reads as 90.
            const int wait = m_retryDelaysMs.value(failures - 1, 0);
            emit statusShown(QStringLiteral("Ответ на номер %1 не отправлен (%2): попытка "
                                            "повторится через %3 с.")
                                 .arg(reply->record.to, detail)
                                 .arg(wait / 1000));
            retryLater(replyId, wait);
        } else {
            emit statusShown(
                QStringLiteral("Ответ на номер %1 не отправлен и после %2 попыток (%3).")
                    .arg(reply->record.to)
                    .arg(Tries)
                    .arg(detail));
        }
        break;
    }
    case Result::NotJournalled:
        // Nothing went out; it waits in the phone's queue for the journal.
        break;
    // Changes nothing: the reply keeps its state until one of the closing results comes.
    case Result::Part:
        break;
    }
}

void ReplyDispatcher::gatewayEnded(const QString& replyId, bool sent, const QString& detail,
                                   bool mayHaveGone) {
    if (find(replyId) == nullptr) {
        return;
    }
    // A request whose answer never came may have gone out: unknown, never sent again.
    mayHaveGone = mayHaveGone && !sent;
    const State state = sent ? State::Sent : mayHaveGone ? State::Unknown : State::Failed;
    // Written here because sendEnded() does not write. A failure to write is shown, and the result
    // still counts in memory.
    if (!m_journal.append(JournalRecord::outgoingState(replyId, state, detail, now()))) {
        emit statusShown(QStringLiteral("Состояние ответа не записано в журнал: %1.")
                             .arg(m_journal.errorString()));
    }
    using Result = PhoneSender::Step::Result;
    // Success outranks doubt: Unknown is passed only when the request was not confirmed but may
    // have gone out. Only a plain failure leads to another try.
    sendEnded(replyId,
              int(sent          ? Result::Sent
                  : mayHaveGone ? Result::Unknown
                                : Result::Failed),
              detail);
    // Its request has ended: the next waiting one may go.
    if (m_gatewayRoom) {
        // A failed reply returns only through its timer, even when its delay is 0, so those
        // already waiting go ahead of it.
        handWaiting();
    }
}

void ReplyDispatcher::deliveryReported(const QString& replyId, int type) {
    // The gateway's report types: 1 delivered, 2 undelivered, 16 refused by the SMSC.
    constexpr int Delivered = 1;
    constexpr int Undelivered = 2;
    constexpr int SmscRejected = 16;
    // Any other type leaves the state as it is. These states arise here, so they are written to
    // the journal, a refusal with its type as the detail.
    if (type == Delivered) {
        setState(replyId, State::Delivered, QString(), From::Here);
    } else if (type == Undelivered || type == SmscRejected) {
        setState(replyId, State::Undelivered, QString::number(type), From::Here);
    }
}

ReplyDispatcher::Announcement ReplyDispatcher::announce(const QString& to, const QString& text) {
    Announcement result;
    // Brings in a stop word that has just been journalled, so the check below already respects it.
    catchUp();
    // The refusal of the number is the only planner rule applied to an announcement; plan(), which
    // can answer with the hourly limit, is not asked.
    if (m_planner.isStopped(to)) {
        result.reason = QStringLiteral("номер отказался от сообщений (СТОП)");
        return result;
    }
    if (!m_phoneSink) {
        result.reason = QStringLiteral("нет телефона для отправки");
        return result;
    }
    Reply reply;
    reply.record.at = now();
    reply.record.id = newId();
    reply.record.via = m_announcementVia;
    reply.record.to = to;
    reply.record.kind = announcementKind();
    reply.record.text = text;
    reply.stateAt = reply.record.at;
    if (!m_journal.append(JournalRecord::outgoingMessage(reply.record))) {
        // Only a journal failure asks the caller to try again; the other two refusals leave this
        // flag alone.
        result.retryLater = true;
        result.reason = m_journal.errorString();
        return result;
    }
    m_planner.noteOutgoing(reply.record);
    m_byId.insert(reply.record.id, m_replies.size());
    m_replies.append(reply);
    dispatch(m_replies.last());
    // An empty reason means that the announcement is on record and was dispatched, not that it has
    // gone out; its result comes later through sendEnded().
    return result;
}

void ReplyDispatcher::applyReport(const TakenMessage& report) {
    // The gateway's reports take another way, deliveryReported(), where the reply's id is known
    // and no search by reference is needed.
    if (report.repeat || report.source != TakenMessage::Source::Phone) {
        return;
    }
    const DecodedSms decoded = PduDecoder::decode(report.pdu.section(u' ', 0, 0));
    if (decoded.kind != DecodedSms::Kind::StatusReport || decoded.reportReference < 0) {
        return;
    }
    const QString reference = QString::number(decoded.reportReference);
    // The latest reply of that phone sent with that reference: references go round at 256.
    for (qsizetype i = m_replies.size() - 1; i >= 0; --i) {
        Reply& reply = m_replies[i];
        // A reference alone is not enough, since each phone counts its own; the phone that took
        // the report must be the one that sent the reply.
        if (reply.record.via != report.origin || reply.byGateway() ||
            !reply.references.contains(reference)) {
            continue;
        }
        if (reply.state != State::Sent) {
            // Reported already (a long reply's every part reports): the first report tells.
            return;
        }
        // 00-1F: delivered; 20-3F: the centre still tries; 40 and above: given up.
        constexpr int StillTrying = 0x20;
        constexpr int GivenUp = 0x40;
        // A status between the two limits keeps the reply Sent, so a later report can still settle
        // it: 0x30 changes nothing, a following 0x00 makes it Delivered, while 0x46 makes it
        // Undelivered with the detail "70".
        if (decoded.reportStatus < StillTrying) {
            setState(reply.record.id, State::Delivered, QString(), From::Here);
        } else if (decoded.reportStatus >= GivenUp) {
            setState(reply.record.id, State::Undelivered, QString::number(decoded.reportStatus),
                     From::Here);
        }
        return;
    }
}
