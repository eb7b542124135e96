// Runs the gateway endpoint with nothing else of the program: every message goes to the journal
// given, a line per group to standard output, refusals to standard error. With --store it is an
// intake node of a shared voting: the journal is shipped to the database, and how the shipping
// stands goes to standard error.
#include "files/LineText.h"
#include "gateway/FileLimit.h"
#include "gateway/GatewayIntake.h"
#include "journal/ReceivedJournalSink.h"
#include "journal/RecordKey.h"
#include "session/SignedRecord.h"
#include "store/JournalShipper.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The event loop watches end 0 and the signal handler writes to end 1. Both are -1 until main
// makes the pair.
int signalPipe[2] = {-1, -1};

// Only write() is called, since a signal handler may use just the async-signal-safe functions and
// Qt's quit is not one of them. The byte's value carries nothing; its arrival wakes the notifier
// in main.
void onSignal(int) {
    const char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

// Flushed line by line, so that a program reading this output through a pipe sees each line at
// once and not when the buffer fills.
void say(FILE* to, const QString& line) {
    std::fputs(line.toUtf8().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace

// The exit status is 0 after --list or an orderly end, 1 when the endpoint cannot start or the
// signal pair cannot be made, and 2 when the options, the secret file, the store settings or the
// record key are unusable. Objects are declared in the order they depend on each other, so that
// they are destroyed in the reverse order.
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
    const QCommandLineOption votingOption(
        QStringLiteral("voting"),
        QStringLiteral("Voting name for the journal (default Gateway; with --store, the voting "
                       "the control desk has open)."),
        QStringLiteral("NAME"));
    const QCommandLineOption storeOption(
        QStringLiteral("store"),
        QStringLiteral("Ship the journal to the shared voting's database: a libpq connection "
                       "string or URI without a password (the password file has it)."),
        QStringLiteral("URL"));
    const QCommandLineOption nodeOption(
        QStringLiteral("node"),
        QStringLiteral("This node's name in the shared voting (default: "
                       "the host name)."),
        QStringLiteral("NAME"));
    const QCommandLineOption warnOption(
        QStringLiteral("warn-seconds"),
        QStringLiteral("Seconds without shipping before a warning (default 30)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption recordOption(
        QStringLiteral("record-key"),
        QStringLiteral("Sign the journal with the key record.key in DIR (made there, with its "
                       "KEYNAME.vkey for the auditor, when missing): checkpoints beside the "
                       "journal, and with --store in the database too."),
        QStringLiteral("DIR"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("No line per group written."));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("Print the voting's gateway messages on record and end: a line each, "
                       "counted|repeat|rejected|other, id, sender, SMSC, time, text, "
                       "TAB-separated."));
    parser.addOptions({journalOption, addressOption, portOption, secretOption, peerOption,
                       votingOption, quietOption, listOption, storeOption, nodeOption, warnOption,
                       recordOption});
    // process() ends the program by itself on --help and on an unknown option, so the code below
    // sees only options declared above.
    parser.process(app);
    // Stands before the check for the secret, so listing needs only --journal and never opens a
    // port. --list without --journal falls through to the error below.
    if (parser.isSet(journalOption) && parser.isSet(listOption)) {
        for (const TakenMessage& m : ReceivedJournalSink::gatewayRecords(
                 parser.value(journalOption),
                 parser.value(votingOption).isEmpty() ? "Gateway" : parser.value(votingOption))) {
            // The order of the tests decides: a rejected message prints as rejected even when it
            // is a repeat, and a repeated text prints as repeat and not as counted.
            const QString state = m.content == TakenMessage::Content::Rejected ? "rejected"
                                  : m.repeat                                   ? "repeat"
                                  : m.content == TakenMessage::Content::Text   ? "counted"
                                                                               : "other";
            // Sender, SMSC and text are escaped, so that a TAB or line break inside them cannot
            // shift the columns or split the line.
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
    // One line is read and trimmed, so the line end and any spaces around the secret do not become
    // part of it.
    settings.secret = QString::fromUtf8(secretFile.readLine()).trimmed();
    settings.peer = parser.value(peerOption);
    // A socket per connection: thousands may be open.
    FileLimit::raiseToHard();

    // An empty --voting is none (the unit's settings may leave it empty).
    const bool votingNamed = !parser.value(votingOption).isEmpty();
    // Not const: without --voting the storeWatch timer below replaces it when the control desk
    // opens another voting.
    QString votingName = votingNamed ? parser.value(votingOption) : QStringLiteral("Gateway");
    std::unique_ptr<JournalShipper> shipper;
    if (parser.isSet(storeOption)) {
        const StoreSettings store =
            StoreSettings::fromValues(parser.value(storeOption), parser.value(nodeOption),
                                      QStringLiteral("intake"), parser.value(warnOption));
        if (const QString problem = store.problem(); !problem.isEmpty()) {
            say(stderr, QStringLiteral("store: ") + problem);
            return 2;
        }
        shipper = std::make_unique<JournalShipper>(store, parser.value(journalOption));
        shipper->start();
        if (!votingNamed) {
            // The desk's voting, once the database names it; a while is given for that.
            for (int k = 0; k < 50 && shipper->status().controlVoting.isEmpty() &&
                            shipper->status().problem == StoreStatus::Problem::None;
                 ++k) {
                // Fifty waits of 100 ms, so the start is held up for about five seconds at most; a
                // voting name or a reported problem ends the wait sooner. With no name by then the
                // journal begins under Gateway, and storeWatch takes the desk's name once it
                // appears.
                QThread::msleep(100);
            }
            if (const QString desk = shipper->status().controlVoting; !desk.isEmpty()) {
                votingName = desk;
            }
        }
    }
    // The signed record, as the window keeps it: a checkpoint every few seconds while lines are
    // added and one when the receiver ends.
    std::unique_ptr<SignedRecord> record;
    if (parser.isSet(recordOption)) {
        // The same name goes into the key's default name and into the signing origin below: the
        // node's name with --store, otherwise the host's.
        const QString name = shipper ? shipper->settings().nodeName() : QSysInfo::machineHostName();
        const QString folder = parser.value(recordOption);
        RecordKey::Loaded loaded = RecordKey::loadOrCreate(folder, RecordKey::defaultName(name));
        // The result may hold a failure beside a usable key. Only a missing key ends the program;
        // a failure that comes with a key is reported and the start goes on.
        if (!loaded.key) {
            say(stderr, QStringLiteral("record: ") + loaded.failure->text());
            return 2;
        }
        if (loaded.failure) {
            say(stderr, QStringLiteral("record: ") + loaded.failure->text());
        }
        // Taken here because the key itself is moved into record->start below and loaded.key must
        // not be used after that, while the verifier is still needed for the shipper.
        const VerifierKey verifier = loaded.key->verifier();
        say(stderr, QStringLiteral("record: key %1 (%2)")
                        .arg(QString::fromUtf8(verifier.text()),
                             QDir(folder).filePath(RecordKey::verifierFileName(verifier.name))));
        record = std::make_unique<SignedRecord>(parser.value(journalOption));
        // Connected before start, so that a failure signalled during the start is reported too.
        QObject::connect(record.get(), &SignedRecord::failed,
                         [](const QString& why) { say(stderr, QStringLiteral("record: ") + why); });
        SignedRecord::Settings signing;
        signing.origin = QStringLiteral("quorvel/") + name;
        record->start(signing, std::move(loaded.key));
        if (shipper) {
            shipper->setVerifierKey(verifier.text());
        }
    }
    // Declared before intake, which works on it, so that at the end of main the intake is
    // destroyed first.
    ReceivedJournalSink journal(parser.value(journalOption));
    GatewayIntake intake(settings, journal);
    intake.setVotingName(votingName);
    // The identities belong to one voting. Whoever changes the voting name must load them again
    // for the new one, as storeWatch does.
    intake.setIdentitiesOnRecord(
        ReceivedJournalSink::gatewayIdentities(journal.path(), votingName));

    const bool quiet = parser.isSet(quietOption);
    // Counts from this start of the program and not from the beginning of the journal, so it
    // begins at 0 again after a restart.
    quint64 counted = 0;
    // No receiver object is given, so Qt runs this directly on the thread that emits the signal,
    // and counted is touched nowhere else. The objects captured by reference must outlive the
    // connection.
    QObject::connect(&intake, &GatewayIntake::messagesJournalled,
                     [&](const QList<TakenMessage>& messages) {
                         if (shipper) {
                             shipper->nudge();
                         }
                         int repeats = 0;
                         for (const TakenMessage& m : messages) {
                             // A group of three with one repeat and two new texts prints "group 3
                             // repeats 1" and raises counted by 2. Rejected and other messages are
                             // part of the group's size but of neither count.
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
    if (record) {
        // On this thread, whichever thread journalled.
        QObject::connect(&intake, &GatewayIntake::messagesJournalled, record.get(),
                         [&record] { record->journalGrew(); });
    }
    QObject::connect(&intake, &GatewayIntake::requestRefused,
                     [](const QString& line) { say(stderr, line); });
    QObject::connect(&intake, &GatewayIntake::journalFailed, [](const QString& error) {
        say(stderr, QStringLiteral("journal: ") + error);
    });

    // The signals are connected above and not after this call, so that a refusal or a journal
    // error right after the start is not lost.
    if (!intake.start()) {
        say(stderr, intake.errorString());
        return 1;
    }
    // Printed after the start because only then is the port known when --port 0 asked for any free
    // one; a calling script can read it from this line.
    say(stdout, QStringLiteral("listening %1").arg(intake.port()));

    // How the shipping stands, on standard error: when it changes its cause, and while lines
    // wait, every few seconds.
    QTimer storeWatch;
    // These two live in main and not in the lambda, since they must keep their values from one
    // tick to the next.
    QString lastCause;
    qint64 lastSaidMs = 0;
    if (shipper) {
        QObject::connect(&storeWatch, &QTimer::timeout, [&] {
            const StoreStatus s = shipper->status();
            const QString line = s.englishLine(shipper->settings().warnSeconds);
            // A key made only for comparing: the problem's number, its detail and whether the
            // warning time has passed. With a limit of 30 seconds, a plain "0" becomes "0stalled"
            // at the thirtieth second, which counts as a change of cause.
            const QString cause =
                QString::number(int(s.problem)) + s.detail +
                (s.secondsStalled >= shipper->settings().warnSeconds ? QStringLiteral("stalled")
                                                                     : QString());
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (cause != lastCause || (s.behind() > 0 && now - lastSaidMs >= 5000)) {
                // An empty line after a cause that was reported means the trouble is over, and
                // "store: shipping" says so. An empty line with no earlier cause prints nothing.
                if (!line.isEmpty() || !lastCause.isEmpty()) {
                    say(stderr, line.isEmpty() ? QStringLiteral("store: shipping") : line);
                }
                // "0" is problem 0 with no detail and no stall; it is kept as an empty string,
                // which the test above reads as no trouble to recover from.
                lastCause = cause == QStringLiteral("0") ? QString() : cause;
                lastSaidMs = now;
            }
            // Without --voting the node follows the desk's voting.
            if (!votingNamed && !s.controlVoting.isEmpty() && s.controlVoting != votingName) {
                // The name and the identities on record change together; with only the name
                // changed, the intake would hold the new voting against the old one's identities.
                // An empty name from the database leaves the present voting in place.
                votingName = s.controlVoting;
                intake.setVotingName(votingName);
                intake.setIdentitiesOnRecord(
                    ReceivedJournalSink::gatewayIdentities(journal.path(), votingName));
                say(stderr, QStringLiteral("store: voting ") + votingName);
            }
        });
        // One look each second. Without --store the timer never starts, so the lambda may rely on
        // shipper being set.
        storeWatch.start(1000);
    }

    // SIGTERM and SIGINT end the event loop, so the journal's writer finishes its group.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // Installed only now that the pair and its notifier exist, since the handler writes to the
    // descriptor without checking it.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    const int code = app.exec();
    // The closing checkpoint is made while the shipper still runs, because with --store
    // checkpoints go to the database as well. A failure here is reported but does not change the
    // exit status.
    if (record) {
        if (const auto failure = record->checkpointNow()) {
            say(stderr, QStringLiteral("record: ") + *failure);
        }
    }
    if (shipper) {
        shipper->stop();
    }
    return code;
}
