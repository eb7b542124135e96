#pragma once

// What the window benchmarks share: waiting with the event loop running, writing the program
// folder's files, percentiles, opening a voting through the open dialog, and a probe timer
// that records how late the window's thread is.

#include "tests/common/OpenVoting.h"

#include <algorithm>
#include <functional>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QTimer>
#include <vector>

namespace WindowBench {

inline constexpr int GiveUpMs = 10 * 60 * 1000;

// Runs the event loop until done() or the give-up time.
inline void runUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(GiveUpMs);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
}

inline double percentile(std::vector<qint64> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return double(values[std::min(at, values.size() - 1)]);
}

// Opens the voting named through the window's «Открыть» dialog.
inline void openVoting(QWidget& window, const QString& voting) {
    openVotingThroughTheMenu(window, voting);
}

// A timer of period ms that records, at each firing, how late it fired.
class LatencyProbe {
public:
    explicit LatencyProbe(int ms) : m_ms(ms) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_lateness.push_back(m_armed.elapsed() - m_ms);
            m_armed.restart();
            m_timer.start(m_ms);
        });
    }
    void start() {
        m_armed.start();
        m_timer.start(m_ms);
    }
    void stop() { m_timer.stop(); }
    const std::vector<qint64>& lateness() const { return m_lateness; }

private:
    int m_ms;
    QTimer m_timer;
    QElapsedTimer m_armed;
    std::vector<qint64> m_lateness;
};

} // namespace WindowBench
