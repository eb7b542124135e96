// The gateway's promise seen from outside the receiver: no 200 goes out before the journal that
// holds its message is flushed to disk.
#include "tests/common/SyncTrace.h"
#include "tools/gateway-receiver/GatewayClient.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

// Starts the receiver as a separate process in the environment SyncTrace provides, sends it twenty
// messages over HTTP, then checks the order of flushes and 200 answers in the trace. Port 0 is
// asked for, so the real one is learnt from the receiver's first line of output. The trace is read
// only after the process has ended.
TEST(GatewayOnDisk, NoAnswer200BeforeTheJournalIsOnDisk) {
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret"));
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sync-secret\n");
    file.close();
    const QString journal = dir.filePath(QStringLiteral("Received.txt"));
    const QString trace = dir.filePath(QStringLiteral("sync-trace.txt"));
    QProcess receiver;
    receiver.setProcessEnvironment(SyncTrace::environment(trace));
    receiver.setProcessChannelMode(QProcess::MergedChannels);
    receiver.start(QStringLiteral(QUORVEL_GATEWAY_RECEIVER),
                   {QStringLiteral("--journal"), journal, QStringLiteral("--secret-file"), secret,
                    QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--voting"),
                    QStringLiteral("Sync"), QStringLiteral("--quiet")});
    ASSERT_TRUE(receiver.waitForStarted());
    // Ready data may be half a line, so the wait repeats until a whole one can be read or no new
    // output comes for 10 s.
    while (!receiver.canReadLine() && receiver.waitForReadyRead(10000)) {
    }
    const QByteArray line = receiver.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("listening ")) << line.constData();
    // Skips the ten characters of "listening ".
    GatewayClient client(quint16(line.mid(10).toUInt()));
    // One at a time, so that each group holds one message.
    constexpr int Messages = 20;
    for (int i = 0; i < Messages; ++i) {
        const GatewayClient::Answer answer = client.get(
            "/sms?secret=sync-secret&id=s" + QByteArray::number(i) + "&from=%2B7900&text=da");
        ASSERT_EQ(answer.status, 200);
    }
    receiver.terminate();
    ASSERT_TRUE(receiver.waitForFinished());
    const SyncTrace::Order order = SyncTrace::check(trace, QFileInfo(journal).canonicalFilePath(),
                                                    QStringLiteral("answer200"));
    // Without this count an empty trace would pass as well.
    EXPECT_EQ(order.events, Messages);
    EXPECT_EQ(order.withoutFlush, 0);
}
