#pragma once

#include "phone/PhoneSettings.h"

#include <optional>
#include <QList>
#include <QString>

// Why a connection to the phone failed, as the operator is told it: the device and the reason,
// with what the system says about who else has the device open.
struct ConnectFailure {
    enum class Reason {
        NoDevice,         // no device set (an empty Device and port number)
        NoSpeed,          // no port speed set
        Missing,          // the device does not exist
        PermissionDenied, // the user may not open it
        Busy,             // another program holds it
        NotATerminal,     // the path is no serial device
        Setup,            // it opened, but the line could not be set up
        NoAnswer,         // it opened, the phone did not answer
        Other,
    };

    // A process that has the device open, as /proc shows it.
    struct Holder {
        qint64 pid = 0;
        QString name;
    };

    Reason reason = Reason::Other;
    QString device;
    // The system's error code of the failed open, 0 when the open succeeded.
    int code = 0;
    // Other processes that have the device open, where /proc tells (as a normal user it shows
    // only the user's own processes).
    QList<Holder> holders;

    // One Russian sentence for the status bar or a message box, naming the device.
    QString text() const;

    // The device a connection with these settings opens.
    static QString deviceFor(const PhoneSettings& settings);
    // What a failed PortOpen with these settings means: setup is the phone's portFailure(),
    // code its lastPortError().
    static ConnectFailure afterPortOpen(const PhoneSettings& settings,
                                        const std::optional<PortFailure>& setup, int code);
    // A failed open of device with the system's error code.
    static ConnectFailure openFailed(const QString& device, int code);
    // The device opened but its line could not be set up.
    static ConnectFailure setupFailed(const QString& device, int code);
    // The device opened and the phone was silent.
    static ConnectFailure noAnswer(const QString& device);

    // The processes other than this one that have device open. The far end of a
    // pseudo-terminal (the program holding its master) is the line itself and is left out.
    static QList<Holder> holdersOf(const QString& device,
                                   const QString& procRoot = QStringLiteral("/proc"));
};
