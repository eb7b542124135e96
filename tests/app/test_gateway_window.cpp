#include "gateway/GatewayService.h"
#include "tests/app/FormDriver.h"
#include "tests/app/RunningSetup.h"
#include "tests/common/FreePort.h"
#include "tests/common/WhileServing.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <QListWidget>

using namespace RunningSetup;

namespace {

const QByteArray Secret = "s3cr3t";

QByteArray target(const QByteArray& id, const QByteArray& secret = Secret) {
    return "/sms?secret=" + secret +
           "&from=%2B79001234567&to=1234&text=%D0%B4%D0%B0"
           "&coding=0&charset=UTF-8&time=1766390000&id=" +
           id + "&smsc=FAKE";
}

class GatewayWindow : public ::testing::Test {
protected:
    void writeSettings(const QString& gateway) {
        // A phone that is not there: the gateway is the only source.
        folder.writeBytes(QStringLiteral("Quorvel.ini"), (QStringLiteral("[Phone]\r\nDevice=") +
                                                          folder.file(QStringLiteral("no-modem")) +
                                                          QStringLiteral("\r\n") + gateway)
                                                             .toUtf8());
        folder.writeBytes(QStringLiteral("List.ini"), ListIni.toUtf8());
    }
    void startWindow() {
        window = std::make_unique<frmMain>();
        ASSERT_TRUE(window->Load());
        ASSERT_TRUE(waitForConnectionCheck(*window));
        ASSERT_FALSE(window->isPhoneConnected());
    }
    void openAndStart() {
        ::onNextModal(watches.get(), [](QDialog* dialog) {
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstVoting"));
            list->setCurrentItem(list->findItems(Voting, Qt::MatchExactly).value(0));
            QMetaObject::invokeMethod(dialog->findChild<QWidget*>(QStringLiteral("cmdYes")),
                                      "click");
        });
        child<QAction>(window.get(), QStringLiteral("itmOpenVoting"))->trigger();
        child<QAction>(window.get(), QStringLiteral("itmStart"))->trigger();
    }
    void TearDown() override {
        watches.reset();
        if (window) {
            window->close();
        }
        window.reset();
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<QObject> watches = std::make_unique<QObject>();
    std::unique_ptr<frmMain> window;
};

} // namespace

// With no phone, a voting runs on what the gateway delivers: each message counts once, live,
// a wrong secret is refused and logged, and a message after the window closed is not confirmed.
TEST_F(GatewayWindow, AVotingRunsOnTheGatewayAlone) {
    const quint16 port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeSettings(QStringLiteral("[Gateway]\r\nEnabled=1\r\nPort=%1\r\nSecret=%2\r\n")
                      .arg(port)
                      .arg(QString::fromLatin1(Secret)));
    startWindow();
    // Not listened to before a voting is open: the gateway keeps its messages and tries again.
    EXPECT_EQ(window->gateway(), nullptr);
    EXPECT_EQ(GatewayClient(port, 2000).get(target("g-0")).status, 0);
    prompts.messages.clear(); // the phone that is not there
    openAndStart();
    ASSERT_NE(window->gateway(), nullptr);
    EXPECT_EQ(window->gateway()->port(), port);
    ASSERT_TRUE(window->isVotingRunning());
    EXPECT_TRUE(prompts.messages.empty()) << "no warning: the gateway is a source";

    const auto statuses = whileServing([port] {
        GatewayClient client(port);
        return QList<int>{client.get(target("g-1")).status, client.get(target("g-1")).status,
                          client.get(target("g-2")).status,
                          client.get(target("g-3", "wrong")).status};
    });
    EXPECT_EQ(statuses, (QList<int>{200, 200, 200, 403}));
    ASSERT_TRUE(waitFor([this] { return window->votes().PointCounts()[0] == 2; }));
    EXPECT_EQ(window->votes().total(), 2);
    const QByteArray log = folder.readBytes(QStringLiteral("gateway-log.txt"));
    EXPECT_TRUE(log.contains("403")) << log.constData();
    EXPECT_FALSE(log.contains(Secret));

    window->close();
    EXPECT_EQ(GatewayClient(port, 2000).get(target("g-4")).status, 0);
}

// A gateway enabled without a secret never listens, and says why when a voting is opened;
// «Начать» then warns as without any source.
TEST_F(GatewayWindow, WithoutASecretTheEndpointDoesNotStart) {
    writeSettings(QStringLiteral("[Gateway]\r\nEnabled=1\r\nPort=%1\r\n").arg(freeLoopbackPort()));
    startWindow();
    prompts.messages.clear(); // the phone that is not there
    openAndStart();
    EXPECT_EQ(window->gateway(), nullptr);
    EXPECT_FALSE(window->isVotingRunning());
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_TRUE(prompts.messages[0].text.contains(QStringLiteral("не задан Secret")));
    EXPECT_TRUE(prompts.messages[1].text.startsWith(
        QStringLiteral("Подключение к телефону не выполнено!")));
}
