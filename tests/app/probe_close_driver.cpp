// The settings dialog in a process of its own that ends while «Проверить» waits for a phone,
// as a program closed during a probe does.
//
// Usage: quorvel-probe-close-driver FOLDER DEVICE
// Exit codes: the program's own (0); 2 not started, 5 the probe had ended before the quit.

#include "app/frmOption.h"
#include "files/ProgramFolder.h"

#include <cstdio>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quorvel-probe-close-driver FOLDER DEVICE\n");
        return 2;
    }
    ProgramFolder::setOverride(args[1]);
    // The dialog deletes itself once closed, as the main window opens it.
    auto* dialog = new frmOption;
    dialog->show();
    dialog->findChild<QComboBox*>(QStringLiteral("cmbDevice"))->setCurrentText(args[2]);
    dialog->findChild<QComboBox*>(QStringLiteral("cmbSpeed"))
        ->setCurrentText(QStringLiteral("19200"));
    dialog->findChild<QPushButton*>(QStringLiteral("cmdProbe"))->click();
    if (!dialog->isProbing()) {
        return 2;
    }
    int code = 0;
    QTimer::singleShot(100, &app, [&] {
        code = dialog->isProbing() ? 0 : 5;
        if (code != 0) {
            std::fprintf(
                stderr, "the probe had ended: %s\n",
                qPrintable(dialog->findChild<QLabel*>(QStringLiteral("lblProbe"))->text()));
        }
        QCoreApplication::quit();
    });
    const int exitCode = app.exec();
    return code != 0 ? code : exitCode;
}
