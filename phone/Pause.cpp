#include "Pause.h"

#include <algorithm>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

double g_scale = 1.0;

// Runs the loop for the whole time: a timer may fire a little early, and the callers rely on
// a pause never being shorter than asked.
void runFor(QEventLoop& loop, int ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const qint64 left = ms - clock.elapsed();
        if (left > 0) {
            timer.start(static_cast<int>(left));
        } else {
            loop.quit();
        }
    });
    timer.start(ms);
    loop.exec();
}

int scaled(int ms) {
    return static_cast<int>(ms * g_scale);
}

} // namespace

namespace Pause {

void Interrupt::raise() {
    m_raised = true;
    for (QEventLoop* loop : m_loops) {
        loop->quit();
    }
}

void wait(int ms) {
    const int time = scaled(ms);
    if (time <= 0 || QCoreApplication::instance() == nullptr) {
        processEvents();
        return;
    }
    QEventLoop loop;
    runFor(loop, time);
}

bool wait(int ms, Interrupt& interrupt) {
    if (interrupt.raised()) {
        return false;
    }
    const int time = scaled(ms);
    if (time <= 0 || QCoreApplication::instance() == nullptr) {
        processEvents();
        return !interrupt.raised();
    }
    QEventLoop loop;
    interrupt.m_loops.push_back(&loop);
    runFor(loop, time);
    interrupt.m_loops.erase(std::find(interrupt.m_loops.begin(), interrupt.m_loops.end(), &loop));
    return !interrupt.raised();
}

void processEvents() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void setScale(double factor) {
    g_scale = factor < 0 ? 0 : factor;
}

double scale() {
    return g_scale;
}

} // namespace Pause
