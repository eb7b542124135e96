// The program's main window in a process of its own, for tests that end it from outside: it
// runs in the program folder given, connects as at start-up, opens a voting through the menu
// and starts it, then runs the event loop like the program.
//
// Usage: quorvel-running-driver FOLDER VOTING [CLOSE_ON]
//   CLOSE_ON: a status text; the window is closed when it first shows, as an operator would.
// Exit codes: the program's own; 2 not started, 3 no phone, 4 the voting did not start.

#include "app/frmMain.h"
#include "files/ProgramFolder.h"
#include "tests/common/OpenVoting.h"

#include <cstdio>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quorvel-running-driver FOLDER VOTING [CLOSE_ON]\n");
        return 2;
    }
    ProgramFolder::setOverride(args[1]);
    const QString voting = args[2];

    frmMain window;
    if (!window.Load()) {
        return 2;
    }
    // The connection attempt runs on the phone's thread.
    if (window.isConnecting()) {
        QEventLoop checked;
        QObject::connect(&window, &frmMain::connectionChecked, &checked, &QEventLoop::quit);
        checked.exec();
    }
    if (!window.isPhoneConnected()) {
        return 3;
    }

    openVotingThroughTheMenu(window, voting);

    QAction* start = window.findChild<QAction*>(QStringLiteral("itmStart"));
    start->trigger();
    if (!start->text().contains(QStringLiteral("Закончить"))) {
        return 4;
    }

    if (args.size() > 3) {
        const QString closeOn = args[3];
        QObject::connect(&window, &frmMain::statusShown, &window,
                         [&window, closeOn, closed = false](const QString& text) mutable {
                             if (text == closeOn && !closed) {
                                 closed = true;
                                 QTimer::singleShot(0, &window, &QWidget::close);
                             }
                         });
    }
    return QApplication::exec();
}
