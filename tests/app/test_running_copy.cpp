#include "FormDriver.h"
#include "RunningCopy.h"

#include <cstring>
#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Refusal = QStringLiteral(
    "Программа 'Quorvel' уже запущена!\r\n\r\nЕсли окно программы не видно на экране, закройте "
    "ее через 'Диспетчер задач.'");

// A socket file such as a copy that crashed leaves behind: bound once, nobody listening.
bool leaveStaleMarker() {
    const QByteArray path = QDir(QDir::tempPath()).filePath(RunningCopy::MarkerName).toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFile::exists(QString::fromLocal8Bit(path));
}

} // namespace

// The real program, started while this test holds the marker, refuses to run. Offscreen there
// is no screen for a message box, so the program writes its message to standard error.
TEST(RunningCopyProcess, SecondCopyRefusedWithMessage) {
    TempProgramFolder folder;
    RunningCopy first;
    ASSERT_TRUE(first.hold());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(folder.path());
    second.start(QStringLiteral(QUORVEL_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForStarted());
    const bool ended = second.waitForFinished(60000);
    if (!ended) {
        second.kill();
        second.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the second copy kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Предупреждение: ") + Refusal)) << err.toStdString();
    // It ended before showing its window: nothing after the refusal was done.
    EXPECT_FALSE(err.contains(QStringLiteral("Порт"))) << err.toStdString();
    EXPECT_TRUE(RunningCopy::isRunning());
}

TEST(RunningCopyWindow, RefusedWhileMarkerHeld) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    Pause::setScale(0);
    RunningCopy first;
    ASSERT_TRUE(first.hold());
    frmMain second;
    EXPECT_FALSE(second.Load());
    EXPECT_FALSE(second.isVisible());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, Refusal);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Предупреждение"));
    EXPECT_EQ(prompts.messages[0].icon, Prompts::Icon::Critical);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_NE(w->objectName(), QStringLiteral("frmVOpt"));
    }
    Pause::setScale(1);
}

TEST(RunningCopyWindow, StaleMarkerDoesNotBlockStart) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    Pause::setScale(0);
    ASSERT_TRUE(leaveStaleMarker());
    EXPECT_FALSE(RunningCopy::isRunning());
    {
        frmMain window;
        EXPECT_TRUE(window.Load());
        EXPECT_TRUE(prompts.messages.empty());
        EXPECT_TRUE(RunningCopy::isRunning());
        // A copy started now is refused.
        frmMain second;
        EXPECT_FALSE(second.Load());
        window.close();
    }
    EXPECT_FALSE(RunningCopy::isRunning());
    Pause::setScale(1);
}
