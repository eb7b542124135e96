#include "Pause.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {
double g_scale = 1.0;
}

namespace Pause {

void wait(int ms) {
    const int scaled = static_cast<int>(ms * g_scale);
    if (scaled <= 0 || QCoreApplication::instance() == nullptr) {
        processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(scaled, &loop, &QEventLoop::quit);
    loop.exec();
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
