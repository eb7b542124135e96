#include "app/StoreSetup.h"

#include "app/MainWindowPanel.h"
#include "app/StoredSettings.h"
#include "session/VotingSession.h"

namespace StoreSetup {

void attach(VotingSession& session, MainWindowPanel* panel) {
    const StoreSettings settings = StoredSettings::store();
    if (!settings.enabled()) {
        return;
    }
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

} // namespace StoreSetup
