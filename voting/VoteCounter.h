#pragma once

#include <array>
#include <optional>
#include <QString>
#include <QStringView>

inline constexpr int PointCount = 5;

// A message text as the counter sees it: cut at its first full stop, its repeat suffix read off,
// trimmed and upper-cased.
struct VoteText {
    QString text;
    // Votes the message carries; 0 or less counts nothing.
    qint32 repeat = 1;
    // False when the repeat count does not fit in 16 bits: the message is dropped.
    bool valid = true;
};

namespace VoteCounting {

VoteText normalise(const QString& message);

// Nearest integer, halves to even; nothing when the result does not fit in 16 bits.
std::optional<qint16> toInt16(double value);

// The number the operator typed as a count of simulated messages, as a locale-aware conversion
// to a 16-bit integer reads it: a decimal comma or point, halves to even; nothing when it is
// not a number or does not fit.
std::optional<qint16> parseCount(const QString& text);

// The first point whose comma-separated list holds text as a whole entry (or a run of
// entries); -1 when none does. An empty text matches nothing.
int matchPoint(const std::array<QString, PointCount>& answers, const QString& text);

} // namespace VoteCounting

// The answers of the loaded voting and the votes counted for each point. Counts and their
// total stay within 32 bits: once the total reaches its limit, further votes are dropped.
class VoteCounter {
public:
    // Upper-cases the lists and sets every count to 0.
    void setAnswers(const std::array<QString, PointCount>& lists);
    const std::array<QString, PointCount>& PointAnswers() const { return m_answers; }
    const std::array<qint32, PointCount>& PointCounts() const { return m_counts; }
    qint64 total() const;

    // Counts one message: the point it voted for, -1 when it matched none, nothing when it
    // carried no votes at all (a repeat count of 0 or less, or one outside 16 bits).
    std::optional<int> countMessage(const QString& message);

private:
    std::array<QString, PointCount> m_answers;
    std::array<qint32, PointCount> m_counts{};
};
