#pragma once

#include <QString>

// What the results server takes from the program's settings ([Web] of Quorvel.ini); the window
// reads them and hands them in when it starts the server.
struct WebSettings {
    static constexpr quint16 DefaultPort = 8650;

    bool enabled = true;
    // Loopback unless the operator names another address; any other needs the token.
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = DefaultPort;
    // Every request carries it (?token= or Authorization: Bearer) when it is set.
    QString token;

    // Limits, not in the settings file (tests shorten them): open connections at most, the
    // time a request may take to arrive, the time a connection may stay idle.
    int maxConnections = 1000;
    int requestDeadlineMs = 10 * 1000;
    int idleTimeoutMs = 30 * 1000;
};
