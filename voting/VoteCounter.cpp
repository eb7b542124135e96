/*
 * Reads a message text as an answer with an optional repeat count, and keeps a simple tally per
 * point. The parsing functions hold no state; the counter class on top of them upper-cases its
 * answer lists, because parsed texts come out in upper case and are compared exactly. Numbers are
 * narrowed to 16 bits, and one that does not fit is reported as missing.
 */
#include "voting/VoteCounter.h"

#include "files/TextValue.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <QLocale>

namespace VoteCounting {

std::optional<qint16> toInt16(double value) {
    // NaN has to be caught here, as both range comparisons below would be false for it.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double rounded = std::nearbyint(value); // the default rounding mode: halves to even
    if (rounded < std::numeric_limits<qint16>::min() ||
        rounded > std::numeric_limits<qint16>::max()) {
        return std::nullopt;
    }
    return static_cast<qint16>(rounded);
}

VoteText normalise(const QString& message) {
    VoteText result;
    QString text = message;
    // A full stop or hyphen in first position is part of the answer, not a separator.
    const qsizetype stop = text.indexOf(u'.');
    // The stop is cut before the hyphen is looked for: "да-3.5" becomes "да-3", which gives the
    // answer "ДА" and the repeat 3. With "-5" the hyphen is in first position, so the whole text
    // is the answer.
    if (stop >= 1) {
        text.truncate(stop);
    }
    const qsizetype hyphen = text.indexOf(u'-');
    if (hyphen >= 1) {
        const auto repeat = toInt16(TextValue::leadingNumber(QStringView(text).mid(hyphen + 1)));
        result.valid = repeat.has_value();
        result.repeat = repeat.value_or(0);
        text.truncate(hyphen);
    }
    result.text = TextValue::trimSpaces(text).toUpper();
    return result;
}

std::optional<qint16> parseCount(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    // The Russian form is tried first, where the comma is the decimal sign: "2,5" reads as 2.5 and
    // rounds to 2. Text it refuses gets a second try with a decimal point.
    double value = QLocale(QLocale::Russian, QLocale::Russia).toDouble(t, &ok);
    if (!ok) {
        value = QLocale::c().toDouble(t, &ok);
    }
    return ok ? toInt16(value) : std::nullopt;
}

int matchPoint(const std::array<QString, PointCount>& answers, const QString& text) {
    if (text.isEmpty()) {
        return -1;
    }
    // "," + text + "," within "," + answers + ",", without building either: an occurrence
    // of the text with a comma or the list's end on each side.
    for (int j = 0; j < PointCount; ++j) {
        const QString& list = answers[j];
        // A hit inside a longer entry moves the search on by one character: in "ДАЛЕЕ,ДА" the "ДА"
        // at 0 is followed by a letter, and the one at 6 ends the list and matches.
        for (qsizetype at = list.indexOf(text); at >= 0; at = list.indexOf(text, at + 1)) {
            const qsizetype end = at + text.size();
            if ((at == 0 || list[at - 1] == u',') && (end == list.size() || list[end] == u',')) {
                return j;
            }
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

std::optional<int> VoteCounter::countMessage(const QString& message) {
    const VoteText vote = VoteCounting::normalise(message);
    // An unusable or non-positive repeat gives no value, which callers can tell from -1, a text
    // that matched no answer.
    if (!vote.valid || vote.repeat <= 0) {
        return std::nullopt;
    }
    const int point = VoteCounting::matchPoint(m_answers, vote.text);
    if (point < 0) {
        return -1;
    }
    // Votes beyond the 32-bit total are cut off, yet the point is still returned, even when
    // nothing could be added.
    const qint64 room = std::numeric_limits<qint32>::max() - total();
    m_counts[point] += static_cast<qint32>(std::min<qint64>(vote.repeat, room));
    return point;
}
