#pragma once

#include <QColor>
#include <QtGlobal>

// What the battery gauge and the signal bars show for a level read from the phone.
namespace IndicatorLevels {

struct Battery {
    QColor dot;  // the state dot
    QColor body; // the body and its rounded right end
    double emptyWidthTwips = 0;
};

struct Antenna {
    int bars = 0; // of seven
    QColor colour;
};

// Levels outside 0..100 (and 0..31) are drawn as the nearest end of the range.
Battery battery(qint16 level);
Antenna antenna(qint16 level);

} // namespace IndicatorLevels
