/*
 * Runs the results server on a loopback port and checks over real HTTP what it sends, withholds
 * and refuses. Messages are typed into a voting session, the feed turns the session into JSON, and
 * its published signal hands each new state to the service, which answers requests and pushes
 * events. The fixture prepares the voting and the connection between feed and service, but each
 * test starts the service itself, because the settings differ. Changes reach the server
 * asynchronously, so tests poll the API or read the next event before they judge a change.
 */
#include "gateway/GatewaySettings.h"
#include "session/VotingSession.h"
#include "tests/common/FreePort.h"
#include "tests/common/TempProgramFolder.h"
#include "tests/web/HttpProbe.h"
#include "web/ResultsFeed.h"
#include "web/WebService.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

QJsonObject objectOf(const QByteArray& json) {
    // Input that does not parse gives an empty object, so a bad body shows up as failed
    // comparisons on its fields and not as a crash.
    return QJsonDocument::fromJson(json).object();
}

// A voting of three answers with messages typed in, fed to a server on a free loopback port
// through the window's side (the feed), as the program runs them.
class ResultsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list skips number 2, so an answer's place in the API is its position and not its
        // number: the line numbered 3 comes out at index 2. The first line also carries two
        // alternatives.
        folder.writeBytes(
            QStringLiteral("List.ini"),
            QStringLiteral("[Опрос]\r\n0=да,yes,ага\r\n1=нет\r\n3=не знаю\r\n").toUtf8());
        ASSERT_TRUE(
            session.open(QStringLiteral("Опрос"), folder.file(QStringLiteral("List.ini")), 60));
        session.takeMessages(GatewaySettings{});
        type(QStringLiteral("да"), 3);
        type(QStringLiteral("нет"), 1);
        // This text matches none of the answers. With the two lines above it makes 3 + 1 + 1 = 5
        // messages, of which 4 are votes and 1 is not counted; the tests below build on these
        // figures.
        type(QStringLiteral("может быть"), 1);
        // Connected before any test starts the service, so that whatever the feed publishes later
        // reaches it without a further call.
        QObject::connect(&feed, &ResultsFeed::published, &service, &WebService::setResults);
    }

    void type(const QString& text, qint16 count) {
        ASSERT_TRUE(session.takeTyped(text, count, QDateTime::currentDateTime()));
        // Flushed at once, so that a test can expect the change on the server without waiting for
        // the session's own pace.
        session.results().flush();
    }

    bool start(WebSettings settings = {}) {
        // The port in the caller's settings is always replaced, while the token, limits and
        // deadlines are kept. A test that needs a particular port calls service.start() directly.
        settings.port = freeLoopbackPort();
        port = settings.port;
        // Published before json() is read, so that the server's first answer already holds the
        // messages typed in SetUp().
        feed.publish();
        return service.start(settings, feed.json());
    }

    // The API's answer once it says what is expected (the server gets it queued).
    QJsonObject resultsWhen(const std::function<bool(const QJsonObject&)>& expected) {
        // Asks up to 100 times with 20 ms between, so about two seconds at the least before giving
        // up. The last object is returned even when it never matched; the caller has to check it
        // again, and its failure then shows what the server really said.
        QJsonObject object;
        for (int i = 0; i < 100; ++i) {
            object = results();
            if (expected(object)) {
                break;
            }
            QThread::msleep(20);
        }
        return object;
    }

    QJsonObject results(const QByteArray& extra = {}) {
        const HttpAnswer answer = get(port, "/api/results", extra);
        // A status other than 200 is recorded as a failure but does not stop the test; the body is
        // still parsed and returned.
        EXPECT_EQ(answer.status, 200);
        return objectOf(answer.body);
    }

    TempProgramFolder folder;
    // The feed keeps to this session, so the session is declared before it: members are built in
    // this order and destroyed in reverse.
    VotingSession session;
    ResultsFeed feed{session};
    WebService service;
    quint16 port = 0;
};

TEST_F(ResultsServerTest, ApiCarriesTheCountsAndTheFiguresInPointOrder) {
    ASSERT_TRUE(start()) << service.errorString().toStdString();
    const QJsonObject object = results();
    QStringList keys = object.keys();
    keys.sort();
    // The whole set of keys is compared, so a field added to or dropped from the API fails here
    // until the list is changed with it.
    EXPECT_EQ(keys,
              QStringList({"answers", "changed", "checkpoint", "ended", "messages", "notCounted",
                           "participants", "revealed", "started", "state", "votes", "voting"}));
    EXPECT_EQ(object["voting"].toString(), u"Опрос");
    EXPECT_EQ(object["state"].toString(), u"open");
    EXPECT_EQ(object["revealed"].toString(), u"live");
    EXPECT_EQ(object["votes"].toInt(), 4);
    EXPECT_EQ(object["messages"].toInt(), 5);
    EXPECT_EQ(object["participants"].toInt(), 0);
    EXPECT_EQ(object["notCounted"].toInt(), 1);
    // Null because begin() was never called: the voting takes messages and is "open" without
    // having been started.
    EXPECT_TRUE(object["started"].isNull());
    EXPECT_TRUE(object["checkpoint"].isNull());
    EXPECT_TRUE(QDateTime::fromString(object["changed"].toString(), Qt::ISODateWithMs).isValid());
    const QJsonArray answers = object["answers"].toArray();
    ASSERT_EQ(answers.size(), 3);
    // List.ini has the answers in small letters; the API gives them and their alternatives in
    // capitals.
    EXPECT_EQ(answers[0].toObject()["answer"].toString(), u"ДА");
    EXPECT_EQ(answers[0].toObject()["alternatives"].toArray(), QJsonArray({"YES", "АГА"}));
    EXPECT_EQ(answers[0].toObject()["votes"].toInt(), 3);
    // Percentages are of the 4 counted votes, not of the 5 messages: 3 of 4 is 75 and 1 of 4 is
    // 25.
    EXPECT_EQ(answers[0].toObject()["percent"].toInt(), 75);
    EXPECT_EQ(answers[1].toObject()["votes"].toInt(), 1);
    EXPECT_EQ(answers[1].toObject()["percent"].toInt(), 25);
    EXPECT_EQ(answers[2].toObject()["answer"].toString(), u"НЕ ЗНАЮ");
    EXPECT_EQ(answers[2].toObject()["votes"].toInt(), 0);

    // Once the record signs a checkpoint, every object carries it.
    const QByteArray root(32, '\x5a');
    feed.setCheckpoint({12, root});
    // The new checkpoint reaches the server after setCheckpoint() has returned, so the API is
    // polled until the field turns from null into an object.
    const QJsonObject signedOne =
        resultsWhen([](const QJsonObject& o) { return o["checkpoint"].isObject(); });
    EXPECT_EQ(signedOne["checkpoint"].toObject()["size"].toInt(), 12);
    EXPECT_EQ(signedOne["checkpoint"].toObject()["root"].toString(),
              QString::fromLatin1(root.toBase64()));

    // The closed voting: said so, nothing of the last one.
    session.close();
    session.results().flush();
    const QJsonObject none =
        resultsWhen([](const QJsonObject& o) { return o["state"].toString() == u"none"; });
    EXPECT_EQ(none["state"].toString(), u"none");
    EXPECT_TRUE(none["voting"].isNull());
    EXPECT_TRUE(none["answers"].toArray().isEmpty());
}

TEST_F(ResultsServerTest, PagesComeWholeFromTheProgramWithTheirPolicy) {
    ASSERT_TRUE(start());
    for (const QByteArray path : {"/overlay", "/board"}) {
        const HttpAnswer page = get(port, path);
        EXPECT_EQ(page.status, 200) << path.constData();
        EXPECT_TRUE(page.header("content-type").startsWith("text/html")) << path.constData();
        const QByteArray policy = page.header("content-security-policy");
        EXPECT_TRUE(policy.contains("default-src 'none'")) << policy.constData();
        // The policy admits a script by its hash alone, so the page's own script runs only while
        // its text matches the hash sent with it.
        EXPECT_TRUE(policy.contains("script-src 'sha256-")) << policy.constData();
        // Nothing from elsewhere: no address but this server's.
        EXPECT_FALSE(page.body.contains("http://")) << path.constData();
        EXPECT_FALSE(page.body.contains("https://")) << path.constData();
        EXPECT_FALSE(page.body.contains("<!--script-->"));
        EXPECT_FALSE(page.body.contains("innerHTML"));
        // HEAD: the same headers, no body.
        const HttpAnswer head = exchange(port, "HEAD " + path +
                                                   " HTTP/1.1\r\nHost: x\r\n"
                                                   "Connection: close\r\n\r\n");
        EXPECT_EQ(head.status, 200);
        // HEAD must announce the length that GET really delivered, although it sends no body
        // itself.
        EXPECT_EQ(head.header("content-length").toLongLong(), page.body.size());
        EXPECT_TRUE(head.body.isEmpty());
    }
    const HttpAnswer root = get(port, "/?look=light");
    EXPECT_EQ(root.status, 302);
    // The query has to survive the redirect, or a page's settings would be lost on the way from
    // the bare address.
    EXPECT_EQ(root.header("location"), "/board?look=light");
}

// What the operator holds back never leaves the server: not in the API, not in the events.
TEST_F(ResultsServerTest, RevealHoldsCountsBackUntilReleased) {
    ASSERT_TRUE(start());
    // Opened before the first change, since the test reads events in order; the first one is the
    // current state, sent on connecting.
    EventStream events(port);
    EXPECT_EQ(objectOf(events.next())["revealed"].toString(), u"live");

    // The fields must be present and null: a missing key reads as undefined, for which isNull() is
    // false, and a 0 would pass for a real count. With no answers the loop proves nothing, so
    // their number is checked separately below.
    const auto heldBack = [](const QJsonObject& object) {
        bool all = object["votes"].isNull() && object["notCounted"].isNull();
        for (const QJsonValue& answer : object["answers"].toArray()) {
            all =
                all && answer.toObject()["votes"].isNull() && answer.toObject()["percent"].isNull();
        }
        return all;
    };
    feed.setReveal(Reveal::Hidden);
    const QJsonObject pushed = objectOf(events.next());
    EXPECT_EQ(pushed["revealed"].toString(), u"hidden");
    EXPECT_TRUE(heldBack(pushed));
    // The number of messages stays visible while votes are hidden; only what shows how they were
    // divided is held back.
    EXPECT_EQ(pushed["messages"].toInt(), 5);
    EXPECT_EQ(pushed["answers"].toArray().size(), 3);
    EXPECT_TRUE(heldBack(results()));
    // A message counted meanwhile goes out held back too.
    type(QStringLiteral("нет"), 2);
    const QJsonObject later = objectOf(events.next());
    EXPECT_TRUE(heldBack(later));
    // 5 messages from SetUp() and the 2 just typed.
    EXPECT_EQ(later["messages"].toInt(), 7);

    // Final counts before the end stay held back.
    feed.setReveal(Reveal::Final);
    // Asked for but not yet due, the final counts are reported as "hidden", so a page needs no
    // case of its own for the waiting time.
    EXPECT_EQ(objectOf(feed.json())["revealed"].toString(), u"hidden");
    EXPECT_TRUE(heldBack(results()));

    // Both the beginning and the end are set before the one flush, and the next event is expected
    // to show the voting already ended.
    session.results().begin(QDateTime::currentDateTime());
    session.results().end(QDateTime::currentDateTime());
    session.results().flush();
    const QJsonObject final = objectOf(events.next());
    EXPECT_EQ(final["state"].toString(), u"ended");
    EXPECT_EQ(final["revealed"].toString(), u"final");
    EXPECT_FALSE(final["ended"].isNull());
}

// Changes come at most ten times a second, the latest each time, and the last one always.
TEST_F(ResultsServerTest, EventsAreThrottledAndEndOnTheLatest) {
    ASSERT_TRUE(start());
    EventStream events(port);
    // The state sent on connecting is taken out first, so that it is not counted among the pushed
    // changes.
    ASSERT_FALSE(events.next().isEmpty());
    constexpr int Changes = 40;
    for (int i = 0; i < Changes; ++i) {
        type(QStringLiteral("да"), 1);
        QThread::msleep(5);
    }
    // The changes took about 200 ms and more: a handful of events, not one per change.
    const QList<QByteArray> pushed = events.during(1500);
    ASSERT_FALSE(pushed.isEmpty());
    // At ten a second, some 200 ms of changes give only a few events; the bound of 20 leaves room
    // for a slow machine, where the loop takes longer.
    EXPECT_LT(pushed.size(), Changes / 2);
    // The 3 votes from SetUp() and 40 more make 43. Throttling may drop states in between, but not
    // this last one.
    EXPECT_EQ(objectOf(pushed.last())["answers"].toArray()[0].toObject()["votes"].toInt(),
              3 + Changes);
}

TEST_F(ResultsServerTest, TokenIsNeededWhenSetAndNeverLogged) {
    // The token mixes ASCII and Cyrillic, so the query has to be percent-decoded and the header
    // read as UTF-8 for both to match.
    const QString token = QStringLiteral("s3cr3t-Токен");
    const QByteArray encoded = QUrl::toPercentEncoding(token);
    WebSettings settings;
    settings.token = token;
    ASSERT_TRUE(start(settings));
    // The spy must exist before the first request, as it records only signals sent after it was
    // made.
    QSignalSpy refused(&service, &WebService::requestRefused);

    struct Case {
        const char* name;
        QByteArray target;
        QByteArray headers;
        int status;
    };
    const QList<Case> cases{
        {"none", "/api/results", {}, 401},
        {"wrong query", "/api/results?token=guess", {}, 401},
        {"wrong bearer", "/api/results", "Authorization: Bearer guess\r\n", 401},
        {"prefix of it", "/api/results?token=s3cr3t", {}, 401},
        {"query", "/api/results?token=" + encoded, {}, 200},
        {"bearer", "/api/results", "Authorization: Bearer " + token.toUtf8() + "\r\n", 200},
        {"page with query", "/board?look=light&token=" + encoded, {}, 200},
        {"events without", "/api/events", {}, 401},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get(port, c.target, c.headers).status, c.status) << c.name;
    }
    // Refusals may be waiting in this thread's event queue; they are delivered here, before the
    // spy is read.
    QCoreApplication::processEvents();
    ASSERT_GE(refused.size(), 4);
    for (const QList<QVariant>& line : refused) {
        const QString text = line.at(0).toString();
        EXPECT_TRUE(text.startsWith(u"401")) << text.toStdString();
        EXPECT_FALSE(text.contains(u"guess")) << text.toStdString();
        // The ASCII beginning of the token is enough to look for: it would betray the real token
        // and also the case that sends only this prefix.
        EXPECT_FALSE(text.contains(u"s3cr3t")) << text.toStdString();
    }
}

TEST_F(ResultsServerTest, RefusesToStartWhereItMustNot) {
    WebSettings open;
    // An address open to the network without a token is refused, and the error has to name the
    // missing setting.
    open.address = QStringLiteral("0.0.0.0");
    EXPECT_FALSE(service.start(open, feed.json()));
    EXPECT_TRUE(service.errorString().contains(u"Token")) << service.errorString().toStdString();

    // Port 0 lets the system choose a free port. The listener lives to the end of the test, so the
    // port stays occupied while the service tries it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    WebSettings clash;
    clash.port = taken.serverPort();
    EXPECT_FALSE(service.start(clash, feed.json()));
    EXPECT_TRUE(service.errorString().contains(QString::number(clash.port)));
    EXPECT_TRUE(service.errorString().contains(u"занят")) << service.errorString().toStdString();

    WebSettings wrong;
    wrong.address = QStringLiteral("not-an-address");
    EXPECT_FALSE(service.start(wrong, feed.json()));
    // Three failed starts in a row must leave nothing listening behind them.
    EXPECT_FALSE(service.isListening());
}

TEST_F(ResultsServerTest, BadRequestsGetTheirStatus) {
    ASSERT_TRUE(start());
    // 9000 bytes are more than the server takes in either place: in the headers they give 431, in
    // the body 413.
    const QByteArray longHeader = "X-Long: " + QByteArray(9000, 'a') + "\r\n";
    const QByteArray bigBody(9000, 'b');
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    const QList<Case> cases{
        {"unknown path", "GET /admin HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"trailing slash", "GET /board/ HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"climbing out", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"resource path", "GET /web/board.html HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"post", "POST /api/results HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 405},
        {"put", "PUT /board HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        {"delete", "DELETE /api/results HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"headers too long", "GET /board HTTP/1.1\r\nHost: x\r\n" + longHeader + "\r\n", 431},
        {"body too long",
         "POST /api/results HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\n\r\n" + bigBody, 413},
    };
    for (const Case& c : cases) {
        // The requests are sent raw, so that paths such as /../../etc/passwd arrive as written.
        EXPECT_EQ(exchange(port, c.request).status, c.status) << c.name;
    }
    // Garbage is closed, and the server goes on.
    exchange(port, QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 1000);
    EXPECT_EQ(get(port, "/api/results").status, 200);
}

// A client that sends half a request, one that sends nothing, and more connections than the
// server keeps: the others are answered at once, and the slow ones are closed.
TEST_F(ResultsServerTest, SlowAndSurplusConnectionsHoldNobodyUp) {
    WebSettings settings;
    // Short limits keep the test quick: both waiting sockets should be closed within a fraction of
    // the 5 seconds allowed for it below.
    settings.requestDeadlineMs = 400;
    settings.idleTimeoutMs = 400;
    settings.maxConnections = 8;
    ASSERT_TRUE(start(settings));
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(slow.waitForConnected(5000));
    // The empty line that ends the headers is left out on purpose, so the server goes on waiting
    // for the rest of the request.
    slow.write("GET /api/results HTTP/1.1\r\nHost: x\r\n");
    slow.waitForBytesWritten(1000);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(silent.waitForConnected(5000));

    // Asked while both sockets are still held, so a server that waited for one client at a time
    // would fail here.
    EXPECT_EQ(get(port, "/api/results").status, 200);
    // Both are closed by the server, well after their deadline has passed.
    EXPECT_TRUE(slow.waitForDisconnected(5000) ||
                slow.state() == QAbstractSocket::UnconnectedState);
    // waitForDisconnected() returns false for a socket that is already closed, so its state is
    // asked as well.
    EXPECT_TRUE(silent.waitForDisconnected(5000) ||
                silent.state() == QAbstractSocket::UnconnectedState);

    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    // 8 allowed and 4 more make 12 connections, so at least 4 have to be turned away.
    for (int i = 0; i < settings.maxConnections + 4; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->waitForConnected(1000);
        crowd.push_back(std::move(socket));
    }
    // The surplus are closed at once; the crowd is then closed as idle and the server
    // answers again.
    int closed = 0;
    for (auto& socket : crowd) {
        closed += socket->waitForDisconnected(200) ||
                  socket->state() == QAbstractSocket::UnconnectedState;
    }
    EXPECT_GE(closed, 4);
    crowd.clear();
    HttpAnswer after;
    // Places come free only as the server notices the closed sockets, so a refusal at first is
    // allowed and up to 20 tries are made.
    for (int i = 0; i < 20 && after.status != 200; ++i) {
        after = get(port, "/api/results");
    }
    EXPECT_EQ(after.status, 200);
}

} // namespace
