#pragma once

#include "voting/VoteCounter.h"

#include <array>
#include <QString>

// How the five bars are drawn from the counts shown in their rows.
namespace ResultsLayout {

enum Mode { Values = 1, Percentages = 2 };

// A full bar; the framed box behind it is a little wider.
inline constexpr double FullBarTwips = 5000;

struct Bar {
    QString caption; // also the tooltip of the bar and of its box
    double widthTwips = 0;
};

struct View {
    qint64 total = 0;
    std::array<Bar, PointCount> bars;
};

// count × 100 / total, rounded to the nearest integer with halves to even; total > 0.
qint64 percent(qint64 count, qint64 total);

// Percentages for mode 2, values for any other mode.
View compute(const std::array<qint64, PointCount>& rowCounts, int mode);

} // namespace ResultsLayout
