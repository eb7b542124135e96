#pragma once

#include <QString>

// What the gateway intake takes from the program's settings; the caller reads them and hands
// them in when it starts the endpoint.
struct GatewaySettings {
    static constexpr quint16 DefaultPort = 8640;

    bool enabled = false;
    // Loopback unless the operator names another address.
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = DefaultPort;
    // The value the gateway sends as "secret"; the endpoint does not start without one.
    QString secret;
    // The gateway's own address: it is not held to the cap on connections per address, and
    // room is kept for it when the endpoint is near its total.
    QString peer = QStringLiteral("127.0.0.1");

    // Replies go back through the gateway's sendsms interface
    // ("http://127.0.0.1:13013/cgi-bin/sendsms"), as its sendsms-user with this name and
    // password; empty: no replies through the gateway. The user and the password are never
    // logged.
    QString sendUrl;
    QString sendUser;
    QString sendPassword;
};
