#pragma once

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTimer>

// Opens the voting named through the main window's Голосование → Открыть, as an operator
// would: the dialog's list entry chosen, then its button clicked. For the programs that drive
// the window from outside a test (the drivers, the benchmarks).
inline void openVotingThroughTheMenu(QWidget& window, const QString& voting) {
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&chooser, &voting] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* list =
            dialog ? dialog->findChild<QListWidget*>(QStringLiteral("lstVoting")) : nullptr;
        if (list == nullptr || !dialog->isVisible()) {
            return;
        }
        chooser.stop();
        list->setCurrentItem(list->findItems(voting, Qt::MatchExactly).value(0));
        QMetaObject::invokeMethod(dialog->findChild<QWidget*>(QStringLiteral("cmdYes")), "click");
    });
    chooser.start(5);
    window.findChild<QAction*>(QStringLiteral("itmOpenVoting"))->trigger();
}
