#include "intake/PortProbe.h"

#include "phone/ConnectFailure.h"
#include "phone/MobilePhone.h"

#include <memory>
#include <mutex>
#include <QCoreApplication>
#include <QThread>

PortProbe::Result PortProbe::run(const PhoneSettings& settings) {
    MobilePhone phone;
    return run(settings, phone);
}

PortProbe::Result PortProbe::run(const PhoneSettings& settings, MobilePhone& phone) {
    phone.setSettings(settings);
    const QString device = ConnectFailure::deviceFor(settings);
    if (!phone.PortOpen()) {
        return {false,
                ConnectFailure::afterPortOpen(settings, phone.portFailure(), phone.lastPortError())
                    .text()};
    }
    if (!phone.Init()) {
        phone.ClosePort();
        return {false, ConnectFailure::noAnswer(device).text()};
    }
    const QString model = phone.Model();
    phone.ClosePort();
    return {true, model.isEmpty()
                      ? QStringLiteral("Телефон на порту %1 отвечает.").arg(device)
                      : QStringLiteral("Телефон на порту %1 отвечает: %2.").arg(device, model)};
}

namespace {

// The phone a probe's thread is talking to, for a program that ends meanwhile to cut it short.
struct RunningProbe {
    std::mutex lock;
    MobilePhone* phone = nullptr;
    bool ending = false;
};

} // namespace

PortProbe* PortProbe::start(const PhoneSettings& settings) {
    auto* probe = new PortProbe;
    auto running = std::make_shared<RunningProbe>();
    QThread* thread = QThread::create([probe, settings, running] {
        MobilePhone phone;
        {
            const std::lock_guard<std::mutex> locked(running->lock);
            if (running->ending) {
                return;
            }
            running->phone = &phone;
        }
        const Result result = run(settings, phone);
        {
            const std::lock_guard<std::mutex> locked(running->lock);
            running->phone = nullptr;
        }
        emit probe->done(result);
    });
    // The probe stays on the caller's thread, so done() is queued to it.
    QObject::connect(thread, &QThread::finished, probe, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A program that ends during a probe ends the phone's dialogue at once and waits for the
    // thread rather than destroy it running.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread, running] {
        {
            const std::lock_guard<std::mutex> locked(running->lock);
            running->ending = true;
            if (running->phone != nullptr) {
                running->phone->Abort();
            }
        }
        thread->wait();
    });
    thread->start();
    return probe;
}
