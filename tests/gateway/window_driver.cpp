// The program's main window as the Kannel rig's receiver: the same options as
// quorvel-gateway-receiver, so the rig can kill and restart the program itself. It runs in the
// folder of the journal (which must be named Received.txt) with no phone and the gateway
// enabled, opens the voting through the menu and starts it, then says "listening PORT" and runs
// like the program. The rig lists what is on record with quorvel-gateway-receiver.
//
// Usage: quorvel-gateway-window-driver --journal DIR/Received.txt --secret-file FILE
//                                      --port PORT --voting NAME [--quiet]

#include "app/frmMain.h"
#include "files/ProgramFolder.h"
#include "gateway/GatewayService.h"
#include "journal/ReceivedJournal.h"
#include "tests/common/FreePort.h"
#include "tests/common/OpenVoting.h"

#include <cstdio>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTimer>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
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
    const QCommandLineOption quiet(QStringLiteral("quiet"), QString());
    parser.addOptions({journal, secretFile, portOption, votingOption, quiet});
    parser.process(app);
    const QFileInfo journalFile(parser.value(journal));
    const QString voting = parser.value(votingOption);
    QFile secret(parser.value(secretFile));
    if (journalFile.fileName() != ReceivedJournal::fileName() || voting.isEmpty() ||
        !secret.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: quorvel-gateway-window-driver --journal DIR/Received.txt "
                             "--secret-file FILE --port PORT --voting NAME\n");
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
        "\r\nSecret=" + secret.readLine().trimmed() + "\r\n";
    if (!writeFile(QDir(folder).filePath(QStringLiteral("Quorvel.ini")), settings) ||
        !writeFile(QDir(folder).filePath(QStringLiteral("List.ini")),
                   (u'[' + voting + QStringLiteral("]\r\n0=да\r\n")).toUtf8())) {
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
    window.findChild<QAction*>(QStringLiteral("itmStart"))->trigger();
    if (window.gateway() == nullptr || !window.isVotingRunning()) {
        std::fprintf(stderr, "the voting did not start on the gateway\n");
        return 4;
    }
    std::printf("listening %u\n", unsigned(window.gateway()->port()));
    std::fflush(stdout);
    return QApplication::exec();
}
