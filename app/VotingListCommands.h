#pragma once

#include <optional>
#include <QString>

class QWidget;
class VotingSession;
struct ReplySettings;

// The commands of the voting menu that work on List.ini itself: choosing a voting, creating
// one, deleting one. They ask the operator through Prompts and the program's dialogs.
namespace VotingListCommands {

// List.ini for the open and delete dialogs; false, after telling the operator, when it is no
// list file.
bool readList(QString& fileText);
// The names of the list in the choosing dialog; the chosen name or "".
QString choose(QWidget* parent, const QString& fileText, const QString& caption,
               const QString& yesCaption);
// The voting of List.ini whose run the journal leaves open (the program ended while it ran).
// When it answers voters, its phones are told before they first connect that they may still
// hold a send prompt, which they end before their set-up.
std::optional<QString> leftRunning(VotingSession& session, const ReplySettings& replies);
// «Создать»: asks for a name and opens the dialog that stores the new voting.
void create(QWidget* parent);
// «Удалить»: the name of the voting deleted from List.ini, or nothing. The voting that runs is
// not deleted.
std::optional<QString> remove(QWidget* parent, const VotingSession& session);

} // namespace VotingListCommands
