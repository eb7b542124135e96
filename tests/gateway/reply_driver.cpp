// Sends replies through a real Kannel's sendsms with KannelSender while the gateway endpoint
// listens for the delivery reports, for kannel-rig.sh replies. Replies come on standard input, a
// line each: ID, number, SMSC and text, TAB-separated. Standard output gets a line for each
// event, TAB-separated: "listening PORT", "sent ID REFERENCE", "failed ID REASON",
// "report ID TYPE REFERENCE", "log LINE". Ends once every reply is answered and the reports
// asked for came in, or at the time-out.
#include "gateway/GatewayIntake.h"
#include "gateway/KannelSender.h"
#include "journal/ReceivedJournalSink.h"

#include <cstdio>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace {

void say(const QStringList& fields) {
    std::fputs(fields.join(u'\t').toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString firstLineOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed()
                                          : QString();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption journal(QStringLiteral("journal"), QStringLiteral("Journal file."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption secret(QStringLiteral("secret-file"),
                                    QStringLiteral("File whose first line is the secret."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption sendUrl(QStringLiteral("send-url"), QStringLiteral("SendUrl."),
                                     QStringLiteral("URL"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("SendUser."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption password(QStringLiteral("password-file"),
                                      QStringLiteral("File whose first line is SendPassword."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption reports(QStringLiteral("reports"),
                                     QStringLiteral("Delivery reports to wait for."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Seconds at most."),
                                     QStringLiteral("S"), QStringLiteral("60"));
    parser.addOptions({journal, secret, sendUrl, user, password, reports, timeout});
    parser.process(app);

    GatewaySettings settings;
    settings.enabled = true;
    settings.port = 0;
    settings.secret = firstLineOf(parser.value(secret));
    ReceivedJournalSink sink(parser.value(journal));
    GatewayIntake intake(settings, sink);
    if (!intake.start()) {
        say({QStringLiteral("error"), intake.errorString()});
        return 2;
    }
    say({QStringLiteral("listening"), QString::number(intake.port())});

    settings.port = intake.port();
    settings.sendUrl = parser.value(sendUrl);
    settings.sendUser = parser.value(user);
    settings.sendPassword = firstLineOf(parser.value(password));
    KannelSender sender(settings);

    const int reportsWanted = parser.value(reports).toInt();
    int reportsSeen = 0;
    int unanswered = 0;
    const auto endIfDone = [&] {
        if (unanswered == 0 && reportsSeen >= reportsWanted) {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    };
    QObject::connect(&sender, &KannelSender::sent, [&](const QString& id, const QString& ref) {
        say({QStringLiteral("sent"), id, ref});
        --unanswered;
        endIfDone();
    });
    QObject::connect(&sender, &KannelSender::failed, [&](const QString& id, const QString& why) {
        say({QStringLiteral("failed"), id, why});
        --unanswered;
        endIfDone();
    });
    QObject::connect(&sender, &KannelSender::requestLogged, [](const QString& line) {
        say({QStringLiteral("log"), line});
    });
    QObject::connect(&intake, &GatewayIntake::deliveryReported,
                     [&](const QString& id, int type, const QString& ref) {
                         say({QStringLiteral("report"), id, QString::number(type), ref});
                         ++reportsSeen;
                         endIfDone();
                     });
    QObject::connect(&intake, &GatewayIntake::requestRefused, [](const QString& line) {
        say({QStringLiteral("refused"), line});
    });

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        return 2;
    }
    while (!input.atEnd()) {
        QString line = QString::fromUtf8(input.readLine());
        if (line.endsWith(u'\n')) {
            line.chop(1);
        }
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 4) {
            continue;
        }
        ++unanswered;
        sender.send(OutgoingSms{fields[0], fields[1], fields.mid(3).join(u'\t'), fields[2], {}});
    }
    QTimer::singleShot(parser.value(timeout).toInt() * 1000, &app, [&] {
        say({QStringLiteral("timeout")});
        app.quit();
    });
    endIfDone();
    return app.exec();
}
