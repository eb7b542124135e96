/*
 * Works out the caption and width of each bar from the vote counts, either as shares of the total
 * or relative to the largest count. Whole-number percentages come from one rounding function,
 * which the CSV export calls too, so both show the same figures.
 */
#include "voting/ResultsLayout.h"

#include <algorithm>

namespace ResultsLayout {

qint64 percent(qint64 count, qint64 total) {
    // Integer arithmetic, so that 12.5 is a true half and rounds to 12.
    const qint64 scaled = count * 100;
    qint64 quotient = scaled / total;
    // Doubling the remainder compares it with half the total without fractions. 1 of 8 leaves 12
    // remainder 4, a tie on an even number, so 12; 3 of 8 leaves 37 remainder 4, a tie on an odd
    // one, so 38.
    const qint64 twiceRemainder = 2 * (scaled % total);
    if (twiceRemainder > total || (twiceRemainder == total && quotient % 2 != 0)) {
        ++quotient;
    }
    return quotient;
}

View compute(const std::array<qint64, PointCount>& rowCounts, int mode) {
    View view;
    for (const qint64 count : rowCounts) {
        view.total += count;
    }
    if (mode == Percentages) {
        for (int i = 0; i < PointCount; ++i) {
            if (rowCounts[i] > 0) {
                const qint64 p = percent(rowCounts[i], view.total);
                // At 50 twips per percent, 100% gives 5000, the full bar.
                view.bars[i] = {QString::number(p) + u'%', 50.0 * p};
            } else {
                view.bars[i] = {QStringLiteral("0%"), 0};
            }
        }
        return view;
    }
    const qint64 max = std::max<qint64>(0, *std::max_element(rowCounts.begin(), rowCounts.end()));
    for (int i = 0; i < PointCount; ++i) {
        const qint64 count = rowCounts[i];
        if (count == 0 || max == 0) {
            view.bars[i] = {QString::number(count), 0};
        } else if (count == max) {
            view.bars[i] = {QString::number(count), FullBarTwips};
        } else {
            // Scaled against the largest count: with a maximum of 40, a count of 10 is 1250 twips
            // wide.
            view.bars[i] = {QString::number(count), double(count) * FullBarTwips / double(max)};
        }
    }
    return view;
}

} // namespace ResultsLayout
