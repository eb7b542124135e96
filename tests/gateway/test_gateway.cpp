#include "gateway/GatewayIntake.h"
#include "gateway/GatewayRequest.h"
#include "journal/ReceivedJournalSink.h"
#include "tests/common/WhileServing.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimeZone>
#include <thread>

namespace {

const QByteArray Secret = "s3cr3t-Кл";
const QByteArray SecretQuery = "secret=" + GatewayClient::encoded(Secret);
const QString Voting = QStringLiteral("Голосование");

// ---------------------------------------------------------------- reading one request

struct RequestCase {
    const char* name;
    GatewayHttpRequest::Method method;
    QByteArray query; // after the secret
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    GatewayVerdict::Kind kind;
    TakenMessage::Content content;
    QString text;
};

using Kind = GatewayVerdict::Kind;
using Content = TakenMessage::Content;
constexpr auto Get = GatewayHttpRequest::Method::Get;
constexpr auto Post = GatewayHttpRequest::Method::Post;

const QByteArray Fields = "&from=%2B79001234567&to=1234&time=1766390000&id=u-1&smsc=FAKE";

const RequestCase requestCases[] = {
    {"Utf8WithRecode",
     Get,
     "&text=%D0%B4%D0%B0&coding=0&charset=UTF-8" + Fields,
     {},
     {},
     Kind::Message,
     Content::Text,
     QStringLiteral("да")},
    {"RawUtf16BeWithoutRecode",
     Get,
     "&text=%04%34%04%30&coding=2&charset=UTF-16BE" + Fields,
     {},
     {},
     Kind::Message,
     Content::Text,
     QStringLiteral("да")},
    {"Utf16ByCodingAlone",
     Get,
     "&text=%04%3D%04%35%04%42&coding=2" + Fields,
     {},
     {},
     Kind::Message,
     Content::Text,
     QStringLiteral("нет")},
    // Bytes that are delimiters in a query, inside a UTF-16 text: "&=+".
    {"Utf16DelimiterBytes",
     Get,
     "&text=%00%26%00%3D%00%2B&coding=2&charset=UTF-16BE" + Fields,
     {},
     {},
     Kind::Message,
     Content::Text,
     QStringLiteral("&=+")},
    {"PlusIsSpace",
     Get,
     "&text=a+b%2B1+100%25&coding=0&charset=UTF-8" + Fields,
     {},
     {},
     Kind::Message,
     Content::Text,
     QStringLiteral("a b+1 100%")},
    {"NamedCodePage",
     Get,
     "&text=%E4%E0&charset=windows-1251" + Fields,
     {},
     {},
     Kind::Message,
     Content::Text,
     QStringLiteral("да")},
    {"EmptyText",
     Get,
     "&text=&coding=0&charset=UTF-8" + Fields,
     {},
     {},
     Kind::Message,
     Content::Empty,
     QString()},
    {"BinaryData",
     Get,
     "&text=%01%FF&coding=1" + Fields,
     {},
     {},
     Kind::Message,
     Content::Undecodable,
     QStringLiteral("01ff")},
    {"PostQuotedCharset",
     Post,
     "&id=u-1",
     {{"X-Kannel-From", "+79001234567"},
      {"X-Kannel-To", "1234"},
      {"X-Kannel-Time", "2025-12-22 07:53:20"},
      {"X-Kannel-SMSC", "FAKE"},
      {"X-Kannel-Coding", "0"},
      {"Content-Type", "text/plain; charset=\"UTF-8\""}},
     "Да, нет",
     Kind::Message,
     Content::Text,
     QStringLiteral("Да, нет")},
    {"PostUtf16Body",
     Post,
     "&id=u-1&smsc=FAKE&from=%2B79001234567&time=1766390000",
     {{"X-Kannel-Coding", "2"}, {"Content-Type", "text/plain; charset=UTF-16BE"}},
     QByteArray("\x04\x34\x04\x30", 4),
     Kind::Message,
     Content::Text,
     QStringLiteral("да")},
    {"NotUtf8",
     Get,
     "&text=%D0&charset=UTF-8" + Fields,
     {},
     {},
     Kind::Rejected,
     Content::Rejected,
     {}},
    {"OddUtf16",
     Get,
     "&text=%04&coding=2&charset=UTF-16BE" + Fields,
     {},
     {},
     Kind::Rejected,
     Content::Rejected,
     {}},
    {"UnknownCharset",
     Get,
     "&text=x&charset=no-such-charset" + Fields,
     {},
     {},
     Kind::Rejected,
     Content::Rejected,
     {}},
    {"NoId", Get, "&text=x&charset=UTF-8&from=1", {}, {}, Kind::Rejected, Content::Rejected, {}},
    {"IdWithControlCharacter",
     Get,
     "&text=x&id=a%0Ab",
     {},
     {},
     Kind::Rejected,
     Content::Rejected,
     {}},
    {"FieldTwice", Get, "&text=x&id=1&id=2", {}, {}, Kind::Rejected, Content::Rejected, {}},
    {"CodingOutOfRange",
     Get,
     "&text=x&coding=7" + Fields,
     {},
     {},
     Kind::Rejected,
     Content::Rejected,
     {}},
    {"TimeNotUnderstood",
     Get,
     "&text=x&id=1&time=yesterday",
     {},
     {},
     Kind::Rejected,
     Content::Rejected,
     {}},
    {"TextTooLong",
     Post,
     "&id=u-1",
     {{"Content-Type", "text/plain; charset=UTF-8"}},
     QByteArray(GatewayRequest::MaxTextBytes + 1, 'a'),
     Kind::TooLarge,
     Content::Rejected,
     {}},
};

class GatewayRequestRead : public ::testing::TestWithParam<RequestCase> {};

TEST_P(GatewayRequestRead, ByTheFormTheGatewaySends) {
    const RequestCase& c = GetParam();
    GatewayHttpRequest request;
    request.method = c.method;
    request.path = "/sms";
    request.query = SecretQuery + c.query;
    request.headers = c.headers;
    request.body = c.body;
    const GatewayVerdict verdict = GatewayRequest::read(request, Secret);
    EXPECT_EQ(int(verdict.kind), int(c.kind)) << verdict.reason.toStdString();
    EXPECT_EQ(int(verdict.message.content), int(c.content));
    EXPECT_EQ(verdict.message.source, TakenMessage::Source::Gateway);
    if (c.kind == Kind::Message) {
        EXPECT_EQ(verdict.message.text, c.text);
        EXPECT_EQ(verdict.message.identity, u"u-1");
        EXPECT_EQ(verdict.message.sender, u"+79001234567");
        EXPECT_EQ(verdict.message.origin, u"FAKE");
        EXPECT_EQ(verdict.message.serviceCentreTime,
                  QDateTime(QDate(2025, 12, 22), QTime(7, 53, 20), QTimeZone::utc()));
    } else {
        EXPECT_FALSE(verdict.reason.isEmpty());
        // What is kept of a rejected request never holds the secret.
        EXPECT_FALSE(verdict.message.text.contains(u"secret"));
        EXPECT_FALSE(verdict.message.text.contains(QString::fromUtf8(Secret)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GatewayRequestRead, ::testing::ValuesIn(requestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayRequest, RefusedWithoutTheRightSecret) {
    struct Row {
        QByteArray path;
        QByteArray query;
        GatewayHttpRequest::Method method;
        Kind kind;
    };
    const Row rows[] = {
        {"/sms", "id=1&text=x", Get, Kind::Forbidden},
        {"/sms", "secret=&id=1&text=x", Get, Kind::Forbidden},
        {"/sms", "secret=s3cr3t&id=1&text=x", Get, Kind::Forbidden},   // a prefix
        {"/sms", SecretQuery + "x&id=1&text=x", Get, Kind::Forbidden}, // longer
        {"/sms", "secret=" + Secret.toUpper() + "&id=1", Get, Kind::Forbidden},
        {"/other", SecretQuery + "&id=1", Get, Kind::NotFound},
        {"/sms", SecretQuery + "&id=1", GatewayHttpRequest::Method::Other, Kind::BadMethod},
        // Without a secret nothing is taken, not even what would match an empty one.
        {"/sms", "secret=&id=1", Get, Kind::Forbidden},
    };
    for (const Row& row : rows) {
        GatewayHttpRequest request;
        request.method = row.method;
        request.path = row.path;
        request.query = row.query;
        const QByteArray secret = row.query.startsWith("secret=&") ? QByteArray() : Secret;
        EXPECT_EQ(int(GatewayRequest::read(request, secret).kind), int(row.kind))
            << row.path.constData() << "?" << row.query.constData();
    }
}

TEST(GatewayRequest, TheSettingMayHoldTheSecretsDigestInstead) {
    const QByteArray digest =
        "sha256:" + QCryptographicHash::hash(Secret, QCryptographicHash::Sha256).toHex();
    EXPECT_TRUE(GatewayRequest::sameSecret(Secret, digest));
    EXPECT_TRUE(GatewayRequest::sameSecret(Secret, digest.toUpper().replace("SHA256:", "sha256:")));
    EXPECT_FALSE(GatewayRequest::sameSecret(Secret + "x", digest));
    // Every byte of the digest counts, the last one too.
    QByteArray lastByteOff = QCryptographicHash::hash(Secret, QCryptographicHash::Sha256);
    lastByteOff[lastByteOff.size() - 1] = char(lastByteOff.back() ^ 1);
    EXPECT_FALSE(GatewayRequest::sameSecret(Secret, "sha256:" + lastByteOff.toHex()));
    // The digest itself is not the secret.
    EXPECT_FALSE(GatewayRequest::sameSecret(digest, digest));
    for (const QByteArray& malformed :
         {QByteArray("sha256:"), QByteArray("sha256:abc"), digest.chopped(1), digest + "00"}) {
        EXPECT_TRUE(GatewayRequest::secretDigest(malformed).isEmpty()) << malformed.constData();
        EXPECT_FALSE(GatewayRequest::sameSecret(Secret, malformed));
    }
}

// ---------------------------------------------------------------- the endpoint on loopback

// Today's journal, with a failure and a delay that a test can switch on.
class TestSink : public JournalSink {
public:
    explicit TestSink(const QString& path) : m_journal(path) {}
    bool appendBatch(const QList<TakenMessage>& messages, QString* error) override {
        ++groups;
        if (delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        }
        if (failing) {
            *error = QStringLiteral("disk full");
            return false;
        }
        return m_journal.appendBatch(messages, error);
    }
    std::atomic<bool> failing{false};
    std::atomic<int> delayMs{0};
    std::atomic<int> groups{0};

private:
    ReceivedJournalSink m_journal;
};

class GatewayEndpoint : public ::testing::Test {
protected:
    GatewayEndpoint() : sink(journalPath()) {}

    QString journalPath() const { return dir.filePath(QStringLiteral("Received.txt")); }

    GatewaySettings settings() const {
        GatewaySettings s;
        s.enabled = true;
        s.port = 0;
        s.secret = QString::fromUtf8(Secret);
        return s;
    }

    std::unique_ptr<GatewayIntake> started(const GatewaySettings& s) {
        auto intake = std::make_unique<GatewayIntake>(s, sink);
        intake->setVotingName(Voting);
        EXPECT_TRUE(intake->start()) << intake->errorString().toStdString();
        return intake;
    }

    static QByteArray target(const QByteArray& id, const QByteArray& text = "%D0%B4%D0%B0") {
        return "/sms?" + SecretQuery + "&from=%2B7900&to=1234&text=" + text +
               "&coding=0&charset=UTF-8&time=1766390000&id=" + id + "&smsc=FAKE";
    }

    // The gateway's messages on record, as the journal reads them back.
    QList<TakenMessage> onRecord() const {
        return ReceivedJournalSink::gatewayRecords(journalPath(), Voting);
    }
    // "id", "id repeat" or "id rejected" for each of them.
    QStringList states() const {
        QStringList out;
        for (const TakenMessage& m : onRecord()) {
            out.append(m.identity + (m.content == TakenMessage::Content::Rejected ? " rejected"
                                     : m.repeat                                   ? " repeat"
                                                                                  : ""));
        }
        return out;
    }
    QByteArray journalBytes() const {
        QFile f(journalPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    TestSink sink;
};

TEST_F(GatewayEndpoint, RefusesToStartWithoutASecretOrAnAddress) {
    GatewaySettings s = settings();
    s.secret.clear();
    GatewayIntake noSecret(s, sink);
    EXPECT_FALSE(noSecret.start());
    EXPECT_TRUE(noSecret.errorString().contains(u"Secret"));
    EXPECT_FALSE(noSecret.isListening());

    s = settings();
    s.secret = QStringLiteral("sha256:0123");
    GatewayIntake badDigest(s, sink);
    EXPECT_FALSE(badDigest.start());
    EXPECT_TRUE(badDigest.errorString().contains(u"sha256:"));

    s = settings();
    s.address = QStringLiteral("gateway.example");
    GatewayIntake badAddress(s, sink);
    EXPECT_FALSE(badAddress.start());
    EXPECT_TRUE(badAddress.errorString().contains(u"gateway.example"));

    auto first = started(settings());
    s = settings();
    s.port = first->port();
    GatewayIntake samePort(s, sink);
    EXPECT_FALSE(samePort.start());
    EXPECT_TRUE(samePort.errorString().contains(QString::number(s.port)));
}

TEST_F(GatewayEndpoint, ConfirmsOnlyWhatIsOnDiskAndCountsARepeatOnce) {
    auto intake = started(settings());
    QList<QList<TakenMessage>> journalled;
    QObject::connect(intake.get(), &GatewayIntake::messagesJournalled,
                     [&](const QList<TakenMessage>& group) { journalled.append(group); });
    const quint16 port = intake->port();
    const QString path = journalPath();
    const auto answers = whileServing([&] {
        GatewayClient client(port);
        QList<QPair<int, qsizetype>> seen; // status, journal size at the moment of the answer
        for (const QByteArray& id : {QByteArray("id-1"), QByteArray("id-1"), QByteArray("id-2")}) {
            const int status = client.get(target(id)).status;
            seen.append({status, QFile(path).size()});
        }
        return seen;
    });
    ASSERT_EQ(answers.size(), 3);
    for (const auto& [status, size] : answers) {
        EXPECT_EQ(status, 200);
        EXPECT_GT(size, 0);
    }
    EXPECT_EQ(states(), QStringList({"id-1", "id-1 repeat", "id-2"}));
    const TakenMessage first = onRecord().value(0);
    EXPECT_EQ(first.source, TakenMessage::Source::Gateway);
    EXPECT_EQ(first.origin, u"FAKE");
    EXPECT_EQ(first.sender, u"+7900");
    EXPECT_EQ(first.text, u"да");
    EXPECT_EQ(first.serviceCentreTime, QDateTime::fromSecsSinceEpoch(1766390000, QTimeZone::utc()));

    QStringList counted;
    for (const QList<TakenMessage>& group : journalled) {
        for (const TakenMessage& m : group) {
            if (!m.repeat && m.content == TakenMessage::Content::Text) {
                counted.append(m.identity);
            }
        }
    }
    EXPECT_EQ(counted, QStringList({QStringLiteral("id-1"), QStringLiteral("id-2")}));
}

TEST_F(GatewayEndpoint, AWrongSecretIsLoggedNeverJournalled) {
    auto intake = started(settings());
    QStringList refused;
    QObject::connect(intake.get(), &GatewayIntake::requestRefused,
                     [&](const QString& line) { refused.append(line); });
    const quint16 port = intake->port();
    const auto statuses = whileServing([&] {
        GatewayClient client(port);
        return QList<int>{client.get("/sms?secret=guess&id=1&text=x").status,
                          client.get("/sms?id=1&text=x").status,
                          client.get("/elsewhere?" + SecretQuery).status};
    });
    EXPECT_EQ(statuses, QList<int>({403, 403, 404}));
    EXPECT_TRUE(journalBytes().isEmpty());
    ASSERT_EQ(refused.size(), 3);
    EXPECT_TRUE(refused.at(0).startsWith(u"403 127.0.0.1"));
    EXPECT_FALSE(refused.at(0).contains(u"guess"));
}

TEST_F(GatewayEndpoint, MalformedIsJournalledAsRejectedAndOversizedCutOff) {
    auto intake = started(settings());
    const quint16 port = intake->port();
    const auto statuses = whileServing([&] {
        GatewayClient client(port);
        QList<int> s{client.get(target("bad-1", "%FF")).status};
        s.append(client
                     .post("/sms?" + SecretQuery + "&id=big", "",
                           QByteArray(GatewayIntake::MaxRequestBytes * 2, 'a'))
                     .status);
        // The endpoint goes on serving after both.
        s.append(client.get(target("good-1")).status);
        return s;
    });
    EXPECT_EQ(statuses, QList<int>({400, 413, 200}));
    // Bytes that are not HTTP at all: answered 400 and the connection closed, nothing is
    // journalled.
    const auto garbage = whileServing([&] {
        GatewayClient client(port);
        return QList<int>{client.send("NOT HTTP\r\n\r\n").status,
                          client.get(target("good-2")).status};
    });
    EXPECT_EQ(garbage, QList<int>({400, 200}));
    EXPECT_EQ(states(), QStringList({"bad-1 rejected", "good-1", "good-2"}));
    EXPECT_TRUE(onRecord().value(0).text.contains(u"text=%FF"));
    EXPECT_FALSE(journalBytes().contains("secret"));
    EXPECT_FALSE(journalBytes().contains(Secret));
}

TEST_F(GatewayEndpoint, AJournalFailureIsAnswered503AndTheRetryCountsOnce) {
    auto intake = started(settings());
    QStringList failed;
    QObject::connect(intake.get(), &GatewayIntake::journalFailed,
                     [&](const QString& error) { failed.append(error); });
    QList<QList<TakenMessage>> journalled;
    QObject::connect(intake.get(), &GatewayIntake::messagesJournalled,
                     [&](const QList<TakenMessage>& group) { journalled.append(group); });
    const quint16 port = intake->port();
    sink.failing = true;
    EXPECT_EQ(whileServing([&] { return GatewayClient(port).get(target("f-1")).status; }), 503);
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(onRecord().isEmpty());
    sink.failing = false;
    EXPECT_EQ(whileServing([&] { return GatewayClient(port).get(target("f-1")).status; }), 200);
    ASSERT_EQ(journalled.size(), 1);
    EXPECT_FALSE(journalled.at(0).at(0).repeat);
    EXPECT_EQ(states(), QStringList({"f-1"}));
}

TEST_F(GatewayEndpoint, AfterARestartTheIdsOnRecordAreRepeats) {
    {
        auto intake = started(settings());
        const quint16 port = intake->port();
        EXPECT_EQ(whileServing([&] { return GatewayClient(port).get(target("r-1")).status; }), 200);
    }
    auto intake = std::make_unique<GatewayIntake>(settings(), sink);
    intake->setVotingName(Voting);
    intake->setIdentitiesOnRecord(ReceivedJournalSink::gatewayIdentities(journalPath(), Voting));
    ASSERT_TRUE(intake->start());
    const quint16 port = intake->port();
    EXPECT_EQ(whileServing([&] { return GatewayClient(port).get(target("r-1")).status; }), 200);
    EXPECT_EQ(states(), QStringList({"r-1", "r-1 repeat"}));
    // Another voting's ids are not this one's.
    EXPECT_TRUE(
        ReceivedJournalSink::gatewayIdentities(journalPath(), QStringLiteral("Другое")).isEmpty());
}

TEST_F(GatewayEndpoint, ManyConnectionsShareAGroupAndEachIdIsOnRecordOnce) {
    constexpr int Connections = 32;
    constexpr int PerConnection = 25;
    sink.delayMs = 20; // a slow disk: what arrives meanwhile joins the next group
    auto intake = started(settings());
    const quint16 port = intake->port();
    const int ok = whileServing([&] {
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < Connections; ++c) {
            threads.emplace_back([&, c] {
                GatewayClient client(port);
                for (int i = 0; i < PerConnection; ++i) {
                    // Two connections send each id at about the same time, as a gateway that
                    // timed out sends again.
                    const QByteArray id = QByteArray::number(c / 2 * PerConnection + i);
                    if (client.get(target("g-" + id)).status == 200) {
                        ++answered;
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        return answered.load();
    });
    EXPECT_EQ(ok, Connections * PerConnection);
    EXPECT_LT(sink.groups.load(), Connections * PerConnection / 4);
    QMap<QString, int> counted;
    int repeats = 0;
    const QList<TakenMessage> records = onRecord();
    for (const TakenMessage& m : records) {
        if (m.repeat) {
            ++repeats;
        } else {
            ++counted[m.identity];
        }
    }
    EXPECT_EQ(records.size(), Connections * PerConnection);
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
    EXPECT_EQ(counted.size() + repeats, Connections * PerConnection);
}

} // namespace
