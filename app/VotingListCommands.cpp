/*
 * Reads List.ini afresh for a command, lets the operator choose or confirm, and hands back the
 * name concerned, so that opening or closing the voting is left to the caller. The text that
 * readList accepts is what choose lists and what remove rewrites; a file that fails the check is
 * therefore neither shown as an empty list nor written over. leftRunning makes the same check
 * without a message.
 */
#include "app/VotingListCommands.h"

#include "app/frmOpenVoting.h"
#include "app/frmVotingOptions.h"
#include "app/Prompts.h"
#include "files/ProgramFolder.h"
#include "journal/RunLeftOpen.h"
#include "session/VotingSession.h"
#include "voting/VotingList.h"

#include <QPushButton>
#include <QTime>

namespace VotingListCommands {

namespace {

const QString WarningTitle = QStringLiteral("Предупреждение");

QString listFile() {
    return ProgramFolder::file(VotingList::FileName);
}

} // namespace

// fileText is set on success alone; after a failure it holds what the caller had in it.
bool readList(QString& fileText) {
    const ProfileFileText list = VotingList::readFile(listFile());
    const QString why = VotingList::whyNotRead(list);
    if (!why.isEmpty()) {
        Prompts::current().message(why, WarningTitle, Prompts::Icon::Exclamation);
        return false;
    }
    fileText = list.text;
    return true;
}

QString choose(QWidget* parent, const QString& fileText, const QString& caption,
               const QString& yesCaption) {
    // The dialog takes the names as the list box of the form held them: each after a NUL.
    QString names;
    for (const QString& name : VotingList::names(fileText)) {
        names += QChar(u'\0') + name;
    }
    frmOpenVoting dialog(names, parent);
    dialog.setWindowTitle(caption);
    dialog.cmdYes()->setText(yesCaption);
    // The result of exec is not looked at: whatever closes the dialog, the name it holds
    // afterwards decides.
    dialog.exec();
    return dialog.SelectedVoting();
}

std::optional<QString> leftRunning(VotingSession& session, const ReplySettings& replies) {
    const auto running = RunLeftOpen::votingName(session.journalPath());
    if (!running) {
        return std::nullopt;
    }
    const ProfileFileText list = VotingList::readFile(listFile());
    // The journal may name a voting that List.ini does not hold. There would be nothing to open
    // then, so the session is not touched.
    if (!VotingList::whyNotRead(list).isEmpty() ||
        !VotingList::names(list.text).contains(*running)) {
        return std::nullopt;
    }
    session.resumeSending(*running, listFile(), replies);
    return running;
}

void create(QWidget* parent) {
    // A List.ini that cannot be read as a profile is said to be so and left as it is, never
    // appended to.
    QString fileText;
    if (!readList(fileText)) {
        return;
    }
    const QTime now = QTime::currentTime();
    // The parts are not padded: at 9:05:07 the name offered ends in 957.
    const QString defaultName =
        QStringLiteral("Голосование%1%2%3").arg(now.hour()).arg(now.minute()).arg(now.second());
    const QString name =
        Prompts::current().input(QStringLiteral("Введите имя голосования."),
                                 QStringLiteral("Создание нового голосования"), defaultName);
    if (name.isEmpty()) {
        return;
    }
    // Checked against the encoding the file has now, and before the options dialog opens, so that
    // the operator does not fill in a voting whose name cannot be written.
    const QString why = VotingList::whyNotStorable(name, VotingList::fileEncoding(listFile()));
    if (!why.isEmpty()) {
        Prompts::current().message(
            QStringLiteral("Имя голосования «%1» нельзя сохранить: %2.").arg(name, why),
            WarningTitle, Prompts::Icon::Exclamation);
        return;
    }
    frmVotingOptions dialog(name, parent);
    dialog.exec();
}

// A voting that is open but does not run may be deleted; the caller then has to close it, as the
// session is const here.
std::optional<QString> remove(QWidget* parent, const VotingSession& session) {
    QString fileText;
    if (!readList(fileText)) {
        return std::nullopt;
    }
    const QString name =
        choose(parent, fileText, QStringLiteral("Удалить голосование"), QStringLiteral("Удалить"));
    if (name.isEmpty()) {
        return std::nullopt;
    }
    // Its messages would go on being counted for a voting that no longer exists.
    if (name == session.votingName() && session.isRunning()) {
        Prompts::current().message(
            QStringLiteral("Голосование «%1» идет. Закончите его, прежде чем удалять.").arg(name),
            WarningTitle, Prompts::Icon::Exclamation);
        return std::nullopt;
    }
    if (!Prompts::current().confirm(
            QStringLiteral("Удалить голосование «%1»? Его сообщения останутся в журнале.")
                .arg(name),
            QStringLiteral("Удалить голосование"))) {
        return std::nullopt;
    }
    // The new contents are made from the same reading the operator chose from, not from a second
    // one.
    const auto failure =
        VotingList::replaceFile(listFile(), VotingList::withoutVoting(fileText, name));
    if (failure) {
        Prompts::current().message(QStringLiteral("Голосование не удалено: файл List.ini не "
                                                  "удалось записать (%1). Файл не изменен.")
                                       .arg(*failure),
                                   QStringLiteral("Ошибка"), Prompts::Icon::Critical);
        return std::nullopt;
    }
    // Reached only once the file is written, so a caller that gets a name can rely on the voting
    // being gone from the list.
    return name;
}

} // namespace VotingListCommands
