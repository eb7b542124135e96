#pragma once

#include <QLocalServer>
#include <QString>

// The marker a running copy holds so that a second copy can find it: a local socket server.
// A socket file left behind by a copy that crashed answers no connection and is taken over.
class RunningCopy {
public:
    static inline const QString MarkerName = QStringLiteral("VOpt");

    // True when a copy holds the marker (a connection to it succeeds).
    static bool isRunning(const QString& name = MarkerName);

    RunningCopy();

    // Takes the marker for this copy's lifetime; false when that failed.
    bool hold(const QString& name = MarkerName);
    bool isHeld() const { return m_server.isListening(); }
    void release() { m_server.close(); }

private:
    QLocalServer m_server;
};
