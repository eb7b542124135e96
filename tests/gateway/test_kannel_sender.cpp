// Replies through Kannel's sendsms and the delivery reports that come back, against a small
// HTTP server on loopback that answers as Kannel does (or fails as it may); Kannel itself is in
// kannel-rig.sh replies.
#include "gateway/GatewayDeliveryReport.h"
#include "gateway/GatewayIntake.h"
#include "gateway/GatewayRequest.h"
#include "gateway/KannelSender.h"
#include "journal/ReceivedJournalSink.h"
#include "tests/common/WhileServing.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {

// Drives KannelSender and the report side of GatewayIntake over loopback sockets. For replies, a
// case chooses how FakeSendsms behaves, settingsFor() points the sender at it, and sendAll()
// gathers the sender's signals into an Outcome, which is compared with the request targets the
// server kept. For reports, the DeliveryReports fixture signs callback targets, fetches them from
// a running intake and compares the HTTP statuses with the signals raised. The same secret signs
// the callbacks and checks them. The sender and the fake server share one thread, so neither moves
// unless events are processed.
const QString Secret = QStringLiteral("s3cr3t-Кл");
const QString User = QStringLiteral("quorvel");
// The ampersand, the space and the percent sign each need encoding in a query; a bare ampersand
// would cut the value down to "p".
const QString Password = QStringLiteral("p&ss w%rd");

// Turns the event loop until done() holds or the time is up. processEvents() returns when nothing
// is pending, so this polls rather than sleeps. done() is asked once more at the end, so a
// condition met in the last turn still counts.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// Answers each request as told, and keeps what it was asked.
class FakeSendsms : public QObject {
public:
    // CloseUnanswered drops the connection after the whole request has been read; Silent reads it
    // and leaves the socket open, so only the sender's own timeout can end the wait.
    enum class Mode { Accept, RefuseAuth, ServerError, CloseUnanswered, Silent };

    explicit FakeSendsms(Mode mode) : m_mode(mode) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Several connections may be queued by the time the slot runs, so the queue is
            // emptied. The sockets remain children of m_server and are deleted with it.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { onReadyRead(socket); });
            }
        });
        // Port 0 lets the system pick a free port, which url() reads back.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/cgi-bin/sendsms").arg(m_server.serverPort());
    }

    // Counted on accepting, before any byte is read, so a connection that carries no request shows
    // up too.
    int connections = 0;
    QList<QByteArray> targets; // request-line targets, one per request seen whole

private:
    // Gathers bytes per socket until the blank line that ends the headers, because a request may
    // arrive in pieces. No body is expected, as the sender's parameters are all in the target.
    void onReadyRead(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // The request line reads "GET /cgi-bin/sendsms?... HTTP/1.1", so the second word is the
        // target. value(1) gives an empty array if there is no second word.
        targets.append(buffer.left(buffer.indexOf("\r\n")).split(' ').value(1));
        // The four extra bytes are the "\r\n\r\n" itself; whatever follows stays for the next
        // call.
        buffer.remove(0, end + 4);
        const auto answer = [socket](const QByteArray& status, const QByteArray& body) {
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: Close\r\n\r\n" + body);
            // Closes only after the bytes just written have gone out, unlike the abort() used for
            // CloseUnanswered, which drops the connection at once.
            socket->disconnectFromHost();
        };
        switch (m_mode) {
        case Mode::Accept:
            answer("202 Accepted", "0: Accepted for delivery");
            break;
        case Mode::RefuseAuth:
            answer("403 Forbidden", "Authorization failed for sendsms");
            break;
        case Mode::ServerError:
            answer("503 Service Unavailable", "Sending failed\nsecond line");
            break;
        case Mode::CloseUnanswered:
            socket->abort();
            break;
        case Mode::Silent:
            break;
        }
    }

    Mode m_mode;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// The port here ends up in the callback address that a sender test expects; the DeliveryReports
// fixture replaces it with 0 to listen on a free one.
GatewaySettings settingsFor(const QString& sendUrl) {
    GatewaySettings s;
    s.enabled = true;
    s.port = 8640;
    s.secret = Secret;
    s.sendUrl = sendUrl;
    s.sendUser = User;
    s.sendPassword = Password;
    return s;
}

OutgoingSms reply(const QString& text = QStringLiteral("Голос учтён")) {
    return OutgoingSms{QStringLiteral("r-1"), QStringLiteral("+79001234567"), text,
                       QStringLiteral("FAKE"), QString()};
}

// What a sender answered for its requests.
struct Outcome {
    QStringList sent;        // "id reference"
    QStringList failed;      // "id: reason"
    QList<bool> mayHaveGone; // of each failure
    QStringList log;
};

// Connects before it sends, so that no answer can be missed, then waits until there are as many
// answers as replies. An empty list is satisfied at once and leaves just the short turn of the
// event loop at the end.
Outcome sendAll(KannelSender& sender, const QList<OutgoingSms>& replies) {
    Outcome out;
    QObject::connect(&sender, &KannelSender::sent, [&](const QString& id, const QString& ref) {
        out.sent.append(id + u' ' + ref);
    });
    QObject::connect(&sender, &KannelSender::failed,
                     [&](const QString& id, const QString& reason, bool mayHaveGone) {
                         out.failed.append(id + QStringLiteral(": ") + reason);
                         out.mayHaveGone.append(mayHaveGone);
                     });
    QObject::connect(&sender, &KannelSender::requestLogged,
                     [&](const QString& line) { out.log.append(line); });
    for (const OutgoingSms& sms : replies) {
        sender.send(sms);
    }
    // Counts sent and failed together. An answer too many also ends the wait, but it then shows in
    // the list sizes that the tests compare.
    const auto answered = [&] { return out.sent.size() + out.failed.size() >= replies.size(); };
    EXPECT_TRUE(waitUntil(answered));
    // Nothing more comes afterwards.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return out;
}

// With no '?' in the target indexOf() gives -1, and mid(0) takes the whole of it as the query.
QUrlQuery queryOf(const QByteArray& target) {
    return QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
}

// An absent field and an empty one both read as an empty string. QUrlQuery does not turn '+' into
// a space, so a space sent as '+' would fail the comparisons.
QString field(const QUrlQuery& query, const char* name) {
    return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

// ---------------------------------------------------------------- what is written down

struct LogCase {
    const char* name;
    const char* url;
    const char* logged;
};

// Names have to be matched after decoding and in any case: "%75sername" is username and
// "pass%77ord" is password. What remains must keep its encoding, and no bare '?' may be left when
// nothing remains. In the last case "password=" is part of a value, with its '=' written as %3D,
// so it stays while the user field goes.
const LogCase logCases[] = {
    {"CredentialsInTheQuery",
     "http://127.0.0.1:13013/cgi-bin/sendsms?username=quorvel&password=s%26cret&to=%2B7900&text=x",
     "http://127.0.0.1:13013/cgi-bin/sendsms?to=%2B7900&text=x"},
    {"ShortNamesAnyCase", "http://h/cgi-bin/sendsms?USER=a&Pass=b&text=%D0%B4",
     "http://h/cgi-bin/sendsms?text=%D0%B4"},
    {"NamesEncoded", "http://h/s?%75sername=a&pass%77ord=b&smsc=FAKE", "http://h/s?smsc=FAKE"},
    {"UserInfoAndFragment", "http://quorvel:secret@h:13013/s?text=x#password=b",
     "http://h:13013/s?text=x"},
    {"NothingElseLeft", "http://h/s?username=a&password=b", "http://h/s"},
    {"ValueLookingLikeAName", "http://h/s?text=password%3Dx&user=a",
     "http://h/s?text=password%3Dx"},
};

class KannelSenderLoggable : public ::testing::TestWithParam<LogCase> {};

TEST_P(KannelSenderLoggable, HoldsNeitherUserNorPassword) {
    const LogCase& c = GetParam();
    EXPECT_EQ(KannelSender::loggableUrl(QUrl(QString::fromLatin1(c.url))).toStdString(), c.logged);
}

// The case names become part of the test names, so within a table they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, KannelSenderLoggable, ::testing::ValuesIn(logCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the request

struct TextCase {
    const char* name;
    QString text;
    // True where coding=2 is expected; otherwise the field must be absent or empty.
    bool ucs2;
};

// One character outside the GSM alphabet is enough to need UCS-2: "á" is outside it, while "à",
// "é" and the capital "Ç" are inside. Characters from its extension table, such as "€" and "[",
// still count as GSM. The last text looks like query syntax and Kannel escapes, and must arrive
// unchanged.
const TextCase textCases[] = {
    {"Cyrillic", QStringLiteral("Голос учтён: «ДА»"), true},
    {"GsmWithExtensionCharacters", QStringLiteral("Vote counted: 5€ [ok] {x} ~^|\\"), false},
    {"GsmAccentsAndNewline", QStringLiteral("Merci, déjà vu\nÄÖÜß @£$¥"), false},
    {"CapitalCedillaIsGsm", QStringLiteral("Thanks Ç"), false},
    {"AccentNotInGsm", QStringLiteral("Thanks á"), true},
    {"Emoji", QStringLiteral("Спасибо 👍"), true},
    {"QueryDelimiters", QStringLiteral("a&b=c+d %d %T #1?"), false},
};

class KannelSenderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KannelSenderText, GoesAsUtf8AndAsUcs2BeyondTheGsmAlphabet) {
    FakeSendsms kannel(FakeSendsms::Mode::Accept);
    KannelSender sender(settingsFor(kannel.url()));
    const Outcome out = sendAll(sender, {reply(GetParam().text)});
    ASSERT_EQ(out.sent.size(), 1) << out.failed.join(u'\n').toStdString();
    ASSERT_EQ(kannel.targets.size(), 1);
    const QUrlQuery query = queryOf(kannel.targets.first());
    EXPECT_EQ(field(query, "text"), GetParam().text);
    EXPECT_EQ(field(query, "charset"), u"UTF-8");
    EXPECT_EQ(field(query, "coding"), GetParam().ucs2 ? u"2" : u"");
}

INSTANTIATE_TEST_SUITE_P(Cases, KannelSenderText, ::testing::ValuesIn(textCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one reply out and its report back in: the fields come from the target the server kept,
// then dlr-url is filled in and parsed by the same reader and secret that the endpoint side relies
// on.
TEST(KannelSender, AsksForEveryReportAtTheEndpointSignedWithItsSecret) {
    FakeSendsms kannel(FakeSendsms::Mode::Accept);
    KannelSender sender(settingsFor(kannel.url()));
    OutgoingSms sms = reply();
    sms.from = QStringLiteral("1234");
    const Outcome out = sendAll(sender, {sms});
    ASSERT_EQ(out.sent.size(), 1);
    ASSERT_EQ(kannel.targets.size(), 1);
    const QByteArray target = kannel.targets.first();
    EXPECT_TRUE(target.startsWith("/cgi-bin/sendsms?"));
    const QUrlQuery query = queryOf(target);
    EXPECT_EQ(field(query, "username"), User);
    EXPECT_EQ(field(query, "password"), Password);
    EXPECT_EQ(field(query, "to"), u"+79001234567");
    EXPECT_EQ(field(query, "from"), u"1234");
    EXPECT_EQ(field(query, "smsc"), u"FAKE");
    // 31 is 1 + 2 + 4 + 8 + 16, the five report types that the DeliveryReports tests send one by
    // one.
    EXPECT_EQ(field(query, "dlr-mask"), u"31");

    // The callback Kannel is given, its escapes filled in as Kannel does, reads back at the
    // endpoint as a report on this reply and this request.
    const QString reference = out.sent.first().section(u' ', 1);
    // Decoding the field takes off the outer encoding only, so the callback's own parameters
    // remain encoded as Kannel would fetch them.
    const QString callback = field(query, "dlr-url");
    const QString endpoint = QStringLiteral("http://127.0.0.1:8640/dlr?");
    EXPECT_TRUE(callback.startsWith(endpoint)) << callback.toStdString();
    QString filled = callback.mid(endpoint.size());
    // The escapes must still be bare after that decoding, or Kannel would find nothing to fill in.
    // Their values are unknown when the callback is signed, so the signature cannot depend on
    // them.
    EXPECT_TRUE(filled.endsWith(u"&type=%d&smsc=%i&ts=%T")) << filled.toStdString();
    filled.replace(QStringLiteral("%d"), QStringLiteral("1"))
        .replace(QStringLiteral("%i"), QStringLiteral("FAKE"))
        .replace(QStringLiteral("%T"), QStringLiteral("1798228404"));
    const GatewayReport report = GatewayDeliveryReport::read(filled.toLatin1(), Secret.toUtf8());
    ASSERT_TRUE(report.ok) << report.reason.toStdString();
    EXPECT_EQ(report.replyId, u"r-1");
    EXPECT_EQ(report.reference, reference);
    EXPECT_EQ(report.type, GatewayReport::Delivered);
    EXPECT_EQ(report.smsc, u"FAKE");
    // Signed for this reply only.
    filled.replace(QStringLiteral("reply=r-1"), QStringLiteral("reply=r-2"));
    EXPECT_FALSE(GatewayDeliveryReport::read(filled.toLatin1(), Secret.toUtf8()).ok);

    // What is logged of it holds neither the user nor the password.
    ASSERT_EQ(out.log.size(), 1);
    EXPECT_TRUE(out.log.first().contains(u"202 0: Accepted for delivery"));
    // The password is looked for in its encoded form as well, "p%26ss%20w%25rd", since a logged
    // URL would hold that rather than the plain text.
    for (const QString& secret :
         {User, Password, QString::fromLatin1(QUrl::toPercentEncoding(Password))}) {
        EXPECT_FALSE(out.log.first().contains(secret)) << out.log.first().toStdString();
    }
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    FakeSendsms::Mode mode;
    bool kannelAway; // the port closed: nothing listens
    const char* reason;
    bool mayHaveGone; // the request reached Kannel and nothing said what became of it
};

// A refusal with an HTTP status is a definite answer, so the reply has not gone. When the request
// was read and no answer came, its fate is unknown, and sending again could deliver it twice. With
// nothing listening, no request can have left at all.
const FailureCase failureCases[] = {
    {"WrongPassword", FakeSendsms::Mode::RefuseAuth, false,
     "Kannel отказал: 403 Authorization failed for sendsms", false},
    {"ServerErrorFirstLine", FakeSendsms::Mode::ServerError, false,
     "Kannel отказал: 503 Sending failed", false},
    {"ClosedUnanswered", FakeSendsms::Mode::CloseUnanswered, false,
     "Kannel закрыл соединение, не ответив; ушёл ли ответ, неизвестно.", true},
    {"NoAnswer", FakeSendsms::Mode::Silent, false,
     "Kannel не ответил за 0.3 с; ушёл ли ответ, неизвестно.", true},
    {"KannelAway", FakeSendsms::Mode::Accept, true, "Kannel недоступен: 127.0.0.1:", false},
};

class KannelSenderFailure : public ::testing::TestWithParam<FailureCase> {};

// In the KannelAway case the server is created just to obtain a port and is destroyed at the end
// of the inner block, so the sender runs afterwards against a closed port. In the other cases the
// sender runs while the server lives, and the counts are copied out before it goes.
TEST_P(KannelSenderFailure, FailsOnceWithTheReasonAfterOneRequest) {
    const FailureCase& c = GetParam();
    QString url;
    int connections = 0;
    int requests = 0;
    Outcome out;
    {
        FakeSendsms kannel(c.mode);
        url = kannel.url();
        if (!c.kannelAway) {
            KannelSender sender(settingsFor(url));
            // Keeps the silent case well within the 10 s of waitUntil(), and gives the "0.3 с" in
            // the expected reason.
            sender.setTimeout(300);
            out = sendAll(sender, {reply()});
            connections = kannel.connections;
            requests = int(kannel.targets.size());
        }
    }
    if (c.kannelAway) {
        KannelSender sender(settingsFor(url));
        out = sendAll(sender, {reply()});
    }
    EXPECT_TRUE(out.sent.isEmpty());
    ASSERT_EQ(out.failed.size(), 1);
    // Compared as a prefix, because the KannelAway text goes on with a port that is not known
    // beforehand.
    EXPECT_TRUE(
        out.failed.first().startsWith(QStringLiteral("r-1: ") + QString::fromUtf8(c.reason)))
        << out.failed.first().toStdString();
    EXPECT_EQ(out.mayHaveGone.first(), c.mayHaveGone);
    // One connection and one request show that the sender did not retry by itself, which matters
    // most where the first request may already have gone through.
    EXPECT_EQ(connections, c.kannelAway ? 0 : 1);
    EXPECT_EQ(requests, c.kannelAway ? 0 : 1);
    ASSERT_EQ(out.log.size(), 1);
    EXPECT_FALSE(out.log.first().contains(User));
}

INSTANTIATE_TEST_SUITE_P(Cases, KannelSenderFailure, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    // Spoils one thing in settings and a reply that are otherwise valid, before the sender is
    // built from them.
    std::function<void(GatewaySettings&, OutgoingSms&)> change;
    const char* reason;
};

// Each entry breaks a single precondition of a request. The reply code matters because it travels
// inside the callback: in "r%d&x=1" Kannel would fill in the "%d", and the "&x=1" would read as
// another parameter.
const RefusalCase refusalCases[] = {
    {"NoSendUrl", [](GatewaySettings& s, OutgoingSms&) { s.sendUrl.clear(); }, "не задан SendUrl"},
    {"NotHttp",
     [](GatewaySettings& s, OutgoingSms&) { s.sendUrl = QStringLiteral("ftp://h/sendsms"); },
     "SendUrl в разделе [Gateway]"},
    {"NoUser", [](GatewaySettings& s, OutgoingSms&) { s.sendUser.clear(); }, "не задан SendUser"},
    // A space would make Kannel send to two numbers.
    {"TwoNumbers",
     [](GatewaySettings&, OutgoingSms& m) { m.to = QStringLiteral("+79001234567 +79007654321"); },
     "не номер телефона"},
    {"AlphanumericNumber", [](GatewaySettings&, OutgoingSms& m) { m.to = QStringLiteral("MTS"); },
     "не номер телефона"},
    {"LonePlus", [](GatewaySettings&, OutgoingSms& m) { m.to = QStringLiteral("+"); },
     "не номер телефона"},
    {"IdWithAnEscape",
     [](GatewaySettings&, OutgoingSms& m) { m.replyId = QStringLiteral("r%d&x=1"); }, "код ответа"},
    {"EmptyText", [](GatewaySettings&, OutgoingSms& m) { m.text.clear(); }, "текст пуст"},
    {"TextTooLong",
     [](GatewaySettings&, OutgoingSms& m) {
         // "ж" takes two bytes in UTF-8, so this is just past the limit: if MaxTextBytes were
         // 1000, it would make 501 characters, or 1002 bytes.
         m.text = QString(KannelSender::MaxTextBytes / 2 + 1, QChar(u'ж'));
     },
     "текст длиннее"},
    {"SmscWithASpace", [](GatewaySettings&, OutgoingSms& m) { m.smsc = QStringLiteral("A B"); },
     "имя SMSC"},
};

class KannelSenderRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A refusal is known at once but has to be reported later, from the event loop, so that a caller
// is never re-entered from its own send() call.
TEST_P(KannelSenderRefusal, FailsWithoutARequest) {
    FakeSendsms kannel(FakeSendsms::Mode::Accept);
    GatewaySettings settings = settingsFor(kannel.url());
    OutgoingSms sms = reply();
    GetParam().change(settings, sms);
    KannelSender sender(settings);
    bool answeredAtOnce = false;
    // Connected before send(), otherwise a signal raised inside the call would go unnoticed.
    QObject::connect(&sender, &KannelSender::failed, [&] { answeredAtOnce = true; });
    sender.send(sms);
    EXPECT_FALSE(answeredAtOnce) << "answered from within send()";
    // Sends nothing more: it turns the event loop, so that the postponed failure, or a request
    // that should not exist, can appear.
    const Outcome out = sendAll(sender, {});
    EXPECT_TRUE(waitUntil([&] { return answeredAtOnce; }));
    EXPECT_EQ(kannel.connections, 0);
    EXPECT_TRUE(out.log.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, KannelSenderRefusal, ::testing::ValuesIn(refusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Queues three times MaxInFlight replies in one go; if the limit were 4, that would be 12 replies
// with 8 still waiting behind the first four.
TEST(KannelSender, ManyRepliesWaitTheirTurnAndEachIsAnsweredOnce) {
    FakeSendsms kannel(FakeSendsms::Mode::Accept);
    KannelSender sender(settingsFor(kannel.url()));
    QList<OutgoingSms> replies;
    for (int i = 0; i < 3 * KannelSender::MaxInFlight; ++i) {
        OutgoingSms sms = reply();
        // Distinct codes are what lets the set below tell a reply answered twice from two replies.
        sms.replyId = QStringLiteral("r-%1").arg(i);
        replies.append(sms);
    }
    const Outcome out = sendAll(sender, replies);
    EXPECT_EQ(out.sent.size(), replies.size());
    EXPECT_EQ(kannel.targets.size(), replies.size());
    QSet<QString> ids;
    for (const QString& s : out.sent) {
        ids.insert(s.section(u' ', 0, 0));
    }
    // Together with the size of out.sent this rules out one reply being answered twice while
    // another is missed.
    EXPECT_EQ(ids.size(), replies.size());
    EXPECT_EQ(sender.pending(), 0);
}

// ---------------------------------------------------------------- reports at the endpoint

class DeliveryReports : public ::testing::Test {
protected:
    DeliveryReports() : sink(dir.filePath(QStringLiteral("Received.txt"))) {}

    // Starts an intake on a free port with the given address as its gateway. Its signals are added
    // to the fixture's lists, so intakes started one after another in a test share them.
    std::unique_ptr<GatewayIntake> started(const QString& peer = QStringLiteral("127.0.0.1")) {
        GatewaySettings s = settingsFor(QString());
        s.port = 0;
        s.peer = peer;
        auto intake = std::make_unique<GatewayIntake>(s, sink);
        EXPECT_TRUE(intake->start()) << intake->errorString().toStdString();
        QObject::connect(intake.get(), &GatewayIntake::deliveryReported,
                         [this](const QString& id, int type, const QString& ref) {
                             reported.append(QStringLiteral("%1 %2 %3").arg(id).arg(type).arg(ref));
                         });
        QObject::connect(intake.get(), &GatewayIntake::requestRefused,
                         [this](const QString& line) { refused.append(line); });
        return intake;
    }

    // The target Kannel fetches for a reply, its escapes filled in.
    static QByteArray target(const QString& id, const QString& ref, const QString& type) {
        // With an empty base the result is just a path and query, usable as a request target. The
        // type may be anything: an empty one leaves "type=", and "%d" leaves the escape as if it
        // had never been filled in.
        QString url = GatewayDeliveryReport::callbackUrl(QString(), id, ref, Secret.toUtf8());
        url.replace(QStringLiteral("%d"), type)
            .replace(QStringLiteral("%i"), QStringLiteral("FAKE"))
            .replace(QStringLiteral("%T"), QStringLiteral("1798228404"));
        return url.toLatin1();
    }

    // Fetches the targets in order through one client, so the statuses match the list by position.
    QList<int> statuses(quint16 port, const QList<QByteArray>& targets) {
        return whileServing([&] {
            GatewayClient client(port);
            QList<int> out;
            for (const QByteArray& t : targets) {
                out.append(client.get(t).status);
            }
            return out;
        });
    }

    // Has to stay above sink: members are built in order of declaration, and the sink's path is
    // taken from this directory.
    QTemporaryDir dir;
    ReceivedJournalSink sink;
    QStringList reported;
    QStringList refused;
};

// The five reports share one reply and one reference, so a repeated reference must not be turned
// away as a duplicate.
TEST_F(DeliveryReports, EveryTypeIsDecodedAndNothingJournalled) {
    auto intake = started();
    QList<QByteArray> targets;
    for (const char* type : {"1", "2", "4", "8", "16"}) {
        targets.append(
            target(QStringLiteral("r-7"), QStringLiteral("ref.1"), QString::fromLatin1(type)));
    }
    EXPECT_EQ(statuses(intake->port(), targets), QList<int>({200, 200, 200, 200, 200}));
    EXPECT_EQ(reported, QStringList({"r-7 1 ref.1", "r-7 2 ref.1", "r-7 4 ref.1", "r-7 8 ref.1",
                                     "r-7 16 ref.1"}));
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_FALSE(QFile::exists(sink.path())) << "a report is not a message";
}

TEST_F(DeliveryReports, GarbledOrForgedAreRefusedAndLogged) {
    auto intake = started();
    const QByteArray good =
        target(QStringLiteral("r-7"), QStringLiteral("ref"), QStringLiteral("1"));
    QByteArray forged = good;
    // The signature is still the one made for r-7.
    forged.replace("reply=r-7", "reply=r-8");
    QByteArray noSig = good;
    noSig.replace("sig=", "gis=");
    // Covers types that are not a single known bit (3), not a number, empty, unfilled or given
    // twice; a time that is not a number; an SMSC name with a control character or with a byte
    // that is not valid UTF-8; no query at all; and 2000 empty parameters. The forged report has
    // to stay first, as the log check below reads the first refusal.
    const QList<QByteArray> targets = {
        forged,
        noSig,
        target(QStringLiteral("r-7"), QStringLiteral("ref"), QStringLiteral("3")),
        target(QStringLiteral("r-7"), QStringLiteral("ref"), QStringLiteral("x")),
        target(QStringLiteral("r-7"), QStringLiteral("ref"), QString()),
        target(QStringLiteral("r-7"), QStringLiteral("ref"), QStringLiteral("%d")),
        good + "&type=2",
        QByteArray(good).replace("ts=1798228404", "ts=yesterday"),
        QByteArray(good).replace("smsc=FAKE", "smsc=%01"),
        QByteArray(good).replace("smsc=FAKE", "smsc=%FF"),
        "/dlr",
        "/dlr?" + QByteArray(2000, '&'),
    };
    // Round brackets make one 400 for each target; braces would mean a list of two elements.
    QList<int> expected(targets.size(), 400);
    EXPECT_EQ(statuses(intake->port(), targets), expected);
    EXPECT_TRUE(reported.isEmpty()) << reported.join(u'\n').toStdString();
    // Refusals are throttled per peer and reason: each reason is logged, none of them twice a
    // second.
    ASSERT_FALSE(refused.isEmpty());
    EXPECT_TRUE(refused.first().startsWith(u"400 127.0.0.1: delivery report: wrong signature"))
        << refused.first().toStdString();
    // The endpoint is still there for messages and reports.
    EXPECT_EQ(statuses(intake->port(), {good}), QList<int>({200}));
    EXPECT_EQ(reported, QStringList({"r-7 1 ref"}));
}

TEST_F(DeliveryReports, OnlyFromTheGatewaysAddressAndOnlyByGet) {
    auto elsewhere = started(QStringLiteral("127.0.0.2"));
    const QByteArray good =
        target(QStringLiteral("r-7"), QStringLiteral("ref"), QStringLiteral("1"));
    EXPECT_EQ(statuses(elsewhere->port(), {good}), QList<int>({403}));
    // Stops the first intake before the second is started.
    elsewhere.reset();

    auto intake = started();
    // Read before serving begins, so the lambda needs only a number and not the intake.
    const quint16 port = intake->port();
    const int post = whileServing([&] { return GatewayClient(port).post(good, "", "x").status; });
    EXPECT_EQ(post, 405);
    EXPECT_TRUE(reported.isEmpty());
    // One refusal from each intake: the 403 for the address and the 405 for the method.
    EXPECT_EQ(refused.size(), 2);
}

} // namespace
