#pragma once

#include <chrono>
#include <future>
#include <QCoreApplication>
#include <QEventLoop>

// Runs a blocking client on a thread of its own while this thread's event loop keeps serving
// (an endpoint, a window); returns what the client returned.
template <typename F> auto whileServing(F client) {
    auto result = std::async(std::launch::async, client);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
    return result.get();
}
