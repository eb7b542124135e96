/*
 * Reports the state of a just opened voting's journal and, if the user agrees, has the session put
 * an unreadable one aside. A journal with nothing to report leaves the status line alone.
 */
#include "app/JournalPrompt.h"

#include "app/Prompts.h"
#include "journal/ReceivedJournal.h"
#include "session/VotingSession.h"

#include <QDateTime>
#include <QDir>

namespace JournalPrompt {

void checkOpened(VotingSession& session, const std::function<void(const QString&)>& showStatus) {
    const QString journal = QDir::toNativeSeparators(session.journalPath());
    // The wholly unreadable journal is tested first, since the other branch just counts bad lines
    // and asks nothing.
    if (session.isJournalUnreadable()) {
        if (Prompts::current().confirm(
                QStringLiteral("Журнал %1 не прочитан: ни одна его строка не записана Quorvel "
                               "(первая непрочитанная — строка %2). Голосование нельзя начать, "
                               "пока это так.\r\n\r\nОтложить этот файл (он будет "
                               "переименован с датой и временем) и начать новый журнал?")
                    .arg(journal)
                    .arg(session.firstUnreadableLine()),
                QStringLiteral("Журнал не прочитан"))) {
            // An empty result means the file was not set aside; the reason is then taken from the
            // session.
            if (const auto aside = session.setJournalAside(QDateTime::currentDateTime())) {
                showStatus(QStringLiteral("Журнал %1 отложен как %2; начат новый.")
                               .arg(journal, QDir::toNativeSeparators(*aside)));
                return;
            }
            showStatus(QStringLiteral("Журнал не отложен: %1.").arg(session.errorString()));
            return;
        }
        // Reached only when the user declines: the journal stays as it is, and the status line
        // says why the voting cannot start.
        showStatus(
            QStringLiteral("Журнал %1 не прочитан: голосование нельзя начать.").arg(journal));
    } else if (session.unreadableLines() > 0) {
        showStatus(QStringLiteral("В журнале %1 не прочитано строк: %2, первая — строка %3.")
                       .arg(journal)
                       .arg(session.unreadableLines())
                       .arg(session.firstUnreadableLine()));
    }
}

} // namespace JournalPrompt
