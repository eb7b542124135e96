#include "intake/PortProbe.h"

#include "phone/ConnectFailure.h"
#include "phone/MobilePhone.h"

#include <QCoreApplication>
#include <QThread>

PortProbe::Result PortProbe::run(const PhoneSettings& settings) {
    MobilePhone phone;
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

PortProbe* PortProbe::start(const PhoneSettings& settings) {
    auto* probe = new PortProbe;
    QThread* thread = QThread::create([probe, settings] {
        const Result result = run(settings);
        emit probe->done(result);
    });
    // The probe stays on the caller's thread, so done() is queued to it.
    QObject::connect(thread, &QThread::finished, probe, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A program that ends during a probe waits for it rather than destroy a running thread.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread] { thread->wait(); });
    thread->start();
    return probe;
}
