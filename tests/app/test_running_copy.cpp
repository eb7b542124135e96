#include "app/RunningCopy.h"
#include "tests/app/FormDriver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

const QString Refusal = QStringLiteral(
    "Программа 'Quorvel' уже запущена!\r\n\r\nЕе окно выведено на передний план. Если окно "
    "программы не видно на экране, закройте ее через 'Системный монитор'");

// The real program in a writable folder of its own, so that it keeps its files there; its
// phone is a device that does not exist.
class ProgramCopy {
public:
    ProgramCopy() {
        m_program = folder.file(QStringLiteral("quorvel"));
        QFile::copy(QStringLiteral(QUORVEL_EXECUTABLE), m_program);
        folder.writeBytes(QStringLiteral("Quorvel.ini"),
                          "[Phone]\r\nDevice=" + folder.file(QStringLiteral("no-modem")).toUtf8() +
                              "\r\n");
    }
    bool ready() const { return QFile::exists(m_program); }

    void start(QProcess& process, const QStringList& arguments = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(m_program, arguments);
    }

    TempProgramFolder folder;

private:
    QString m_program;
};

void stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

// The real program, started while this test holds the marker, refuses to run. Offscreen there
// is no screen for a message box, so the program writes its message to standard error.
TEST(RunningCopyProcess, SecondCopyRefusedWithMessage) {
    ProgramCopy copy;
    ASSERT_TRUE(copy.ready());
    RunningCopy first;
    ASSERT_EQ(first.take(), RunningCopy::Taken::Held);
    int showRequests = 0;
    QObject::connect(&first, &RunningCopy::showRequested, [&] { ++showRequests; });

    QProcess second;
    copy.start(second);
    ASSERT_TRUE(second.waitForStarted());
    const bool ended =
        QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000);
    stop(second);
    ASSERT_TRUE(ended) << "the second copy kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(err.contains(
        QStringLiteral("Предупреждение: ") + Refusal +
        QStringLiteral(" (процесс quorvel, PID %1).").arg(QCoreApplication::applicationPid())))
        << err.toStdString();
    // It ended before showing its window: nothing after the refusal was done.
    EXPECT_FALSE(err.contains(QStringLiteral("Порт"))) << err.toStdString();
    // It asked the running copy for its window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return showRequests == 1; }));
    EXPECT_TRUE(RunningCopy::isRunning());
}

// Two copies started at the same moment: exactly one runs, every time.
TEST(RunningCopyProcess, OfTwoCopiesStartedAtOnceExactlyOneRuns) {
    ProgramCopy copy;
    ASSERT_TRUE(copy.ready());
    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        QProcess a;
        QProcess b;
        copy.start(a);
        copy.start(b);
        ASSERT_TRUE(a.waitForStarted() && b.waitForStarted());
        const auto ended = [](const QProcess& p) { return p.state() == QProcess::NotRunning; };
        // The refused copy ends on its own; the other goes on until it is closed.
        const bool oneEnded = QTest::qWaitFor([&] { return ended(a) || ended(b); }, 30000);
        QTest::qWait(300);
        const int running = (ended(a) ? 0 : 1) + (ended(b) ? 0 : 1);
        QProcess& refused = ended(a) ? a : b;
        const int refusedCode = refused.exitCode();
        stop(a);
        stop(b);
        ASSERT_TRUE(oneEnded) << "round " << round << ": neither copy ended";
        ASSERT_EQ(running, 1) << "round " << round;
        EXPECT_EQ(refusedCode, 1) << "round " << round;
        EXPECT_FALSE(RunningCopy::isRunning()) << "round " << round;
    }
}

TEST(RunningCopyWindow, RefusedWhileMarkerHeld) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    Pause::setScale(0);
    RunningCopy first;
    ASSERT_EQ(first.take(), RunningCopy::Taken::Held);
    EXPECT_EQ(RunningCopy::runningProcessId(), QCoreApplication::applicationPid());
    {
        frmMain second;
        EXPECT_FALSE(second.Load());
        EXPECT_FALSE(second.isVisible());
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_TRUE(prompts.messages[0].text.startsWith(Refusal));
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Предупреждение"));
        EXPECT_EQ(prompts.messages[0].icon, Prompts::Icon::Critical);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            EXPECT_NE(w->objectName(), QStringLiteral("frmVOpt"));
        }
    }
    // The marker stays with the copy that holds it.
    EXPECT_TRUE(first.isHeld());
    EXPECT_TRUE(RunningCopy::isRunning());
    Pause::setScale(1);
}

TEST(RunningCopyWindow, MarkerInTheUserRuntimeFolderAndLeftoversDoNotBlock) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    Pause::setScale(0);
    EXPECT_EQ(RunningCopy::folder(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // What a copy that crashed leaves: the lock file with its number and the socket file.
    QFile lock(RunningCopy::lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("99999\n");
    lock.close();
    QFile socket(RunningCopy::socketPath());
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    EXPECT_FALSE(RunningCopy::isRunning());
    {
        frmMain window;
        EXPECT_TRUE(window.Load());
        EXPECT_TRUE(RunningCopy::isRunning());
        // A copy started now is refused and brings this one's window forward.
        frmMain second;
        EXPECT_FALSE(second.Load());
        window.close();
    }
    EXPECT_FALSE(RunningCopy::isRunning());
    Pause::setScale(1);
}

TEST(RunningCopyWindow, ShowRequestReachesTheHolder) {
    EXPECT_FALSE(RunningCopy::askToShow());
    RunningCopy holder;
    ASSERT_EQ(holder.take(), RunningCopy::Taken::Held);
    int requests = 0;
    QObject::connect(&holder, &RunningCopy::showRequested, [&] { ++requests; });
    EXPECT_TRUE(RunningCopy::askToShow());
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests == 1; }));
    holder.release();
    EXPECT_FALSE(RunningCopy::isRunning());
    EXPECT_FALSE(RunningCopy::askToShow());
}
