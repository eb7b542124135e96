#include "gateway/GatewaySettings.h"
#include "session/VotingSession.h"
#include "tests/common/FreePort.h"
#include "tests/common/TempProgramFolder.h"
#include "tests/web/DevToolsBrowser.h"
#include "web/ResultsFeed.h"
#include "web/WebService.h"

#include <gtest/gtest.h>
#include <memory>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

namespace {

// The rows' figures as the page shows them, and its whole visible text.
const QString RowValues =
    QStringLiteral("JSON.stringify([...document.querySelectorAll('#answers .row .value')].map(e => "
                   "e.textContent))");
const QString PageText = QStringLiteral("document.body.innerText");

QStringList strings(const QJsonValue& json) {
    QStringList list;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toString().toUtf8()).array()) {
        list << v.toString();
    }
    return list;
}

// One browser for every test of the program; the server, the session and their voting anew for
// each.
class PagesInBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (DevToolsBrowser::executable().isEmpty()) {
            return;
        }
        browser = new DevToolsBrowser;
        QString why;
        launched = browser->launch(&why);
        launchFailure = why;
    }
    static void TearDownTestSuite() {
        delete browser;
        browser = nullptr;
    }

    void SetUp() override {
        if (browser == nullptr) {
            GTEST_SKIP() << "Debian's chromium is not installed";
        }
        ASSERT_TRUE(launched) << launchFailure.toStdString();
        QObject::connect(&feed, &ResultsFeed::published, &service, &WebService::setResults);
    }
    void TearDown() override {
        for (const QString& page : pages) {
            browser->closePage(page);
        }
    }

    // A voting named name with the answers of List.ini's lines, the messages typed in, and the
    // server started on it.
    void serve(const QString& name, const QString& points,
               const QList<std::pair<QString, qint16>>& messages) {
        folder.writeBytes(QStringLiteral("List.ini"),
                          QStringLiteral("[%1]\r\n%2").arg(name, points).toUtf8());
        ASSERT_TRUE(session.open(name, folder.file(QStringLiteral("List.ini")), 60));
        session.takeMessages(GatewaySettings{});
        for (const auto& [text, count] : messages) {
            type(text, count);
        }
        WebSettings settings;
        settings.port = freeLoopbackPort();
        feed.publish();
        ASSERT_TRUE(service.start(settings, feed.json())) << service.errorString().toStdString();
        base = QStringLiteral("http://127.0.0.1:%1").arg(service.port());
    }

    void type(const QString& text, qint16 count) {
        ASSERT_TRUE(session.takeTyped(text, count, QDateTime::currentDateTime()));
        session.results().flush();
    }

    QString open(const QString& path, int width = 1920, int height = 1080) {
        const QString page = browser->openPage(width, height);
        EXPECT_FALSE(page.isEmpty()) << browser->lastError().toStdString();
        pages << page;
        EXPECT_TRUE(browser->navigate(page, base + path)) << browser->lastError().toStdString();
        return page;
    }

    static inline DevToolsBrowser* browser = nullptr;
    static inline bool launched = false;
    static inline QString launchFailure;
    TempProgramFolder folder;
    VotingSession session;
    ResultsFeed feed{session};
    WebService service;
    QString base;
    QStringList pages;
};

const QString ThreePoints = QStringLiteral("0=да,yes\r\n1=нет\r\n2=не знаю\r\n");

// The overlay over the picture: transparent wherever it draws nothing, its panel opaque, and
// the figures on it the counts, as values or as percentages of the answers asked for.
TEST_F(PagesInBrowser, OverlayIsTransparentAndShowsTheCounts) {
    serve(QStringLiteral("Опрос"), ThreePoints,
          {{QStringLiteral("да"), 3}, {QStringLiteral("нет"), 1}});
    const QString page = open(QStringLiteral("/overlay"));
    // Nothing calls the template functions: it shows itself, all of it.
    ASSERT_GE(browser->waitUntil(page, QStringLiteral("document.getElementById('panel').dataset."
                                                      "step === '3'")),
              0);
    EXPECT_EQ(strings(browser->evaluate(page, RowValues)), QStringList({"3", "1", "0"}));
    EXPECT_TRUE(browser->evaluate(page, PageText).toString().contains(u"Всего голосов: 4"));

    // Past the slide-in, so that the panel is as it stays.
    browser->waitUntil(page, QStringLiteral("getComputedStyle(document.getElementById('panel'))"
                                            ".opacity === '1'"));
    const QImage shot = browser->screenshot(page);
    ASSERT_EQ(shot.size(), QSize(1920, 1080));
    ASSERT_TRUE(shot.hasAlphaChannel());
    for (const QPoint corner :
         {QPoint(5, 5), QPoint(1914, 5), QPoint(5, 1074), QPoint(1914, 1074)}) {
        EXPECT_EQ(qAlpha(shot.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    EXPECT_GT(qAlpha(shot.pixel(300, 140)), 200); // inside the dark panel

    const QString percent = open(QStringLiteral("/overlay?mode=percent&answers=0,1&place=corner"));
    ASSERT_GE(browser->waitUntil(percent, QStringLiteral("document.querySelectorAll('#answers "
                                                         ".row').length === 2")),
              0);
    EXPECT_EQ(strings(browser->evaluate(percent, RowValues)), QStringList({"75%", "25%"}));
    EXPECT_EQ(browser
                  ->evaluate(percent, QStringLiteral("document.getElementById('panel')."
                                                     "className.includes('place-corner')"))
                  .toBool(),
              true);
}

// A message counted in the program is on the board within a second.
TEST_F(PagesInBrowser, ACountedMessageReachesTheBoardWithinASecond) {
    serve(QStringLiteral("Опрос"), ThreePoints, {{QStringLiteral("да"), 2}});
    const QString page = open(QStringLiteral("/board"), 375, 812);
    ASSERT_GE(browser->waitUntil(page, RowValues + QStringLiteral(" === '[\"2\",\"0\",\"0\"]'")),
              0);
    for (int round = 1; round <= 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        type(QStringLiteral("нет"), 1);
        const QString expected = QStringLiteral("[\"2\",\"%1\",\"0\"]").arg(round);
        EXPECT_GE(
            browser->waitUntil(page, RowValues + QStringLiteral(" === '%1'").arg(expected), 1000),
            0)
            << "round " << round;
        EXPECT_LT(clock.elapsed(), 1000) << "round " << round;
    }
    // The phone's width: the page fits it without scrolling sideways.
    EXPECT_TRUE(
        browser->evaluate(page, QStringLiteral("document.documentElement.scrollWidth <= 375"))
            .toBool());
}

// Hidden: the pages show the question, the answers and the messages, and no digit of a count
// is in the page or in anything the server sent it. Live again: the counts come.
TEST_F(PagesInBrowser, HiddenResultsLeaveNoDigitOfTheCounts) {
    // 7 and 2 votes (78 % and 22 %), 9 in all, 4 not counted; 13 messages.
    serve(QStringLiteral("Опрос"), ThreePoints,
          {{QStringLiteral("да"), 7}, {QStringLiteral("нет"), 2}, {QStringLiteral("может"), 4}});
    feed.setReveal(Reveal::Hidden);
    const QRegularExpression countDigits(QStringLiteral("[24789]"));
    for (const QString& path : {QStringLiteral("/board"), QStringLiteral("/overlay")}) {
        const QString page = open(path);
        ASSERT_GE(browser->waitUntil(page, QStringLiteral("document.body.innerText.includes("
                                                          "'Сообщений: 13')")),
                  0)
            << path.toStdString();
        const QString text = browser->evaluate(page, PageText).toString();
        EXPECT_TRUE(text.contains(u"НЕТ")) << text.toStdString();
        EXPECT_FALSE(text.contains(countDigits))
            << path.toStdString() << ": " << text.toStdString();

        // Every results object the page received: beside the figures that stay, no digit.
        QList<QByteArray> objects;
        for (const QJsonObject& event :
             browser->events(page, QStringLiteral("Network.eventSourceMessageReceived"))) {
            objects << event[QStringLiteral("data")].toString().toUtf8();
        }
        for (const QJsonObject& response :
             browser->events(page, QStringLiteral("Network.responseReceived"))) {
            const QString id = response[QStringLiteral("requestId")].toString();
            const QJsonObject body = browser->call(QStringLiteral("Network.getResponseBody"),
                                                   {{QStringLiteral("requestId"), id}}, page);
            const QString content = body[QStringLiteral("body")].toString();
            EXPECT_FALSE(content.contains(QStringLiteral("\"votes\":7")));
            EXPECT_FALSE(content.contains(QStringLiteral("\"percent\":78")));
        }
        ASSERT_FALSE(objects.isEmpty()) << path.toStdString();
        for (const QByteArray& json : objects) {
            QJsonObject object = QJsonDocument::fromJson(json).object();
            ASSERT_FALSE(object.isEmpty()) << json.constData();
            for (const char* staying :
                 {"messages", "participants", "started", "ended", "changed"}) {
                object.remove(QString::fromLatin1(staying));
            }
            const QByteArray rest = QJsonDocument(object).toJson(QJsonDocument::Compact);
            EXPECT_FALSE(
                QString::fromUtf8(rest).contains(QRegularExpression(QStringLiteral("\\d"))))
                << rest.constData();
        }
    }
    feed.setReveal(Reveal::Live);
    const QString page = pages.first();
    EXPECT_GE(
        browser->waitUntil(page, RowValues + QStringLiteral(" === '[\"7\",\"2\",\"0\"]'"), 1000),
        0);
}

// The four calls of CasparCG's HTML producer: nothing before play(), then the question, the
// answers and the figures step by step, never past the last; stop() hides it; update() takes
// the query's settings as JSON.
TEST_F(PagesInBrowser, TemplateCallsDriveTheOverlay) {
    serve(QStringLiteral("Опрос"), ThreePoints, {{QStringLiteral("да"), 1}});
    const QString page = open(QStringLiteral("/overlay?wait=1"));
    const auto state = [&] {
        return browser
            ->evaluate(
                page, QStringLiteral("(() => { const p = document.getElementById('panel'); return "
                                     "p.dataset.step + ' ' + p.classList.contains('shown') + ' ' + "
                                     "['question','answers','figures'].map(id => "
                                     "document.getElementById(id).classList.contains('off') ? '-' "
                                     ": id[0]).join(''); })()"))
            .toString();
    };
    ASSERT_GE(browser->waitUntil(page, QStringLiteral("document.getElementById('question')."
                                                      "textContent === 'Опрос'")),
              0);
    QThread::msleep(800); // past the moment it would show itself
    QCoreApplication::processEvents();
    EXPECT_EQ(state(), u"0 false ---");

    browser->evaluate(page, QStringLiteral("update('{\"mode\":\"percent\",\"place\":\"lower-"
                                           "third\",\"look\":\"light\"}')"));
    browser->evaluate(page, QStringLiteral("play()"));
    EXPECT_EQ(state(), u"1 true q--");
    browser->evaluate(page, QStringLiteral("next()"));
    EXPECT_EQ(state(), u"2 true qa-");
    EXPECT_EQ(strings(browser->evaluate(page, RowValues)), QStringList({"100%", "0%", "0%"}));
    EXPECT_TRUE(
        browser->evaluate(page, QStringLiteral("document.getElementById('panel').className"))
            .toString()
            .contains(u"place-lower-third"));
    browser->evaluate(page, QStringLiteral("next()"));
    browser->evaluate(page, QStringLiteral("next()"));
    EXPECT_EQ(state(), u"3 true qaf");
    browser->evaluate(page, QStringLiteral("stop()"));
    EXPECT_EQ(state(), u"0 false ---");
    // Whatever CasparCG sends that is not JSON leaves the overlay as it is.
    browser->evaluate(page, QStringLiteral("update('<templateData/>')"));
    browser->evaluate(page, QStringLiteral("play()"));
    EXPECT_EQ(state(), u"1 true q--");
}

// Markup in a voting's name or an answer is shown as the text it is.
TEST_F(PagesInBrowser, MarkupInNamesShowsAsText) {
    const QString name = QStringLiteral("<script>window.owned=1</script><b>Опрос</b>");
    const QString answer = QStringLiteral("<img src=x onerror=window.owned=2>");
    serve(name, QStringLiteral("0=%1\r\n1=нет\r\n").arg(answer), {{QStringLiteral("нет"), 1}});
    for (const QString& path : {QStringLiteral("/board"), QStringLiteral("/overlay")}) {
        const QString page = open(path);
        const QString heading =
            path == u"/board" ? QStringLiteral("voting") : QStringLiteral("question");
        ASSERT_GE(browser->waitUntil(page, QStringLiteral("document.getElementById('%1')."
                                                          "textContent.length > 0")
                                               .arg(heading)),
                  0);
        EXPECT_EQ(
            browser
                ->evaluate(page,
                           QStringLiteral("document.getElementById('%1').textContent").arg(heading))
                .toString(),
            name);
        EXPECT_EQ(browser
                      ->evaluate(page, QStringLiteral("document.querySelector('.row .label')."
                                                      "textContent"))
                      .toString(),
                  answer.toUpper());
        EXPECT_EQ(browser
                      ->evaluate(page, QStringLiteral("document.querySelectorAll('b, img, "
                                                      "#answers script, h1 script').length"))
                      .toInt(-1),
                  0);
        EXPECT_TRUE(browser->evaluate(page, QStringLiteral("typeof window.owned === 'undefined'"))
                        .toBool());
    }
}

} // namespace
