#include "app/SignalBars.h"

#include "app/Twips.h"

#include <QPainter>

namespace {

// Bar i stands at x = 540 + 120·i on a common base line, each taller than the one before.
constexpr double BarBase = 600;
double barX(int i) {
    return 540 + 120.0 * i;
}
double barTop(int i) {
    return 540 - 60.0 * i;
}

} // namespace

SignalBars::SignalBars(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signalBars"));
    setGeometry(Twips::rect(Left, Top, Width, Height));
    setAccessibleName(QStringLiteral("Уровень сигнала: нет данных"));
}

void SignalBars::clear() {
    m_level.reset();
    setAccessibleName(QStringLiteral("Уровень сигнала: нет данных"));
    update();
}

void SignalBars::setLevel(qint16 level) {
    m_level = level;
    m_look = IndicatorLevels::antenna(level);
    setAccessibleName(QStringLiteral("Уровень сигнала: %1 из 31").arg(level));
    update();
}

void SignalBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Twips::pixelsPerTwip(), Twips::pixelsPerTwip());
    p.translate(-Left, -Top);

    // The antenna: a triangle on a mast with a foot.
    p.setPen(QPen(Qt::black, 0));
    p.drawLine(QPointF(180, 180), QPointF(420, 180));
    p.drawLine(QPointF(180, 180), QPointF(300, 330));
    p.drawLine(QPointF(420, 180), QPointF(300, 330));
    p.drawLine(QPointF(300, 180), QPointF(300, BarBase));
    p.drawLine(QPointF(240, BarBase), QPointF(360, BarBase));

    // Five pixels wide at 96 dpi.
    p.setPen(QPen(m_look.colour, 75, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < visibleBars(); ++i) {
        p.drawLine(QPointF(barX(i), barTop(i)), QPointF(barX(i), BarBase));
    }
}
