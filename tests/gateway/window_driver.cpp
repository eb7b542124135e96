// The program's main window as the Kannel rig's receiver: the same options as
// quorvel-gateway-receiver, so the rig can kill and restart the program itself. It runs in the
// folder of the journal (which must be named Received.txt) with no phone and the gateway
// enabled, opens the voting through the menu and starts it, then says "listening PORT" and runs
// like the program. The rig lists what is on record with quorvel-gateway-receiver.
//
// --list FILE holds the voting's section of List.ini (its answers, rules and reply templates;
// default one answer, да); --settings FILE holds lines for the end of Quorvel.ini, those before
// its first section header in [Gateway] (SendUrl, SendUser, SendPassword). SIGUSR1 presses
// Закончить, as the operator ends the voting.
//
// Usage: quorvel-gateway-window-driver --journal DIR/Received.txt --secret-file FILE
//                                      --port PORT --voting NAME [--list FILE]
//                                      [--settings FILE] [--quiet]

#include "app/frmMain.h"
#include "files/ProgramFolder.h"
#include "gateway/GatewayService.h"
#include "journal/ReceivedJournal.h"
#include "tests/common/FreePort.h"
#include "tests/common/OpenVoting.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The whole of a file named by an option; an option not given reads as the fallback.
bool readOption(const QString& path, const QByteArray& fallback, QByteArray& bytes) {
    if (path.isEmpty()) {
        bytes = fallback;
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = file.readAll();
    return true;
}

int endPipe[2] = {-1, -1};

void onEndSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(endPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption journal(QStringLiteral("journal"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption secretFile(QStringLiteral("secret-file"), QString(),
                                        QStringLiteral("FILE"));
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("PORT"),
                                        QStringLiteral("0"));
    const QCommandLineOption votingOption(QStringLiteral("voting"), QString(),
                                          QStringLiteral("NAME"));
    const QCommandLineOption listOption(QStringLiteral("list"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption settingsOption(QStringLiteral("settings"), QString(),
                                            QStringLiteral("FILE"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QString());
    parser.addOptions(
        {journal, secretFile, portOption, votingOption, listOption, settingsOption, quiet});
    parser.process(app);
    const QFileInfo journalFile(parser.value(journal));
    const QString voting = parser.value(votingOption);
    QFile secret(parser.value(secretFile));
    QByteArray section;
    QByteArray extraSettings;
    if (journalFile.fileName() != ReceivedJournal::fileName() || voting.isEmpty() ||
        !secret.open(QIODevice::ReadOnly) ||
        !readOption(parser.value(listOption), "0=да\r\n", section) ||
        !readOption(parser.value(settingsOption), QByteArray(), extraSettings)) {
        std::fprintf(stderr, "usage: quorvel-gateway-window-driver --journal DIR/Received.txt "
                             "--secret-file FILE --port PORT --voting NAME [--list FILE] "
                             "[--settings FILE]\n");
        return 2;
    }
    quint16 port = quint16(parser.value(portOption).toUInt());
    if (port == 0) {
        port = freeLoopbackPort();
    }
    const QString folder = journalFile.absolutePath();
    ProgramFolder::setOverride(folder);
    const QByteArray settings =
        "[Phone]\r\nDevice=" +
        QFile::encodeName(QDir(folder).filePath(QStringLiteral("no-phone"))) +
        "\r\n[Gateway]\r\nEnabled=1\r\nPort=" + QByteArray::number(port) +
        "\r\nSecret=" + secret.readLine().trimmed() + "\r\n" + extraSettings;
    if (!writeFile(QDir(folder).filePath(QStringLiteral("Quorvel.ini")), settings) ||
        !writeFile(QDir(folder).filePath(QStringLiteral("List.ini")),
                   (u'[' + voting + QStringLiteral("]\r\n")).toUtf8() + section)) {
        std::fprintf(stderr, "the program folder %s cannot be written\n", qPrintable(folder));
        return 2;
    }

    frmMain window;
    if (!window.Load()) {
        return 2;
    }
    while (window.isConnecting()) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
    openVotingThroughTheMenu(window, voting);
    QAction* start = window.findChild<QAction*>(QStringLiteral("itmStart"));
    start->trigger();
    if (window.gateway() == nullptr || !window.isVotingRunning()) {
        std::fprintf(stderr, "the voting did not start on the gateway\n");
        return 4;
    }
    if (::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return 2;
    }
    QSocketNotifier endRequests(endPipe[0], QSocketNotifier::Read);
    QObject::connect(&endRequests, &QSocketNotifier::activated, &window, [&window, start] {
        char byte = 0;
        while (::read(endPipe[0], &byte, 1) == 1) {
        }
        if (window.isVotingRunning()) {
            start->trigger();
            std::printf("ended\n");
            std::fflush(stdout);
        }
    });
    std::signal(SIGUSR1, onEndSignal);
    std::printf("listening %u\n", unsigned(window.gateway()->port()));
    std::fflush(stdout);
    return QApplication::exec();
}
