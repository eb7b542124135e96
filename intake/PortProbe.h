#pragma once

#include "phone/PhoneSettings.h"

#include <QObject>

class MobilePhone;
#include <QString>

// «Проверить» of the settings dialog: opens the chosen port on a thread of its own, asks ATZ,
// AT+CGMI and AT+CGMM, and reports the phone's answer or why it failed. The dialog never waits.
class PortProbe : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool answered = false;
        // The model the phone names, or the reason it failed (device and why).
        QString text;
    };

    // Runs one probe on its own thread; done() comes on the caller's thread. The probe object
    // deletes itself once done; a receiver that is gone by then simply gets nothing.
    static PortProbe* start(const PhoneSettings& settings);

    // The probe itself, blocking: for the thread, and for tests.
    static Result run(const PhoneSettings& settings);
    // The same over a phone of the caller's, which another thread may Abort().
    static Result run(const PhoneSettings& settings, MobilePhone& phone);

signals:
    void done(const PortProbe::Result& result);

private:
    PortProbe() = default;
};
