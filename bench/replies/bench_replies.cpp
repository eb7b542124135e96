// The intake of 100 stored messages through a voting session and its phone on the simulated
// phone at 19200 baud (30 ms latency), with replies off and with a reply to every message: the
// time from «Начать» to the last message journalled and, with replies, to the last reply sent,
// beside the time the replies themselves need on the line.
#include "files/ProgramFolder.h"
#include "gateway/GatewaySettings.h"
#include "phone/Pause.h"
#include "session/VotingSession.h"
#include "sms/SMScoder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <cstdio>
#include <functional>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int Baud = 19200;
constexpr int Messages = 100;
constexpr int BitsPerByte = 10; // start, eight data bits, stop
const QString Reply = QStringLiteral("Голос учтён, спасибо!");

bool spinUntil(const std::function<bool()>& done, int ms = 600000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

struct Run {
    double intakeS = 0;  // to the last message journalled
    double repliesS = 0; // to the last reply sent (replies on)
    qint64 lineBytes = 0;
};

int linesOf(const QString& path, const char* prefix) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    int n = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        n += line.startsWith(prefix) ? 1 : 0;
    }
    return n;
}

std::optional<Run> run(bool replies) {
    QTemporaryDir folder;
    ProgramFolder::setOverride(folder.path());
    Pause::setScale(1.0);
    QFile list(folder.filePath(QStringLiteral("List.ini")));
    if (!list.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    list.write(
        (QStringLiteral("[Опрос]\r\n0=да\r\n1=нет\r\n") +
         (replies ? QStringLiteral("ReplyAccepted=") + Reply + QStringLiteral("\r\n") : QString()))
            .toUtf8());
    list.close();
    SimulatedPhone sim({QStringLiteral("--speed"), QString::number(Baud), QStringLiteral("--pace"),
                        QStringLiteral("30")});
    PhoneSettings phone;
    phone.device = sim.device();
    phone.portSpeed = QString::number(Baud);
    VotingSession session;
    session.createPhones({phone});
    session.connectPhones({phone}, CoderSettings{});
    if (!spinUntil([&] { return session.isPhoneConnected(); }, 30000) ||
        !session.open(QStringLiteral("Опрос"), list.fileName(), 60)) {
        return std::nullopt;
    }
    session.takeMessages(GatewaySettings{}, ReplySettings{});
    for (int i = 0; i < Messages; ++i) {
        sim.add(QStringLiteral("ME"), QStringLiteral("+7900%1").arg(3000000 + i),
                QStringLiteral("да"));
    }
    const QString journal = folder.filePath(QStringLiteral("Received.txt"));
    QElapsedTimer clock;
    clock.start();
    if (session.start(60) != VotingSession::StartRefusal::None) {
        return std::nullopt;
    }
    Run figures;
    if (!spinUntil([&] { return linesOf(journal, "M\t") >= Messages; })) {
        return std::nullopt;
    }
    figures.intakeS = clock.nsecsElapsed() / 1e9;
    if (replies) {
        if (!spinUntil([&] { return sim.sent().size() >= Messages; })) {
            return std::nullopt;
        }
        figures.repliesS = clock.nsecsElapsed() / 1e9;
        // What the replies put on the line: the command and the PDU out, the prompt and the
        // answer back.
        for (const QString& pdu : sim.sent()) {
            const qint64 octets = pdu.size() / 2 - 1 - pdu.left(2).toInt(nullptr, 16);
            figures.lineBytes += QStringLiteral("AT+CMGS=%1\r").arg(octets).size() + pdu.size() +
                                 1 + QStringLiteral("\r\n> ").size() +
                                 QStringLiteral("\r\n+CMGS: 100\r\n\r\nOK\r\n").size();
        }
    }
    session.stop();
    ProgramFolder::setOverride(QString());
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto off = run(false);
    const auto on = run(true);
    if (!off || !on) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double lineS = double(on->lineBytes) * BitsPerByte / Baud;
    const double limit = 1.3 * off->intakeS + lineS;
    std::printf("%d stored messages at %d baud, 30 ms latency\n", Messages, Baud);
    std::printf("replies off: intake %.2f s\n", off->intakeS);
    std::printf("replies on:  intake %.2f s, last reply sent %.2f s\n", on->intakeS, on->repliesS);
    std::printf("the replies' line time: %.2f s (%lld bytes)\n", lineS,
                static_cast<long long>(on->lineBytes));
    std::printf("target: %.2f s (1.3 x %.2f + %.2f): %s\n", limit, off->intakeS, lineS,
                on->repliesS <= limit ? "met" : "NOT met");
    return 0;
}
