#pragma once

#include <QTcpServer>

// A loopback port nothing listens on now (0 when none could be had), for an endpoint started
// next; another program may still take it in between, which the tests accept.
inline quint16 freeLoopbackPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
