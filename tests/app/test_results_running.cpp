/*
 * Runs one voting from messages waiting on a simulated phone to the labels of the main window,
 * under a rule read from List.ini. The phone and the folder must be ready before the window loads,
 * and the connection must be up before the voting starts. Because the messages arrive in the
 * background, the test waits for conditions instead of reading the results at once.
 */
#include "tests/app/FormDriver.h"
#include "tests/app/RunningSetup.h"

#include <QListWidget>

using namespace RunningSetup;

// The rules of a voting on the real path: the simulated phone, the phone's worker, the window.
TEST(RunningWithRules, AVotingCountsWhatThePhoneDeliversByItsRules) {
    Pause::setScale(1.0);
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    writeFolder(folder, sim.device());
    // A voting created now: the repeat suffix does not count.
    folder.writeBytes(QStringLiteral("List.ini"),
                      (ListIni + QStringLiteral("RepeatSuffix=0\r\n")).toUtf8());
    // add() returns the places taken in the given store, and each store numbers its own: 1 and 2
    // in ME, then 1 again in SM.
    ASSERT_EQ(
        sim.add(QStringLiteral("ME"), QStringLiteral("+79001234567"), QStringLiteral("ДА-30000")),
        QList<int>{1});
    ASSERT_EQ(sim.add(QStringLiteral("ME"), QStringLiteral("+79001234568"), QStringLiteral("Да!")),
              QList<int>{2});
    ASSERT_EQ(
        sim.add(QStringLiteral("SM"), QStringLiteral("+79001234569"), QStringLiteral("нет-3")),
        QList<int>{1});

    auto window = std::make_unique<frmMain>();
    QStringList statuses;
    QObject::connect(window.get(), &frmMain::statusShown, window.get(),
                     [&statuses](const QString& text) { statuses << text; });
    ASSERT_TRUE(window->Load());
    ASSERT_TRUE(waitForConnectionCheck(*window));
    ASSERT_TRUE(window->isPhoneConnected());

    auto watches = std::make_unique<QObject>();
    ::onNextModal(watches.get(), [](QDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstVoting"));
        // value(0) gives a null pointer when no title matches, where indexing an empty list would
        // be out of range.
        list->setCurrentItem(list->findItems(Voting, Qt::MatchExactly).value(0));
        QMetaObject::invokeMethod(dialog->findChild<QWidget*>(QStringLiteral("cmdYes")), "click");
    });
    child<QAction>(window.get(), QStringLiteral("itmOpenVoting"))->trigger();
    child<QAction>(window.get(), QStringLiteral("itmStart"))->trigger();
    ASSERT_TRUE(window->isVotingRunning());
    EXPECT_FALSE(child<QAction>(window.get(), QStringLiteral("itmRules"))->isEnabled())
        << "rules stay as they are while the voting runs";

    // The labels follow the counts within a redraw interval.
    ASSERT_TRUE(waitFor([&window] {
        // The count and the label are awaited together, since the label is redrawn later than the
        // count changes.
        return window->votes().messages() == 3 &&
               child<QLabel>(window.get(), QStringLiteral("runFigures"))
                   ->text()
                   .startsWith(QStringLiteral("Сообщений: 3 ·"));
    }));
    // With the suffix off, «ДА-30000» and «нет-3» are one vote each, so the total is 2; «Да!» is
    // the uncounted one.
    EXPECT_EQ(window->votes().PointCounts()[0], 1);
    EXPECT_EQ(window->votes().PointCounts()[1], 1);
    EXPECT_EQ(child<QLabel>(window.get(), QStringLiteral("totalCount"))->text(),
              QStringLiteral("2"));
    EXPECT_TRUE(child<QLabel>(window.get(), QStringLiteral("runFigures"))
                    ->text()
                    .startsWith(QStringLiteral("Сообщений: 3 ·")));
    EXPECT_TRUE(child<QLabel>(window.get(), QStringLiteral("runFigures"))
                    ->text()
                    .endsWith(QStringLiteral("не учтено: 1")));

    // The same action ends a running voting, after which the rules may be changed again.
    child<QAction>(window.get(), QStringLiteral("itmStart"))->trigger();
    EXPECT_TRUE(child<QAction>(window.get(), QStringLiteral("itmRules"))->isEnabled());
    watches.reset();
    window->close();
    // Polling may go on briefly after close(), so its end is awaited before the window is
    // destroyed.
    EXPECT_TRUE(waitFor([&window] { return !window->isPolling(); }));
}
