/*
 * Drives the main window through the fixture and saves pictures of it and of its dialogs as PNG
 * files for viewing by eye. The assertions cover the vote total, the lookup of dialogs and the
 * saving of each picture; the look itself is compared with nothing. Modal dialogs are grabbed and
 * rejected by a handler set beforehand, while the others are found by object name once their
 * action has returned.
 */
#include "tests/app/FormDriver.h"

#include <QDir>
#include <QPixmap>

// Renders the main window with a voting and some counts into a PNG under the build folder, for
// a person to look at: layout, colours and the legibility of the Cyrillic texts.
TEST_F(MainWindowTest, RendersWindowWithLoadedVotingToPng) {
    writeList(
        QStringLiteral("[Выборы старосты]\r\n0=Да,Da,Ага,Yes,Согласен\r\n1=Нет,Net,Никогда,No\r\n"
                       "2=Не знаю,Ne znau,Может быть\r\n4=Против всех,\r\n\r\n"));
    open(QStringLiteral("Выборы старосты"));
    simulate(QStringLiteral("да-7"));
    simulate(QStringLiteral("нет-4"));
    simulate(QStringLiteral("может быть"));
    simulate(QStringLiteral("против всех-2"));
    // The number after the dash is a count of votes and a text without one counts once: 7 + 4 + 1
    // + 2 = 14.
    ASSERT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("14"));

    const QString path = QStringLiteral(SCREENSHOT_DIR) + QStringLiteral("/frmMain.png");
    const QPixmap shot = window->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", qPrintable(QDir::toNativeSeparators(path)));
}

// The small dialogs, for the same kind of look.
TEST_F(MainWindowTest, RendersDialogsToPng) {
    const QString dir = QStringLiteral(SCREENSHOT_DIR);
    writeList(QStringLiteral("[Выборы старосты]\r\n0=Да\r\n\r\n[Второй опрос]\r\n0=Нет\r\n"));
    // The handler has to be in place before the trigger, which returns only after the modal dialog
    // is closed; without the reject the test would hang there.
    onNextModal([dir](QDialog* d) {
        EXPECT_TRUE(d->grab().save(dir + QStringLiteral("/frmOpenVoting.png")));
        d->reject();
    });
    action(QStringLiteral("itmOpenVoting"))->trigger();

    // The queued answer supplies the name asked for before the options dialog opens.
    prompts.answer(QStringLiteral("Новое голосование"));
    onNextModal([dir](QDialog* d) {
        EXPECT_TRUE(d->grab().save(dir + QStringLiteral("/frmVotingOptions.png")));
        d->reject();
    });
    action(QStringLiteral("itmCreateVoting"))->trigger();

    open(QStringLiteral("Выборы старосты"));
    onNextModal([dir](QDialog* d) {
        EXPECT_TRUE(d->grab().save(dir + QStringLiteral("/frmVotingRules.png")));
        d->reject();
    });
    action(QStringLiteral("itmRules"))->trigger();

    action(QStringLiteral("itmInfo"))->trigger();
    auto* about = window->findChild<QDialog*>(QStringLiteral("frmAbout"));
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->grab().save(dir + QStringLiteral("/frmAbout.png")));

    action(QStringLiteral("itmOptions"))->trigger();
    auto* options = window->findChild<QDialog*>(QStringLiteral("frmOption"));
    ASSERT_NE(options, nullptr);
    // Delivers the events still queued for the new dialog, so that the grab shows its settled
    // state.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(options->grab().save(dir + QStringLiteral("/frmOption.png")));
}
