// Runs the gateway endpoint with nothing else of the program: every message goes to the journal
// given, a line per group to standard output, refusals to standard error.
#include "files/LineText.h"
#include "gateway/FileLimit.h"
#include "gateway/GatewayIntake.h"
#include "journal/ReceivedJournalSink.h"

#include <csignal>
#include <cstdio>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

void say(FILE* to, const QString& line) {
    std::fputs(line.toUtf8().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The gateway endpoint over a journal file, without the window."));
    parser.addHelpOption();
    const QCommandLineOption journalOption(QStringLiteral("journal"),
                                           QStringLiteral("The journal to append to."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Address to listen at."),
                                           QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port (0: any free one)."), QStringLiteral("PORT"),
        QString::number(GatewaySettings::DefaultPort));
    const QCommandLineOption secretOption(
        QStringLiteral("secret-file"),
        QStringLiteral("File whose first line is the secret (kept off the command line)."),
        QStringLiteral("FILE"));
    const QCommandLineOption peerOption(
        QStringLiteral("peer"),
        QStringLiteral("The gateway's address: not capped per address, room kept for it."),
        QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption votingOption(QStringLiteral("voting"),
                                          QStringLiteral("Voting name for the journal."),
                                          QStringLiteral("NAME"), QStringLiteral("Gateway"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("No line per group written."));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("Print the voting's gateway messages on record and end: a line each, "
                       "counted|repeat|rejected|other, id, sender, SMSC, time, text, "
                       "TAB-separated."));
    parser.addOptions({journalOption, addressOption, portOption, secretOption, peerOption,
                       votingOption, quietOption, listOption});
    parser.process(app);
    if (parser.isSet(journalOption) && parser.isSet(listOption)) {
        for (const TakenMessage& m : ReceivedJournalSink::gatewayRecords(
                 parser.value(journalOption), parser.value(votingOption))) {
            const QString state = m.content == TakenMessage::Content::Rejected ? "rejected"
                                  : m.repeat                                   ? "repeat"
                                  : m.content == TakenMessage::Content::Text   ? "counted"
                                                                               : "other";
            say(stdout,
                QStringList{state, m.identity, LineText::escaped(m.sender),
                            LineText::escaped(m.origin),
                            LineText::isoWithOffset(m.serviceCentreTime), LineText::escaped(m.text)}
                    .join(u'\t'));
        }
        return 0;
    }
    if (!parser.isSet(journalOption) || !parser.isSet(secretOption)) {
        say(stderr, QStringLiteral("--journal and --secret-file are needed"));
        return 2;
    }
    QFile secretFile(parser.value(secretOption));
    if (!secretFile.open(QIODevice::ReadOnly)) {
        say(stderr, secretFile.fileName() + QStringLiteral(": ") + secretFile.errorString());
        return 2;
    }
    GatewaySettings settings;
    settings.enabled = true;
    settings.address = parser.value(addressOption);
    settings.port = quint16(parser.value(portOption).toUInt());
    settings.secret = QString::fromUtf8(secretFile.readLine()).trimmed();
    settings.peer = parser.value(peerOption);
    // A socket per connection: thousands may be open.
    FileLimit::raiseToHard();

    const QString votingName = parser.value(votingOption);
    ReceivedJournalSink journal(parser.value(journalOption));
    GatewayIntake intake(settings, journal);
    intake.setVotingName(votingName);
    intake.setIdentitiesOnRecord(
        ReceivedJournalSink::gatewayIdentities(journal.path(), votingName));

    const bool quiet = parser.isSet(quietOption);
    quint64 counted = 0;
    QObject::connect(&intake, &GatewayIntake::messagesJournalled,
                     [&](const QList<TakenMessage>& messages) {
                         int repeats = 0;
                         for (const TakenMessage& m : messages) {
                             if (m.repeat) {
                                 ++repeats;
                             } else if (m.content == TakenMessage::Content::Text) {
                                 ++counted;
                             }
                         }
                         if (!quiet) {
                             say(stdout, QStringLiteral("group %1 repeats %2 counted %3")
                                             .arg(messages.size())
                                             .arg(repeats)
                                             .arg(counted));
                         }
                     });
    QObject::connect(&intake, &GatewayIntake::requestRefused,
                     [](const QString& line) { say(stderr, line); });
    QObject::connect(&intake, &GatewayIntake::journalFailed, [](const QString& error) {
        say(stderr, QStringLiteral("journal: ") + error);
    });

    if (!intake.start()) {
        say(stderr, intake.errorString());
        return 1;
    }
    say(stdout, QStringLiteral("listening %1").arg(intake.port()));

    // SIGTERM and SIGINT end the event loop, so the journal's writer finishes its group.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    return app.exec();
}
