#pragma once

#include <cmath>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

// Form layouts are given in twips (1/1440 inch): 15 twips are one pixel at 96 dpi, scaled by the
// screen's logical dpi. For widget code only.
namespace Twips {

inline double pixelsPerTwip() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    return dpi / 1440.0;
}

inline int toPixels(double twips) {
    return static_cast<int>(std::lround(twips * pixelsPerTwip()));
}

inline QRect rect(double left, double top, double width, double height) {
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

} // namespace Twips
