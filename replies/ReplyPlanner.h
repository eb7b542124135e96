#pragma once

#include "journal/OutgoingRecord.h"
#include "journal/TakenMessage.h"
#include "replies/ReplySettings.h"
#include "voting/ReplyTemplates.h"

#include <deque>
#include <optional>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

// Why a message gets no reply.
enum class NoReply {
    None,           // it gets one
    NoTemplate,     // its outcome earns none, or the voting has no text for it
    TypedIn,        // typed in by the operator: nobody to answer
    CannotReceive,  // an alphanumeric or short sender
    StopWord,       // «СТОП» or «СТАРТ» itself
    Stopped,        // the number asked for no replies
    TooSoon,        // the number had a reply of this kind within [Replies] MinSeconds
    HourLimit,      // the phone has sent [Replies] PerHour replies in the last hour
    AlreadyAnswered // a reply to this message is on record already
};

namespace NoReplyText {
// A short Russian phrase for the status line and the messages window.
QString text(NoReply why);
} // namespace NoReplyText

namespace ReplyAddress {
// Whether a sender can get an SMS back: an international or national number of at least
// MinDigits digits («+79001234567», «89001234567»), not a name («Bank») or a short number.
inline constexpr int MinDigits = 7;
inline constexpr int MostDigits = 20;
bool canReceive(const QString& sender);
// The number's digits, for telling two spellings of one number apart.
QString key(const QString& sender);
} // namespace ReplyAddress

namespace StopWords {
enum class Word { None, Stop, Start };
// «СТОП», «STOP»: no more replies to the number; «СТАРТ», «START»: replies again. Any case,
// blanks around them ignored.
Word of(const QString& text);
} // namespace StopWords

// Decides who gets a reply, from what the journal holds: the replies sent before (one per
// message, the pace per number and kind, the hourly count per phone) and the numbers that said
// «СТОП». Feed it every record in journal order, then ask it about each new message.
class ReplyPlanner {
public:
    void setSettings(const ReplySettings& settings) { m_settings = settings; }
    const ReplySettings& settings() const { return m_settings; }

    // A message taken in (of any voting): «СТОП» and «СТАРТ» change what its number gets.
    void noteMessage(const TakenMessage& message);
    // Whether the number said «СТОП» (and not «СТАРТ» since).
    bool isStopped(const QString& number) const {
        return m_stopped.contains(ReplyAddress::key(number));
    }
    // A reply on record, its kind's name as the journal has it.
    void noteOutgoing(const OutgoingRecord& outgoing);

    struct Decision {
        NoReply why = NoReply::NoTemplate;
        QString text; // what to send, cut to fit, when why is None
    };
    // What the message gets, its outcome having earned kind (none: no reply) and the voting's
    // template for it expanded into text; now: the time of the decision.
    Decision plan(const TakenMessage& message, std::optional<ReplyKind> kind, const QString& text,
                  const QDateTime& now) const;

    // The text as it is sent when it fits maxParts parts; otherwise cut at the last word that
    // lets it fit with «…» after it («...» in the GSM alphabet, which has no «…» and would
    // otherwise make a long Latin text three times longer to send).
    static QString fitted(const QString& text, int maxParts, const CoderSettings& coder);
    // The parts the text takes as the phone sends it.
    static int partsOf(const QString& text, const CoderSettings& coder);

private:
    ReplySettings m_settings;
    QSet<QString> m_stopped;
    QSet<QString> m_answered;
    // Number and kind: when the last reply of that kind went to it.
    QHash<QString, QDateTime> m_lastOfKind;
    // For each phone (via), the times of its replies, oldest first, of the last hour or so.
    QHash<QString, std::deque<QDateTime>> m_perPhone;
};
