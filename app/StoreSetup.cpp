/*
 * Connects a session to the shared store when the settings enable one, and lets an export wait for
 * the shared count. Both count functions look for the count through session.store(), and treat a
 * missing store or a store without a count alike. After a failed wait, countProblem() gives the
 * reason as text.
 */
#include "app/StoreSetup.h"

#include "app/MainWindowPanel.h"
#include "app/StoredSettings.h"
#include "session/StoreLink.h"
#include "session/VotingSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace StoreSetup {

void attach(VotingSession& session, MainWindowPanel* panel) {
    const StoreSettings settings = StoredSettings::store();
    if (!settings.enabled()) {
        return;
    }
    // Connected before setStore(), so a status sent during that call already reaches the panel.
    QObject::connect(&session, &VotingSession::storeStatusShown, panel,
                     [panel](const QString& text, bool warning) {
                         // Caught up again: the line is left to whatever comes next.
                         if (!text.isEmpty()) {
                             panel->showStatus(text);
                             panel->setStatusAlarm(warning);
                         }
                     });
    session.setStore(settings);
}

bool waitForSharedCount(VotingSession& session, int ms) {
    const SharedCount* count = session.store() ? session.store()->sharedCount() : nullptr;
    if (count == nullptr) {
        return false;
    }
    QDeadlineTimer deadline(ms);
    // A database that cannot be had is said at once rather than waited for.
    while (!count->caughtUp() && !deadline.hasExpired() &&
           count->status().problem == StoreStatus::Problem::None) {
        // Keeps events running during the wait; the short sleep stops the loop from spinning when
        // none are pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return count->caughtUp();
}

QString countProblem(const VotingSession& session) {
    const SharedCount* count = session.store() ? session.store()->sharedCount() : nullptr;
    if (count == nullptr) {
        return QStringLiteral("нет общего голосования");
    }
    StoreStatus status = count->status();
    // Cleared in this copy so that the text speaks of reading the count, not of lines waiting to
    // be shipped.
    status.journalLines = status.shippedLines = 0;
    const QString text = StoreLink::text(status, 0);
    return text.isEmpty() ? QStringLiteral("база данных не ответила вовремя") : text;
}

} // namespace StoreSetup
