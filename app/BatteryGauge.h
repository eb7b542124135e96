#pragma once

#include "app/IndicatorLevels.h"

#include <optional>
#include <QWidget>

// The battery gauge: outline, body, end caps, the empty part with its rounded edge and the
// state dot. The level number is a label drawn over it.
class BatteryGauge : public QWidget {
    Q_OBJECT
public:
    // The gauge's place on the main window, in twips.
    static constexpr double Left = 8340, Top = 180, Width = 825, Height = 255;

    explicit BatteryGauge(QWidget* parent = nullptr);

    void setLevel(qint16 level);
    // No reading: the gauge as it is at start.
    void clear();
    std::optional<qint16> level() const { return m_level; }
    const IndicatorLevels::Battery& look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<qint16> m_level;
    IndicatorLevels::Battery m_look;
};
