// Hostile and broken requests, and slow connections, against the endpoint as the program runs it
// (GatewayIntake in this process) and as the standalone receiver does (its own process): each
// with its answers and what it leaves in the journal.
#include "gateway/FileLimit.h"
#include "gateway/GatewayIntake.h"
#include "journal/ReceivedJournalSink.h"
#include "tests/common/WhileServing.h"
#include "tests/gateway/SlowClients.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray Secret = "hostile-secret";
const QString Voting = QStringLiteral("Hostile");
constexpr int AnswerWaitMs = 3000;

// What one connection got back: the answers' statuses in order, and whether the endpoint
// closed it.
struct Exchange {
    QList<int> statuses;
    bool closed = false;
};

// Sends bytes on a fresh connection and reads answers until `expected` have come and then a
// short while for the end (or the end, or nothing more for AnswerWaitMs).
// piece: the bytes go out that many at a time, a millisecond apart, as a slow network splits
// them; 0 sends them at once. endSending: the client then ends its sending side, as a client
// that has nothing more to ask does.
Exchange exchange(quint16 port, const QByteArray& bytes, int expected, qsizetype piece = 0,
                  bool endSending = false) {
    Exchange out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return out;
    }
    const qsizetype step = piece > 0 ? piece : bytes.size();
    for (qsizetype sent = 0; sent < bytes.size(); sent += step) {
        if (::send(fd, bytes.constData() + sent, size_t(std::min(step, bytes.size() - sent)),
                   MSG_NOSIGNAL) < 0) {
            break;
        }
        if (piece > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (endSending) {
        ::shutdown(fd, SHUT_WR);
    }
    QByteArray in;
    for (;;) {
        // Whole answers so far: status line, headers, a body of Content-Length.
        out.statuses.clear();
        qsizetype at = 0;
        for (;;) {
            const qsizetype end = in.indexOf("\r\n\r\n", at);
            if (end < 0) {
                break;
            }
            const QByteArray head = in.mid(at, end - at);
            const qsizetype lengthAt = head.toLower().indexOf("content-length:");
            const qsizetype length =
                lengthAt < 0 ? 0 : head.mid(lengthAt + 15).split('\r').value(0).trimmed().toInt();
            if (in.size() < end + 4 + length) {
                break;
            }
            out.statuses.append(head.mid(9, 3).toInt());
            at = end + 4 + length;
        }
        const int wait = out.statuses.size() >= expected ? 300 : AnswerWaitMs;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            out.closed = true;
            break;
        }
        in.append(buffer, n);
    }
    ::close(fd);
    return out;
}

QByteArray get(const QByteArray& id, const QByteArray& fields = "&text=%D0%B4%D0%B0") {
    return "GET /sms?secret=" + Secret + "&id=" + id + fields + "&from=%2B7900&smsc=F HTTP/1.1\r\n";
}

QByteArray manyHeaders(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
    }
    return out;
}

struct HostileCase {
    const char* name;
    QByteArray request;
    QList<int> statuses;
    bool closed;
    QStringList journalled; // "id", "id rejected"
};

const QByteArray Post = "POST /sms?secret=" + Secret + "&id=";

const HostileCase hostileCases[] = {
    {"ContentLengthNegative",
     Post + "p1 HTTP/1.1\r\nContent-Length: -1\r\n\r\nda",
     {400},
     true,
     {}},
    {"ContentLengthNotDigits",
     Post + "p2 HTTP/1.1\r\nContent-Length: abc\r\n\r\nda",
     {400},
     true,
     {}},
    {"ContentLengthSigned", Post + "p3 HTTP/1.1\r\nContent-Length: +2\r\n\r\nda", {400}, true, {}},
    {"ContentLengthList", Post + "p4 HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\nda", {400}, true, {}},
    {"TwoContentLengthsDiffer",
     Post + "p5 HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nda!",
     {400},
     true,
     {}},
    {"TwoEqualContentLengths",
     Post + "p6 HTTP/1.1\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: "
            "2\r\nContent-Length: 2\r\n\r\nda",
     {200},
     false,
     {"p6"}},
    {"MoreThan100HeadersAndClose",
     Post + "p7 HTTP/1.1\r\n" + manyHeaders(100) +
         "Connection: close\r\nContent-Length: 2\r\n\r\nda",
     {431},
     true,
     {}},
    {"Exactly100Headers", get("h100") + manyHeaders(100) + "\r\n", {200}, false, {"h100"}},
    {"HeaderLineTooLong",
     get("h2") + "X-Long: " + QByteArray(9000, 'a') + "\r\n\r\n",
     {431},
     true,
     {}},
    {"ChunkedBody",
     Post + "p8 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nda\r\n0\r\n\r\n",
     {501},
     true,
     {}},
    {"FoldedHeader", get("h3") + "X-A: a\r\n b\r\n\r\n", {400}, true, {}},
    {"HeaderWithoutName", get("h4") + ": x\r\n\r\n", {400}, true, {}},
    {"SpaceBeforeColon", get("h5") + "Host : x\r\n\r\n", {400}, true, {}},
    {"NulInHeader", get("h6") + QByteArray("X-A: a\0b\r\n\r\n", 12), {400}, true, {}},
    {"NotHttp", "HELLO\r\n\r\n", {400}, true, {}},
    {"OtherVersion", "GET /sms HTTP/2.0\r\n\r\n", {505}, true, {}},
    {"AbsoluteTarget", "GET http://127.0.0.1/sms HTTP/1.1\r\n\r\n", {400}, true, {}},
    {"BodyOverTheLimit",
     Post + "p9 HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n",
     {413},
     true,
     {}},
    {"WrongSecret", "GET /sms?secret=guess&id=w1&text=da HTTP/1.1\r\n\r\n", {403}, false, {}},
    {"UnpairedSurrogateUtf16",
     get("u1", "&text=%D8%00&coding=2&charset=UTF-16BE") + "\r\n",
     {400},
     false,
     {"u1 rejected"}},
    {"LowSurrogateAloneUtf16",
     get("u2", "&text=%DC%00%00a&coding=2&charset=UTF-16BE") + "\r\n",
     {400},
     false,
     {"u2 rejected"}},
    {"SurrogatePairUtf16",
     get("u3", "&text=%D8%3D%DE%00&coding=2&charset=UTF-16BE") + "\r\n",
     {200},
     false,
     {"u3"}},
    {"EncodedSurrogateUtf8",
     get("u4", "&text=%ED%A0%80&charset=UTF-8") + "\r\n",
     {400},
     false,
     {"u4 rejected"}},
    {"SenderNotUtf8",
     "GET /sms?secret=" + Secret + "&id=u5&text=da&from=%2B79%FF HTTP/1.1\r\n\r\n",
     {400},
     false,
     {"u5 rejected"}},
    {"SmscNotUtf8",
     "GET /sms?secret=" + Secret + "&id=u6&text=da&smsc=%C3 HTTP/1.1\r\n\r\n",
     {400},
     false,
     {"u6 rejected"}},
    {"RecipientNotUtf8", get("u7", "&text=da&to=%80") + "\r\n", {400}, false, {"u7 rejected"}},
    {"RequestThenJunk", get("j1") + "\r\nJUNK JUNK\r\n\r\n", {200, 400}, true, {"j1"}},
    {"TwoPipelined", get("k1") + "\r\n" + get("k2") + "\r\n", {200, 200}, false, {"k1", "k2"}},
    {"Http10WithoutKeepAlive",
     get("v1").replace("HTTP/1.1", "HTTP/1.0") + "\r\n",
     {200},
     true,
     {"v1"}},
    {"Http10KeepAlive",
     get("v2").replace("HTTP/1.1", "HTTP/1.0") + "Connection: keep-alive\r\n\r\n" +
         get("v3").replace("HTTP/1.1", "HTTP/1.0") + "Connection: Keep-Alive\r\n\r\n",
     {200, 200},
     false,
     {"v2", "v3"}},
    {"ConnectionClose",
     get("c1") + "Connection: close\r\n\r\n" + get("c2") + "\r\n",
     {200},
     true,
     {"c1"}},
    {"ConnectionCloseAmongOptions",
     get("c3") + "Connection: TE, close\r\n\r\n",
     {200},
     true,
     {"c3"}},
};

// The endpoint under test: in this process, or the standalone receiver.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual quint16 port() const = 0;
    // Runs a client while the endpoint serves.
    virtual void serve(const std::function<void()>& client) = 0;
    virtual QStringList refusals() = 0;
    QString journalPath() const { return m_dir.filePath(QStringLiteral("Received.txt")); }

    QStringList states() const {
        QStringList out;
        for (const TakenMessage& m : ReceivedJournalSink::gatewayRecords(journalPath(), Voting)) {
            out.append(m.identity + (m.content == TakenMessage::Content::Rejected ? " rejected"
                                     : m.repeat                                   ? " repeat"
                                                                                  : ""));
        }
        return out;
    }

protected:
    QTemporaryDir m_dir;
};

class InProcess : public Endpoint {
public:
    InProcess() : m_sink(journalPath()) {
        GatewaySettings settings;
        settings.enabled = true;
        settings.port = 0;
        settings.secret = QString::fromLatin1(Secret);
        m_intake = std::make_unique<GatewayIntake>(settings, m_sink);
        m_intake->setVotingName(Voting);
        QObject::connect(m_intake.get(), &GatewayIntake::requestRefused,
                         [this](const QString& line) { m_refusals.append(line); });
        EXPECT_TRUE(m_intake->start()) << m_intake->errorString().toStdString();
    }
    quint16 port() const override { return m_intake->port(); }
    void serve(const std::function<void()>& client) override {
        whileServing([&] {
            client();
            return 0;
        });
    }
    QStringList refusals() override { return m_refusals; }

private:
    ReceivedJournalSink m_sink;
    std::unique_ptr<GatewayIntake> m_intake;
    QStringList m_refusals;
};

class Receiver : public Endpoint {
public:
    Receiver() {
        const QString secretFile = m_dir.filePath(QStringLiteral("secret"));
        QFile file(secretFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Secret + '\n');
        file.close();
        // Its refusals come on standard error; one channel is read without an event loop.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(QUORVEL_GATEWAY_RECEIVER),
                        {QStringLiteral("--journal"), journalPath(),
                         QStringLiteral("--secret-file"), secretFile, QStringLiteral("--port"),
                         QStringLiteral("0"), QStringLiteral("--voting"), Voting,
                         QStringLiteral("--quiet")});
        EXPECT_TRUE(m_process.waitForStarted());
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const QByteArray line = m_process.readLine().trimmed();
        EXPECT_TRUE(line.startsWith("listening ")) << line.constData();
        m_port = quint16(line.mid(10).toUInt());
    }
    ~Receiver() override {
        m_process.terminate();
        m_process.waitForFinished();
    }
    quint16 port() const override { return m_port; }
    void serve(const std::function<void()>& client) override { client(); }
    QStringList refusals() override {
        // Without an event loop here, the pipe is read while it has something.
        do {
            m_errors += m_process.readAll();
        } while (m_process.waitForReadyRead(300));
        return QString::fromUtf8(m_errors).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_errors;
};

enum class Where { InProcess, Receiver };

std::unique_ptr<Endpoint> endpoint(Where where) {
    if (where == Where::InProcess) {
        return std::make_unique<InProcess>();
    }
    return std::make_unique<Receiver>();
}

class GatewayHostile : public ::testing::TestWithParam<Where> {
protected:
    static void SetUpTestSuite() { FileLimit::raiseToHard(); }
};

TEST_P(GatewayHostile, EachRequestHasItsAnswerAndItsJournalEffect) {
    auto e = endpoint(GetParam());
    QStringList expected;
    for (const HostileCase& c : hostileCases) {
        Exchange got;
        e->serve([&] { got = exchange(e->port(), c.request, int(c.statuses.size())); });
        EXPECT_EQ(got.statuses, c.statuses) << c.name;
        EXPECT_EQ(got.closed, c.closed) << c.name;
        expected += c.journalled;
        EXPECT_EQ(e->states(), expected) << c.name;
    }
    // After all of them, a normal request is served as ever.
    Exchange last;
    e->serve([&] { last = exchange(e->port(), get("last") + "\r\n", 1); });
    EXPECT_EQ(last.statuses, QList<int>{200});
    // The log says why, never the secret.
    const QStringList log = e->refusals();
    EXPECT_TRUE(log.filter(QStringLiteral("Content-Length not a number")).size() >= 1);
    EXPECT_TRUE(log.filter(QStringLiteral("more than 100 headers")).size() == 1);
    EXPECT_TRUE(log.filter(QString::fromLatin1(Secret)).isEmpty());
}

// The limits hold for the whole request, however small the pieces it arrives in: a head over
// 64 KiB (each line within its own limit, fewer than 100 of them) and a body over it.
TEST_P(GatewayHostile, LimitsCountTheWholeRequestNotTheLatestRead) {
    auto e = endpoint(GetParam());
    QByteArray bigHead = get("big1");
    for (int i = 0; i < 90; ++i) {
        bigHead += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(800, 'a') + "\r\n";
    }
    bigHead += "\r\n";
    ASSERT_GT(bigHead.size(), 64 * 1024);
    Exchange head;
    e->serve([&] { head = exchange(e->port(), bigHead, 1, 1024); });
    // A request over 64 KiB is cut off with 413, as a gateway is told.
    EXPECT_EQ(head.statuses, QList<int>{413});
    EXPECT_TRUE(head.closed);

    const QByteArray body(70 * 1024, 'a');
    const QByteArray bigPost =
        "POST /sms?secret=" + Secret +
        "&id=big2 HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
        body;
    Exchange post;
    e->serve([&] { post = exchange(e->port(), bigPost, 1, 1024); });
    EXPECT_EQ(post.statuses, QList<int>{413});
    EXPECT_TRUE(e->states().filter(QStringLiteral("big")).isEmpty());
}

// 1,100 connections that never finish a request (half silent, half trickling a request line a
// byte a second), some from the gateway's own address and some from another, for longer than
// the head deadline: a normal client is answered all along, and the log stays short.
TEST_P(GatewayHostile, SlowConnectionsNeverHoldTheGatewayOut) {
    constexpr int FromTrusted = 600;
    constexpr int FromOther = 500;
    constexpr int Rounds = 16;
    auto e = endpoint(GetParam());
    QList<int> statuses;
    qint64 slowestMs = 0;
    int held = 0;
    e->serve([&] {
        SlowClients trusted(e->port(), FromTrusted, "127.0.0.1");
        SlowClients other(e->port(), FromOther, "127.0.0.2");
        for (int i = 0; i < Rounds; ++i) {
            const auto sent = std::chrono::steady_clock::now();
            GatewayClient client(e->port(), AnswerWaitMs);
            statuses.append(client
                                .get("/sms?secret=" + Secret + "&id=n" + QByteArray::number(i) +
                                     "&text=da&charset=UTF-8&from=1")
                                .status);
            slowestMs =
                std::max<qint64>(slowestMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - sent)
                                                .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        held = trusted.opened() + other.opened();
    });
    EXPECT_EQ(statuses, QList<int>(Rounds, 200));
    EXPECT_LT(slowestMs, 2000); // a generous bound: answered in milliseconds when well
    EXPECT_GE(held, FromTrusted + FromOther);
    EXPECT_EQ(e->states().size(), Rounds);
    const QStringList log = e->refusals();
    // Why they were closed: the head deadline, and the other address's cap.
    EXPECT_FALSE(log.filter(QStringLiteral("request head not whole")).isEmpty());
    EXPECT_FALSE(log.filter(QStringLiteral("127.0.0.2")).isEmpty());
    // One line per peer and reason a second, however many connections.
    EXPECT_LT(log.size(), 10 * 8 * 2);
}

// A client that asks and then ends its sending side still gets every answer, and then the end;
// one that ends in the middle of a request is closed without one.
TEST_P(GatewayHostile, AClientThatEndsItsSendingIsAnsweredFirst) {
    auto e = endpoint(GetParam());
    Exchange one;
    Exchange two;
    Exchange cut;
    e->serve([&] {
        one = exchange(e->port(), get("e1") + "\r\n", 1, 0, true);
        two = exchange(e->port(), get("e2") + "\r\n" + get("e3") + "\r\n", 2, 0, true);
        cut = exchange(e->port(), get("e4"), 1, 0, true);
    });
    EXPECT_EQ(one.statuses, QList<int>{200});
    EXPECT_TRUE(one.closed);
    EXPECT_EQ(two.statuses, (QList<int>{200, 200}));
    EXPECT_TRUE(two.closed);
    EXPECT_TRUE(cut.statuses.isEmpty());
    EXPECT_TRUE(cut.closed);
    EXPECT_EQ(e->states(), (QStringList{"e1", "e2", "e3"}));
}

// A client that sends request after request and never reads its answers is not read without
// end (the answers would pile up in memory): once its answers wait, its requests wait too, in
// the system's buffers, until it reads. Then every request is answered.
TEST_P(GatewayHostile, AClientThatReadsNoAnswersIsNotReadWithoutEnd) {
    auto e = endpoint(GetParam());
    // Refused without a journal line, the connection kept.
    const QByteArray one = "GET /sms?secret=guess&id=w HTTP/1.1\r\n\r\n";
    const QByteArray chunk = one.repeated(1000);
    const QByteArray status = "HTTP/1.1 403 ";
    qint64 sent = 0;
    qint64 requests = 0;
    qint64 answers = 0;
    bool stalled = false;
    e->serve([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(e->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd connected{fd, POLLOUT, 0};
        ::poll(&connected, 1, AnswerWaitMs);
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] { return std::chrono::steady_clock::now() - start; };
        const auto sendSome = [&](qint64 upTo) {
            const qsizetype at = qsizetype(sent % chunk.size());
            const ssize_t n =
                ::send(fd, chunk.constData() + at,
                       size_t(std::min<qint64>(chunk.size() - at, upTo - sent)), MSG_NOSIGNAL);
            sent += std::max<ssize_t>(0, n);
            return n > 0;
        };
        // Sends until the endpoint takes nothing more for a second (a second is long: it
        // answers a refusal in microseconds), or far past any buffer.
        while (!stalled && sent < 512 * 1024 * 1024 && since() < std::chrono::seconds(20)) {
            if (!sendSome(std::numeric_limits<qint64>::max())) {
                pollfd p{fd, POLLOUT, 0};
                stalled = ::poll(&p, 1, 1000) == 0;
            }
        }
        // Reads every answer, while the rest of the last request goes out.
        requests = (sent + one.size() - 1) / one.size();
        const qint64 end = requests * one.size();
        QByteArray in;
        while (answers < requests && since() < std::chrono::seconds(60)) {
            pollfd p{fd, short(POLLIN | (sent < end ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, AnswerWaitMs) <= 0) {
                break;
            }
            if (p.revents & POLLOUT) {
                sendSome(end);
            }
            char buffer[65536];
            const ssize_t n = (p.revents & POLLIN) ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
            if (n == 0) {
                break;
            }
            if (n > 0) {
                // Counted as they come; the tail kept for a status line split between reads.
                in.append(buffer, n);
                for (qsizetype at = in.indexOf(status); at >= 0; at = in.indexOf(status, at + 1)) {
                    ++answers;
                }
                in = in.right(status.size() - 1);
            }
        }
        ::close(fd);
    });
    EXPECT_TRUE(stalled) << sent << " bytes sent and still read";
    EXPECT_GT(requests, 0);
    EXPECT_EQ(answers, requests);
    EXPECT_TRUE(e->states().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Endpoints, GatewayHostile,
                         ::testing::Values(Where::InProcess, Where::Receiver),
                         [](const auto& info) {
                             return info.param == Where::InProcess ? std::string("InProcess")
                                                                   : std::string("Receiver");
                         });

} // namespace
