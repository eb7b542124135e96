/*
 * Turns the history of taken messages and outgoing records into a yes or no for each new message,
 * and trims the text of a yes to the allowed number of parts. The two note methods build up the
 * state: stopped numbers, answered messages, the last time per number and kind, and recent times
 * per phone. The planning method just reads that state, so a reply it grants counts against later
 * ones once its record is fed back in. Numbers are compared by their digits throughout, so spacing
 * and punctuation make no difference.
 */
#include "replies/ReplyPlanner.h"

#include "sms/GsmAlphabet.h"
#include "sms/SMScoder.h"

#include <algorithm>

namespace {

// A number any service centre takes, only to count the parts of a text.
const QString CountingNumber = QStringLiteral("+70000000000");
constexpr qint64 HourSeconds = 3600;
const QString Ellipsis = QStringLiteral("…");
const QString GsmEllipsis = QStringLiteral("...");

// The tab keeps the two halves apart, so the pace is held per number and kind: "+7 900 123-45-67"
// with kind K gives "79001234567", a tab and "K".
QString kindKey(const QString& number, const QString& kindName) {
    return ReplyAddress::key(number) + u'\t' + kindName;
}

} // namespace

namespace NoReplyText {

QString text(NoReply why) {
    switch (why) {
    case NoReply::None:
        return QStringLiteral("ответ отправляется");
    case NoReply::NoTemplate:
        return QStringLiteral("ответа не предусмотрено");
    case NoReply::TypedIn:
        return QStringLiteral("сообщение введено вручную");
    case NoReply::CannotReceive:
        return QStringLiteral("отправителю нельзя ответить");
    case NoReply::StopWord:
        return QStringLiteral("на СТОП и СТАРТ не отвечают");
    case NoReply::Stopped:
        return QStringLiteral("номер отказался от ответов (СТОП)");
    case NoReply::TooSoon:
        return QStringLiteral("такой ответ уже отправлен недавно");
    case NoReply::HourLimit:
        return QStringLiteral("превышен предел ответов в час");
    case NoReply::AlreadyAnswered:
        return QStringLiteral("ответ уже отправлен");
    }
    // Reached just by a value outside the enumerators; with no default case above, compilers can
    // warn when a new reason has no phrase.
    return {};
}

} // namespace NoReplyText

namespace ReplyAddress {

// One leading plus is dropped and the rest must be 7 to 20 ASCII digits: "+79001234567" leaves 11
// and passes, while a number with blanks or dashes inside is refused.
bool canReceive(const QString& sender) {
    QStringView number = QStringView(sender).trimmed();
    if (number.startsWith(u'+')) {
        number = number.sliced(1);
    }
    if (number.size() < MinDigits || number.size() > MostDigits) {
        return false;
    }
    return std::all_of(number.begin(), number.end(),
                       [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A sender without digits falls back to its trimmed upper-case name, so such senders don't all
// share one empty key.
QString key(const QString& sender) {
    QString digits;
    for (const QChar c : sender) {
        if (c.isDigit()) {
            digits += c;
        }
    }
    return digits.isEmpty() ? sender.trimmed().toUpper() : digits;
}

} // namespace ReplyAddress

namespace StopWords {

// The whole message has to be the word: " стоп " counts, "стоп, спасибо" does not.
Word of(const QString& text) {
    const QString word = text.trimmed().toUpper();
    if (word == u"СТОП" || word == u"STOP") {
        return Word::Stop;
    }
    if (word == u"СТАРТ" || word == u"START") {
        return Word::Start;
    }
    return Word::None;
}

} // namespace StopWords

void ReplyPlanner::noteMessage(const TakenMessage& message) {
    if (message.content != TakenMessage::Content::Text || message.text.size() > 16 ||
        message.source == TakenMessage::Source::Simulated) {
        return;
    }
    // The later word wins, which is why messages must come in journal order.
    switch (StopWords::of(message.text)) {
    case StopWords::Word::Stop:
        m_stopped.insert(ReplyAddress::key(message.sender));
        break;
    case StopWords::Word::Start:
        m_stopped.remove(ReplyAddress::key(message.sender));
        break;
    case StopWords::Word::None:
        break;
    }
}

void ReplyPlanner::noteOutgoing(const OutgoingRecord& outgoing) {
    // A record that answers no message skips these marks but still counts in its phone's hour
    // below.
    if (!outgoing.answers.isEmpty()) {
        m_answered.insert(outgoing.answers);
        QDateTime& last = m_lastOfKind[kindKey(outgoing.to, outgoing.kind)];
        // An older record arriving late must not move the last time back, or the pace would be let
        // go too early.
        if (!last.isValid() || outgoing.at > last) {
            last = outgoing.at;
        }
    }
    std::deque<QDateTime>& times = m_perPhone[outgoing.via];
    // Kept in order of time: the journal's order, and clocks that step back do not break it.
    times.insert(std::upper_bound(times.begin(), times.end(), outgoing.at), outgoing.at);
    // Measured from the newest time held, not from the present, so the list stays short but can
    // hold stale times; plan() counts its own hour again. With 10:00:00, 10:30:00 and 11:00:01 the
    // first is 3601 s old and goes.
    while (!times.empty() && times.front().secsTo(times.back()) > HourSeconds) {
        times.pop_front();
    }
}

// The first check that fails gives the reason, so their order decides what the operator is told
// when several apply.
ReplyPlanner::Decision ReplyPlanner::plan(const TakenMessage& message,
                                          std::optional<ReplyKind> kind, const QString& text,
                                          const QDateTime& now) const {
    Decision decision;
    if (message.source == TakenMessage::Source::Simulated) {
        decision.why = NoReply::TypedIn;
        return decision;
    }
    if (message.content == TakenMessage::Content::Text &&
        StopWords::of(message.text) != StopWords::Word::None) {
        decision.why = NoReply::StopWord;
        return decision;
    }
    if (!kind || text.trimmed().isEmpty()) {
        decision.why = NoReply::NoTemplate;
        return decision;
    }
    if (!ReplyAddress::canReceive(message.sender)) {
        decision.why = NoReply::CannotReceive;
        return decision;
    }
    if (m_stopped.contains(ReplyAddress::key(message.sender))) {
        decision.why = NoReply::Stopped;
        return decision;
    }
    if (m_answered.contains(message.recordKey())) {
        decision.why = NoReply::AlreadyAnswered;
        return decision;
    }
    const auto last = m_lastOfKind.constFind(kindKey(message.sender, ReplyKinds::name(*kind)));
    // The window reaches both ways, for a clock set back. With 60 s and a last reply at 12:00:00,
    // both 12:00:30 and 11:59:30 are too soon, while 12:01:00 and 11:58:00 pass.
    if (last != m_lastOfKind.cend() && last->secsTo(now) < m_settings.minSeconds &&
        last->secsTo(now) > -m_settings.minSeconds) {
        decision.why = NoReply::TooSoon;
        return decision;
    }
    const auto sent = m_perPhone.constFind(message.origin);
    if (sent != m_perPhone.cend()) {
        const QDateTime from = now.addSecs(-HourSeconds);
        // A reply exactly an hour old is already outside; times later than now still count. With a
        // limit of 600, the 600th reply passes with 599 counted and the next is refused.
        const auto inHour =
            std::distance(std::upper_bound(sent->begin(), sent->end(), from), sent->end());
        if (inHour >= m_settings.perHour) {
            decision.why = NoReply::HourLimit;
            return decision;
        }
    }
    decision.why = NoReply::None;
    decision.text = fitted(text, m_settings.maxParts, m_settings.coder);
    return decision;
}

int ReplyPlanner::partsOf(const QString& text, const CoderSettings& coder) {
    SMScoder counting(coder);
    QString copy = text;
    return int(counting.PrepareSend(CountingNumber, copy, QString(), 0).size());
}

// Tries the whole text first, then the longest run of whole words, then a cut inside the first
// word.
QString ReplyPlanner::fitted(const QString& text, int maxParts, const CoderSettings& coder) {
    const int most = std::max(1, maxParts);
    const int parts = partsOf(text, coder);
    if (parts > 0 && parts <= most) {
        return text;
    }
    const QString& ellipsis = GsmAlphabet::fits(text) ? GsmEllipsis : Ellipsis;
    // The ends of words, longest prefix first found by halving.
    QList<qsizetype> ends;
    // Each entry is the index of the first blank after a word: "one two three" gives 3 and 7. The
    // end of the text is not listed, as the whole text has already failed to fit.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i].isSpace() && !text[i - 1].isSpace()) {
            ends.append(i);
        }
    }
    const auto fits = [&](qsizetype end) {
        const int n = partsOf(text.first(end) + ellipsis, coder);
        return n > 0 && n <= most;
    };
    // Ends below lo fit and those from hi on do not, which relies on a longer prefix never taking
    // fewer parts. With five ends of which three fit, mid goes 2, 4, 3 and lo stops at 3, so
    // ends[2] is used.
    qsizetype lo = 0;
    qsizetype hi = ends.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (fits(ends[mid])) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo > 0) {
        return text.first(ends[lo - 1]) + ellipsis;
    }
    // One word longer than the room: cut inside it, by characters.
    qsizetype chars = 0;
    qsizetype top = text.size();
    while (chars < top) {
        // Rounded up so that the range shrinks: at chars 4 and top 5 it tries 5, where rounding
        // down would try 4 forever. If nothing fits, chars stays 0 and the ellipsis goes alone.
        const qsizetype mid = (chars + top + 1) / 2;
        if (fits(mid)) {
            chars = mid;
        } else {
            top = mid - 1;
        }
    }
    return text.first(chars) + ellipsis;
}
