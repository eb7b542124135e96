/*
 * Turns raw battery and signal readings into colours and sizes for drawing, clamping them first so
 * that out-of-range values need no separate case.
 */
#include "app/IndicatorLevels.h"

#include <algorithm>

namespace IndicatorLevels {

Battery battery(qint16 level) {
    const int l = std::clamp<int>(level, 0, 100);
    Battery b;
    if (l <= 25) {
        b.dot = QColor(255, 0, 0);
        b.body = QColor(0, 0, 255);
    } else if (l <= 50) {
        b.dot = b.body = QColor(0, 0, 192);
    } else if (l <= 75) {
        b.dot = b.body = QColor(0, 0, 128);
    } else {
        b.dot = b.body = QColor(0, 0, 64);
    }
    // Six twips for each missing percent: level 40 leaves 60 * 6 = 360 twips empty, 100 leaves
    // none and 0 leaves 600.
    b.emptyWidthTwips = (100 - l) * 6.0;
    return b;
}

Antenna antenna(qint16 level) {
    const int l = std::clamp<int>(level, 0, 31);
    if (l <= 3) {
        return {1, QColor(0, 0, 255)};
    }
    if (l <= 7) {
        return {2, QColor(0, 0, 192)};
    }
    if (l <= 11) {
        return {3, QColor(0, 0, 128)};
    }
    const int bars = l <= 15 ? 4 : l <= 20 ? 5 : l <= 25 ? 6 : 7;
    return {bars, QColor(0, 0, 64)};
}

} // namespace IndicatorLevels
