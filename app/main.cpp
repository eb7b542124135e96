#include "app/CommandLine.h"
#include "app/DialogPrompts.h"
#include "app/ExportCommand.h"
#include "app/frmMain.h"
#include "app/RussianTranslation.h"
#include "app/VersionInfo.h"

#include <csignal>
#include <cstdio>
#include <QApplication>

int main(int argc, char** argv) {
#if defined(Q_OS_UNIX)
    // A write past the file-size limit then fails and is reported like any other failed write
    // (settings, List.ini, log.txt, the journal) instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The export draws the board without a window, so it needs no display.
    const bool exporting = argc > 1 && QString::fromLocal8Bit(argv[1]) == ExportCommand::Option;
    if (exporting && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!exporting) {
        QStringList args;
        for (int i = 1; i < argc; ++i) {
            args << QString::fromLocal8Bit(argv[i]);
        }
        if (const auto outcome = CommandLine::handle(args)) {
            const QByteArray out = outcome->out.toUtf8();
            const QByteArray err = outcome->err.toUtf8();
            std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
            std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
            return outcome->exitCode;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(VersionInfo::Version);
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));
    installRussianTranslation(app);
    if (exporting) {
        return ExportCommand::run(QApplication::arguments().mid(2));
    }

    // Without a screen to show them on (offscreen, minimal), message boxes go to standard error
    // and input boxes answer like Cancel, so the program never waits on a box nobody sees.
    DialogPrompts dialogs;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        Prompts::install(&dialogs);
    }

    frmMain window;
    QApplication::setWindowIcon(window.windowIcon());
    if (!window.Load()) {
        Prompts::install(nullptr);
        return window.isClosing() ? 0 : 1;
    }
    const int code = QApplication::exec();
    Prompts::install(nullptr);
    return code;
}
