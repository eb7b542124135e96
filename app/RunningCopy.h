#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// The marker a running copy holds so that a second copy of the same user finds it: a file in
// the per-user runtime folder, locked in one atomic step. The system drops the lock when its
// copy ends, however it ends, so a copy that crashed never blocks the next start. The holder
// also listens on a local socket beside it, on which a second copy asks it to show its window.
class RunningCopy : public QObject {
    Q_OBJECT
public:
    enum class Taken {
        Held,    // this copy holds the marker now
        Running, // another copy holds it
        Failed,  // the runtime folder cannot be used; the program runs without a marker
    };

    // The per-user runtime folder ($XDG_RUNTIME_DIR, else a private folder in the temporary
    // folder) and the marker's files in it.
    static QString folder();
    static QString lockPath();
    static QString socketPath();

    // True when a copy holds the marker.
    static bool isRunning();
    // The process id of the copy that holds the marker, 0 when it is not known.
    static qint64 runningProcessId();
    // Asks the running copy to bring its window to the front; true when it got the request.
    static bool askToShow();

    RunningCopy();
    ~RunningCopy() override;

    // Takes the marker for this copy's lifetime, unless another copy holds it.
    Taken take();
    bool isHeld() const { return m_fd >= 0; }
    void release();

signals:
    // A second copy asked for this copy's window.
    void showRequested();

private:
    int m_fd = -1;
    QLocalServer m_server;
};
