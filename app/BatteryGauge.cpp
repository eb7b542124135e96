/*
 * Draws a battery level as a gauge whose left part is painted over with the window colour as the
 * charge falls. Setting or clearing a level stores the look for it, renews the accessible name and
 * asks for a repaint, and painting then works from that stored look, in layers from back to front.
 */
#include "app/BatteryGauge.h"

#include "app/Twips.h"

#include <QPainter>

BatteryGauge::BatteryGauge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("batteryGauge"));
    setGeometry(Twips::rect(Left, Top, Width, Height));
    m_look.dot = m_look.body = QColor(0, 0, 128);
    setAccessibleName(QStringLiteral("Заряд батареи: нет данных"));
}

void BatteryGauge::clear() {
    m_level.reset();
    // A fresh look has no empty width and invalid colours, so the next line must set them.
    m_look = IndicatorLevels::Battery{};
    m_look.dot = m_look.body = QColor(0, 0, 128);
    setAccessibleName(QStringLiteral("Заряд батареи: нет данных"));
    update();
}

void BatteryGauge::setLevel(qint16 level) {
    m_level = level;
    m_look = IndicatorLevels::battery(level);
    setAccessibleName(QStringLiteral("Заряд батареи: %1%").arg(level));
    update();
}

void BatteryGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Draw in the main window's twips.
    p.scale(Twips::pixelsPerTwip(), Twips::pixelsPerTwip());
    p.translate(-Left, -Top);
    const QPen outline(Qt::black, 0);
    const QColor background = palette().color(QPalette::Window);

    p.setPen(outline);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(8340, 180, 195, 255)); // left end
    p.setBrush(m_look.body);
    p.drawEllipse(QRectF(8970, 180, 195, 255)); // rounded right end
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(8400, 180, 645, 255)); // body
    // Tests for a reading, not for a non-zero one: level 0 still paints its 600 twips of empty
    // part, from 8460 to 9060.
    if (m_level) {
        const double emptyLeft = 8460;
        const double emptyWidth = m_look.emptyWidthTwips;
        p.setBrush(background);
        p.drawRect(QRectF(emptyLeft, 195, emptyWidth, 240)); // the empty part
        p.setPen(outline);
        p.drawEllipse(QRectF(emptyLeft + emptyWidth - 195 / 2.0, 180, 195, 255)); // its edge
    }
    p.setPen(outline);
    // These edges come after the empty part, which paints over the lower one at 420.
    p.drawLine(QPointF(8460, 180), QPointF(9080, 180));
    p.drawLine(QPointF(8460, 420), QPointF(9080, 420));
    p.setBrush(m_look.dot);
    p.drawEllipse(QRectF(8385, 255, 105, 105)); // state dot
}
