#include "CodePage.h"
#include "DeliverBuilder.h"
#include "PhoneOnSim.h"

#include <QDeadlineTimer>
#include <QFile>

// The simulated phone's own features that other tests and the demo rely on.
namespace {

bool deliverBuilderWorks() {
    return !DeliverBuilder::build(QStringLiteral("+79001234567"), QStringLiteral("да"),
                                  QDateTime::currentDateTime())
                .isEmpty();
}

TEST(PhoneSim, SeedsItsMemoriesFromAFileAndSkipsBadLines) {
    TempProgramFolder folder;
    // Windows-1251, as an operator's editor may save it.
    folder.writeBytes(QStringLiteral("messages.txt"),
                      CodePage::toAnsi(QStringLiteral("# votes to start with\r\n"
                                                      "addpdu SM %1\r\n"
                                                      "\r\n"
                                                      "bogus line\r\n"
                                                      "addpdu ME %2 1\r\n"
                                                      "addpdu ME 07XYZ\r\n"
                                                      "set cgmm Квант\r\n")
                                           .arg(deliverPdu(1), deliverPdu(2))));
    SimulatedPhone sim({QStringLiteral("--messages"), folder.file(QStringLiteral("messages.txt"))});
    ASSERT_TRUE(sim.isRunning());
    EXPECT_EQ(sim.list(QStringLiteral("SM")),
              QStringList{QStringLiteral("1 0 22 ") + deliverPdu(1)});
    EXPECT_EQ(sim.list(QStringLiteral("ME")),
              QStringList{QStringLiteral("1 1 22 ") + deliverPdu(2)});

    Pause::setScale(0.01);
    MobilePhone phone;
    phone.setDevice(sim.device());
    phone.setPortSpeed(QStringLiteral("19200"));
    ASSERT_TRUE(phone.PortOpen());
    EXPECT_EQ(phone.Model(), QStringLiteral("QUORVEL  Квант"));
    Pause::setScale(1.0);
}

TEST_F(PhoneOnSim, TheSimulatorRecordsEveryCommandInAFile) {
    const QString record = folder.file(QStringLiteral("record.txt"));
    SimulatedPhone recording({QStringLiteral("--record"), record});
    ASSERT_TRUE(recording.isRunning());
    phone.setDevice(recording.device());
    ASSERT_TRUE(phone.PortOpen());
    phone.Init();
    phone.SendMsg(QStringLiteral("0011000B919700214365F70000AA05E8329BFD06"), QStringLiteral("19"));
    EXPECT_EQ(QString::fromUtf8(folder.readBytes(QStringLiteral("record.txt"))),
              QStringLiteral("ATZ\nAT+CMGS=19\n0011000B919700214365F70000AA05E8329BFD06\\x1A\n"));
}

TEST_F(PhoneOnSim, TheSimulatorStoresTextsAsDeliveredMessages) {
    if (!deliverBuilderWorks()) {
        GTEST_SKIP() << "DeliverBuilder builds no PDUs yet";
    }
    const QList<int> indices =
        sim.add(QStringLiteral("SM"), QStringLiteral("+79001234567"), QStringLiteral("Да, за №2"));
    ASSERT_EQ(indices, QList<int>{1});
    phone.ChooseStorage(2);
    phone.ReadAllMsg(4);
    EXPECT_TRUE(phone.Answer().contains(QStringLiteral("+CMGL: 1,0,,")));
}

TEST_F(PhoneOnSim, TheSimulatorKeepsReceivingAtItsRate) {
    if (!deliverBuilderWorks()) {
        GTEST_SKIP() << "DeliverBuilder builds no PDUs yet";
    }
    ASSERT_TRUE(
        sim.receive(6000, QStringLiteral("both"), {QStringLiteral("да"), QStringLiteral("нет")}));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() &&
           (sim.count(QStringLiteral("ME")) < 2 || sim.count(QStringLiteral("SM")) < 2)) {
        Pause::wait(20);
    }
    ASSERT_TRUE(sim.stopReceiving());
    EXPECT_GE(sim.count(QStringLiteral("ME")), 2);
    EXPECT_GE(sim.count(QStringLiteral("SM")), 2);
}

} // namespace
