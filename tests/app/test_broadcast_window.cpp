/*
 * Runs the main window together with its results pages and reads them back over HTTP on the
 * loopback address. A test first calls load() with a port: it writes the settings and the list,
 * starts the window, opens a voting and types in three votes. After that the test works the menu
 * or the results object and compares the API's answers, the status line and the about box. The
 * page server gets its state by a queued call, so answers are polled for with resultsWhen()
 * instead of being read once.
 */
#include "app/BroadcastControl.h"
#include "tests/app/FormDriver.h"
#include "tests/common/FreePort.h"
#include "tests/common/OpenVoting.h"
#include "tests/web/HttpProbe.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

// The main window with the results pages on a free port of their own and a voting to open.
class BroadcastWindow : public ::testing::Test {
protected:
    // Sets the pauses alone; the window comes later, in load(), because the port has to be in the
    // settings file before the program reads it.
    void SetUp() override { Pause::setScale(0); }
    void TearDown() override {
        // The window is missing when a test ended before load() had made it.
        if (window) {
            window->close();
        }
        // Destroyed while the pauses are still at scale 0, so that a pause on the way out costs no
        // time.
        window.reset();
        Pause::setScale(1);
    }

    void load(quint16 webPort) {
        port = webPort;
        // The device is a path inside the temporary folder that nothing creates, so no phone is
        // found on whatever machine runs the test.
        folder.writeBytes(QStringLiteral("Quorvel.ini"),
                          QStringLiteral("[Phone]\r\nDevice=%1\r\n[Web]\r\nPort=%2\r\n")
                              .arg(folder.file(QStringLiteral("absent")))
                              .arg(port)
                              .toUtf8());
        folder.writeBytes(QStringLiteral("List.ini"),
                          QStringLiteral("[Опрос]\r\n0=да\r\n1=нет\r\n").toUtf8());
        window = std::make_unique<frmMain>();
        broadcast = window->findChild<BroadcastControl*>();
        ASSERT_NE(broadcast, nullptr);
        // The spy goes on before Load(), so that a status sent while the window starts is caught;
        // the tests read the first one.
        statuses = std::make_unique<QSignalSpy>(broadcast, &BroadcastControl::statusShown);
        ASSERT_TRUE(window->Load());
        ASSERT_TRUE(waitForConnectionCheck(*window));
        openVotingThroughTheMenu(*window, QStringLiteral("Опрос"));
        ASSERT_TRUE(waitFor([this] { return window->session().hasVoting(); }, 10000));
        // One typed text counted three times: this is the 3 that the tests expect as votes,
        // messages and total.
        ASSERT_TRUE(
            window->session().takeTyped(QStringLiteral("да"), 3, QDateTime::currentDateTime()));
        window->results().flush();
    }

    QAction* action(const char* name) {
        return child<QAction>(window.get(), QString::fromLatin1(name));
    }

    // The API's answer once it says what is expected (the server gets it queued).
    QJsonObject resultsWhen(const std::function<bool(const QJsonObject&)>& expected) {
        // Asks again until the condition holds, for at most 5 seconds. On a time-out the last
        // answer is returned all the same, so the caller's own checks fail and show what was in
        // it.
        QJsonObject object;
        waitFor(
            [&] {
                object = QJsonDocument::fromJson(get(port, "/api/results").body).object();
                return expected(object);
            },
            5000);
        return object;
    }

    ScriptedPrompts prompts;
    TempProgramFolder folder;
    std::unique_ptr<frmMain> window;
    // Belongs to the window and dangles once TearDown() has reset it.
    BroadcastControl* broadcast = nullptr;
    std::unique_ptr<QSignalSpy> statuses;
    quint16 port = 0;
};

// Takes one voting through the states in turn: live, hidden, ended and shown as final, then
// running again. The steps build on each other, so their order matters.
TEST_F(BroadcastWindow, OnAirMenuChoosesWhatThePagesShow) {
    load(freeLoopbackPort());
    ASSERT_TRUE(broadcast->isListening());
    ASSERT_FALSE(statuses->isEmpty());
    EXPECT_TRUE(statuses->first().at(0).toString().contains(
        QStringLiteral("http://127.0.0.1:%1/overlay").arg(port)));

    QAction* live = action("itmOnAirLive");
    QAction* hidden = action("itmOnAirHidden");
    QAction* final = action("itmOnAirFinal");
    EXPECT_TRUE(live->isChecked());
    // No voting has ended yet, so there are no final counts to choose.
    EXPECT_FALSE(final->isEnabled());
    // A value, not a reference into the temporary objects on the way.
    const auto firstVotes = [](const QJsonObject& o) -> QJsonValue {
        return o.value(QStringLiteral("answers"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("votes"));
    };
    EXPECT_EQ(firstVotes(resultsWhen([&](const QJsonObject& o) {
                  return firstVotes(o).toInt() == 3;
              })).toInt(),
              3);

    hidden->trigger();
    EXPECT_TRUE(hidden->isChecked());
    EXPECT_FALSE(live->isChecked());
    const QJsonObject held =
        resultsWhen([](const QJsonObject& o) { return o["revealed"].toString() == u"hidden"; });
    // Null is not the same as missing: a key that is absent gives an undefined value, for which
    // isNull() is false. The page must therefore send the field and leave it without a number,
    // while the message count stays visible.
    EXPECT_TRUE(firstVotes(held).isNull());
    EXPECT_TRUE(held["votes"].isNull());
    EXPECT_EQ(held["messages"].toInt(), 3);

    // The voting ends: the final counts can be shown, and only they.
    window->results().begin(QDateTime::currentDateTime());
    // Begin and end are called on the results directly, as no phone is there to run a voting with.
    // The three votes typed in by load() stay counted.
    window->results().end(QDateTime::currentDateTime());
    window->results().flush();
    EXPECT_TRUE(final->isEnabled());
    final->trigger();
    EXPECT_TRUE(final->isChecked());
    const QJsonObject shown =
        resultsWhen([](const QJsonObject& o) { return o["revealed"].toString() == u"final"; });
    EXPECT_EQ(firstVotes(shown).toInt(), 3);

    // Started again, it is no longer final: held back until the operator says otherwise.
    window->results().begin(QDateTime::currentDateTime());
    window->results().flush();
    EXPECT_FALSE(final->isEnabled());
    EXPECT_TRUE(hidden->isChecked());
    // Waiting for the state "running" makes sure the answer belongs to the restarted voting and
    // not to the final one shown just before.
    EXPECT_TRUE(firstVotes(resultsWhen([](const QJsonObject& o) {
                    return o["state"].toString() == u"running";
                })).isNull());

    action("itmInfo")->trigger();
    // The box is looked up after trigger() has returned, so the command has to show it without
    // blocking.
    auto* about = window->findChild<QDialog*>(QStringLiteral("frmAbout"));
    ASSERT_NE(about, nullptr);
    const QString listed =
        child<QPlainTextEdit>(about, QStringLiteral("txtPageAddresses"))->toPlainText();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    EXPECT_EQ(listed.split(u'\n'),
              QStringList({base + "/overlay", base + "/board", base + "/api/results"}));
    child<QPushButton>(about, QStringLiteral("cmdCopyAddresses"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), listed);

    // A refused request is logged by its path alone.
    EXPECT_EQ(get(port, "/admin?token=typed-by-a-viewer").status, 404);
    const QString logName = BroadcastControl::logFileName();
    // The path is waited for first. Without that, the next check would also pass on a log that is
    // still empty.
    EXPECT_TRUE(waitFor([&] { return folder.readBytes(logName).contains("/admin"); }, 5000));
    EXPECT_FALSE(folder.readBytes(logName).contains("typed-by-a-viewer"));
}

// Another program holds the port: said on the status line and in the about box, naming the
// port; the voting goes on.
TEST_F(BroadcastWindow, APortInUseIsNamedAndTheRestRuns) {
    // Port 0 lets the system pick a free one. The server has to live until the end of the test to
    // keep that port taken.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    load(other.serverPort());
    EXPECT_FALSE(broadcast->isListening());
    ASSERT_FALSE(statuses->isEmpty());
    const QString said = statuses->first().at(0).toString();
    EXPECT_TRUE(said.contains(QString::number(port))) << said.toStdString();
    EXPECT_TRUE(said.contains(u"занят")) << said.toStdString();
    // No box: only the missing phone's at start-up.
    for (const auto& shown : prompts.messages) {
        EXPECT_FALSE(shown.text.contains(u"Страницы")) << shown.text.toStdString();
    }
    // The votes from load() were counted although the pages could not be served.
    EXPECT_EQ(window->votes().total(), 3);

    action("itmInfo")->trigger();
    auto* about = window->findChild<QDialog*>(QStringLiteral("frmAbout"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(child<QLabel>(about, QStringLiteral("lblPages"))->text(), said);
    // Looked up without child(), which would fail the test on the null pointer expected here.
    EXPECT_EQ(about->findChild<QPushButton*>(QStringLiteral("cmdCopyAddresses")), nullptr);
}

} // namespace
