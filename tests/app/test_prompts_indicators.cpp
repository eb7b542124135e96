/*
 * Checks the real dialog prompts, the Russian texts of Qt, and the battery and signal indicators.
 * A prompt call does not return until its box is answered, so each dialog test first arms a timer
 * that inspects and closes the box from within the box's own event loop. The indicators are tested
 * in two layers: tables of levels for the mapping to colours and sizes, then the widgets that show
 * a reading and announce it to accessibility tools.
 */
#include "app/BatteryGauge.h"
#include "app/DialogPrompts.h"
#include "app/IndicatorLevels.h"
#include "app/RussianTranslation.h"
#include "app/SignalBars.h"
#include "tests/common/QtPrinters.h"

#include <functional>
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// Looks at the next modal box once it is up, then lets the test close it.
void whenBoxShown(std::function<void(QWidget*)> fn) {
    // Allocated on the heap because the timer must outlive this function, which returns before the
    // box opens. It polls every 5 ms and passes over ticks at which no modal widget is visible
    // yet.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
        if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box->isVisible()) {
            // Stopped before the callback, so that the callback runs once even if it lets further
            // events through. The deletion is deferred because this code is running inside the
            // timer's own signal.
            timer->stop();
            timer->deleteLater();
            fn(box);
        }
    });
    timer->start(5);
}

QStringList buttonTexts(QWidget* box) {
    QStringList texts;
    for (QPushButton* b : box->findChildren<QPushButton*>()) {
        texts << b->text();
    }
    // The order of buttons in a dialog depends on the platform's style; sorting makes the
    // comparison independent of it.
    texts.sort();
    return texts;
}

} // namespace

TEST(DialogPromptsTest, MessageBoxIsRussian) {
    DialogPrompts prompts;
    QString title;
    QString text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenBoxShown([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = buttonTexts(box);
        // Ends the message call below. The values were copied into locals first and are compared
        // once that call has returned.
        box->button(QMessageBox::Ok)->click();
    });
    prompts.message(QStringLiteral("Первая\r\nвторая"), QStringLiteral("Ошибка"),
                    Prompts::Icon::Critical);
    EXPECT_EQ(title, QStringLiteral("Ошибка"));
    // The CR LF pair of the given text reaches the box as a single line feed.
    EXPECT_EQ(text, QStringLiteral("Первая\nвторая"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QStringList{QStringLiteral("ОК")});
}

TEST(DialogPromptsTest, InputBoxIsRussianAndCancelGivesEmpty) {
    DialogPrompts prompts;
    QStringList buttons;
    QString shownDefault;
    whenBoxShown([&](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        buttons = buttonTexts(dialog);
        shownDefault = dialog->textValue();
        // Differs from the default on purpose, so the result shows that the typed text is returned
        // and not the default.
        dialog->setTextValue(QStringLiteral("ответ"));
        dialog->accept();
    });
    EXPECT_EQ(
        prompts.input(QStringLiteral("Вопрос"), QStringLiteral("Заголовок"), QStringLiteral("1")),
        QStringLiteral("ответ"));
    EXPECT_EQ(shownDefault, QStringLiteral("1"));
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("ОК"), QStringLiteral("Отмена")}));

    // The default is not empty here, which tells a cancelled box, giving an empty string, apart
    // from one that falls back on its default.
    whenBoxShown([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(prompts.input(QStringLiteral("Вопрос"), QStringLiteral("Заголовок"),
                            QStringLiteral("по умолчанию")),
              QString());
}

TEST(RussianTranslationTest, QtOwnTextsBecomeRussian) {
    ASSERT_TRUE(installRussianTranslation(*QCoreApplication::instance()));
    // The text is looked up under a context of Qt itself, so the translation has to come from Qt's
    // catalogue and not from the program's own strings.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

namespace {

struct BatteryCase {
    qint16 level;
    QColor dot;
    QColor body;
    double emptyWidth;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the raw bytes of the case.
void PrintTo(const BatteryCase& c, std::ostream* os) {
    *os << "level " << c.level;
}

class BatteryLevels : public ::testing::TestWithParam<BatteryCase> {};

struct AntennaCase {
    qint16 level;
    int bars;
    QColor colour;
};

void PrintTo(const AntennaCase& c, std::ostream* os) {
    *os << "level " << c.level;
}

class AntennaLevels : public ::testing::TestWithParam<AntennaCase> {};

} // namespace

// The empty part shrinks by 6 twips for each per cent: level 26 leaves 600 - 26 * 6 = 444. The
// cases sit on both sides of each colour change, at 25/26, 50/51 and 75/76. The dot differs from
// the body only up to 25, where it is red.
TEST_P(BatteryLevels, ColoursAndEmptyPart) {
    const BatteryCase& c = GetParam();
    const IndicatorLevels::Battery b = IndicatorLevels::battery(c.level);
    EXPECT_EQ(b.dot, c.dot);
    EXPECT_EQ(b.body, c.body);
    EXPECT_DOUBLE_EQ(b.emptyWidthTwips, c.emptyWidth);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, BatteryLevels,
    ::testing::Values(BatteryCase{0, QColor(255, 0, 0), QColor(0, 0, 255), 600},
                      BatteryCase{25, QColor(255, 0, 0), QColor(0, 0, 255), 450},
                      BatteryCase{26, QColor(0, 0, 192), QColor(0, 0, 192), 444},
                      BatteryCase{50, QColor(0, 0, 192), QColor(0, 0, 192), 300},
                      BatteryCase{51, QColor(0, 0, 128), QColor(0, 0, 128), 294},
                      BatteryCase{75, QColor(0, 0, 128), QColor(0, 0, 128), 150},
                      BatteryCase{76, QColor(0, 0, 64), QColor(0, 0, 64), 144},
                      BatteryCase{100, QColor(0, 0, 64), QColor(0, 0, 64), 0}),
    [](const auto& info) { return "Level" + std::to_string(info.param.level); });

// Even level 0 has one bar. The colour darkens at 4, 8 and 12 and then stays, while bars are still
// added: 12 gives 4 bars, 16 gives 5, 21 gives 6 and 26 gives 7.
TEST_P(AntennaLevels, BarsAndColour) {
    const AntennaCase& c = GetParam();
    const IndicatorLevels::Antenna a = IndicatorLevels::antenna(c.level);
    EXPECT_EQ(a.bars, c.bars);
    EXPECT_EQ(a.colour, c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, AntennaLevels,
    ::testing::Values(AntennaCase{0, 1, QColor(0, 0, 255)}, AntennaCase{3, 1, QColor(0, 0, 255)},
                      AntennaCase{4, 2, QColor(0, 0, 192)}, AntennaCase{8, 3, QColor(0, 0, 128)},
                      AntennaCase{11, 3, QColor(0, 0, 128)}, AntennaCase{12, 4, QColor(0, 0, 64)},
                      AntennaCase{16, 5, QColor(0, 0, 64)}, AntennaCase{21, 6, QColor(0, 0, 64)},
                      AntennaCase{25, 6, QColor(0, 0, 64)}, AntennaCase{26, 7, QColor(0, 0, 64)},
                      AntennaCase{31, 7, QColor(0, 0, 64)}),
    [](const auto& info) { return "Level" + std::to_string(info.param.level); });

TEST(IndicatorWidgets, ShowNothingUntilFirstReadingThenSayTheValue) {
    QWidget window;
    // The window owns both indicators as their parent and deletes them at the end of the test.
    auto* gauge = new BatteryGauge(&window);
    auto* bars = new SignalBars(&window);
    const auto nameOf = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    // No bars means no reading so far, in contrast to a reading of 0, which shows one bar at the
    // end of this test.
    EXPECT_EQ(bars->visibleBars(), 0);
    EXPECT_EQ(gauge->look().body, QColor(0, 0, 128));
    EXPECT_EQ(gauge->look().dot, QColor(0, 0, 128));

    gauge->setLevel(42);
    bars->setLevel(17);
    EXPECT_EQ(nameOf(gauge), QStringLiteral("Заряд батареи: 42%"));
    EXPECT_EQ(nameOf(bars), QStringLiteral("Уровень сигнала: 17 из 31"));
    // Level 17 lies between the steps at 16 and 21, hence 5 bars; 42 per cent falls in the colour
    // band from 26 to 50.
    EXPECT_EQ(bars->visibleBars(), 5);
    EXPECT_EQ(gauge->look().body, QColor(0, 0, 192));
    // Drawn without complaint at both ends.
    gauge->setLevel(0);
    bars->setLevel(0);
    // Grabbing renders the window and its children into a pixmap, so the painting code runs
    // although the window is never shown.
    EXPECT_FALSE(window.grab().isNull());
    EXPECT_EQ(bars->visibleBars(), 1);
}
