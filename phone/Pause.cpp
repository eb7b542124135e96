#include "phone/Pause.h"

#include <chrono>
#include <thread>

namespace {

std::atomic<double> g_scale{1.0};

std::chrono::milliseconds scaled(int ms) {
    return std::chrono::milliseconds(static_cast<long long>(ms * g_scale.load()));
}

} // namespace

namespace Pause {

void Interrupt::raise() {
    {
        // Under the mutex, so that a pause between its check and its wait still wakes.
        const std::lock_guard lock(m_mutex);
        m_raised = true;
    }
    m_wake.notify_all();
}

void wait(int ms) {
    const auto time = scaled(ms);
    if (time.count() > 0) {
        std::this_thread::sleep_for(time);
    }
}

bool wait(int ms, Interrupt& interrupt) {
    const auto time = scaled(ms);
    std::unique_lock lock(interrupt.m_mutex);
    if (time.count() > 0) {
        // The steady clock: a pause is never shorter than asked, whatever the wall clock does.
        const auto until = std::chrono::steady_clock::now() + time;
        interrupt.m_wake.wait_until(lock, until, [&] { return interrupt.m_raised.load(); });
    }
    return !interrupt.m_raised;
}

void setScale(double factor) {
    g_scale = factor < 0 ? 0 : factor;
}

double scale() {
    return g_scale;
}

} // namespace Pause
