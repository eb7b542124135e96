#pragma once

#include "app/IndicatorLevels.h"

#include <optional>
#include <QWidget>

// The antenna symbol and the seven signal bars beside it; no bar shows before the first reading.
class SignalBars : public QWidget {
    Q_OBJECT
public:
    // The symbol's place on the main window, in twips.
    static constexpr double Left = 120, Top = 150, Width = 1200, Height = 480;
    static constexpr int BarCount = 7;

    explicit SignalBars(QWidget* parent = nullptr);

    void setLevel(qint16 level);
    // No reading: no bar shows.
    void clear();
    std::optional<qint16> level() const { return m_level; }
    // Bars shown: 0 before the first reading.
    int visibleBars() const { return m_level ? m_look.bars : 0; }
    QColor barColour() const { return m_look.colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<qint16> m_level;
    IndicatorLevels::Antenna m_look{0, QColor(0, 0, 192)};
};
