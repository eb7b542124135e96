/*
 * Turns the text of a message into a vote and adds it to the count of the answer point it names.
 * countMessage has the message split into an upper-case answer and a repeat number, looks the
 * answer up in the lists given to setAnswers, and adds the repeat to that point's counter. The
 * lists have to be set before the first message, as setAnswers also puts the counters back to
 * zero.
 */
#include "VoteCounter.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <QLocale>

namespace {

QString trimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ') {
        ++begin;
    }
    while (end > begin && text[end - 1] == u' ') {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

namespace VoteCounting {

// Reads the number at the head of the text and ignores what follows: "12abc" gives 12, "1e" gives
// 1 because an exponent needs a digit, "abc" gives 0. A number too big for a double becomes
// infinity, which toInt16 refuses.
double leadingNumber(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    bool digits = false;
    while (i < n && isDigit(text[i])) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            digits = true;
        }
    }
    if (!digits) {
        return 0;
    }
    qsizetype end = i;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) {
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j])) {
                ++j;
            }
            end = j;
        }
    }
    bool ok = false;
    const double value = text.mid(start, end - start).toString().toDouble(&ok);
    return ok && std::isfinite(value) ? value : std::numeric_limits<double>::infinity();
}

std::optional<qint16> toInt16(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double rounded = std::nearbyint(value); // the default rounding mode: halves to even
    // Checked after rounding: 32767.4 still fits, 32767.5 becomes 32768 and is refused. The cast
    // below needs a value in range.
    if (rounded < std::numeric_limits<qint16>::min() ||
        rounded > std::numeric_limits<qint16>::max()) {
        return std::nullopt;
    }
    return static_cast<qint16>(rounded);
}

// The cut at the full stop comes first, so "a-3.5" is answer "A" with repeat 3. A hyphen with no
// number after it gives repeat 0, which countMessage does not count.
VoteText normalise(const QString& message) {
    VoteText result;
    QString text = message;
    // A full stop or hyphen in first position is part of the answer, not a separator.
    const qsizetype stop = text.indexOf(u'.');
    if (stop >= 1) {
        text.truncate(stop);
    }
    const qsizetype hyphen = text.indexOf(u'-');
    if (hyphen >= 1) {
        const auto repeat = toInt16(leadingNumber(QStringView(text).mid(hyphen + 1)));
        result.valid = repeat.has_value();
        result.repeat = repeat.value_or(0);
        text.truncate(hyphen);
    }
    result.text = trimSpaces(text).toUpper();
    return result;
}

// The Russian reading comes first, so both "2,5" and "2.5" are understood; either gives 2.
std::optional<qint16> parseCount(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    double value = QLocale(QLocale::Russian, QLocale::Russia).toDouble(t, &ok);
    if (!ok) {
        value = QLocale::c().toDouble(t, &ok);
    }
    return ok ? toInt16(value) : std::nullopt;
}

int matchPoint(const std::array<QString, PointCount>& answers, const QString& text) {
    // An empty answer would search for ",,", which is what an empty list looks like below.
    if (text.isEmpty()) {
        return -1;
    }
    // The commas make whole entries match: "1" is found in "1,2" but not in "11,2".
    const QString needle = u',' + text + u',';
    for (int j = 0; j < PointCount; ++j) {
        if ((u',' + answers[j] + u',').contains(needle)) {
            return j;
        }
    }
    return -1;
}

} // namespace VoteCounting

void VoteCounter::setAnswers(const std::array<QString, PointCount>& lists) {
    for (int j = 0; j < PointCount; ++j) {
        m_answers[j] = lists[j].toUpper();
    }
    m_counts.fill(0);
}

qint64 VoteCounter::total() const {
    return std::accumulate(m_counts.begin(), m_counts.end(), qint64{0});
}

// Nothing means that the message is no vote, -1 that its answer belongs to no point.
std::optional<int> VoteCounter::countMessage(const QString& message) {
    const VoteText vote = VoteCounting::normalise(message);
    if (!vote.valid || vote.repeat <= 0) {
        return std::nullopt;
    }
    const int point = VoteCounting::matchPoint(m_answers, vote.text);
    if (point < 0) {
        return -1;
    }
    // Keeps the sum of all points within qint32. Once it is full a vote adds 0 but its point is
    // still returned.
    const qint64 room = std::numeric_limits<qint32>::max() - total();
    m_counts[point] += static_cast<qint32>(std::min<qint64>(vote.repeat, room));
    return point;
}
