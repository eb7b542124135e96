/*
 * Checks the main form from the outside: it finds child widgets and menu actions by object name,
 * then compares geometry, captions, colours and enabled states or triggers the actions and looks
 * at what follows. Most tests use the MainWindowTest fixture, whose window has already started up
 * with a phone port that does not exist, so a failed connection is the common starting state.
 * Message boxes go to scripted prompts, which lets a test read their title, icon and text
 * afterwards or check that none came. The last test makes its own folder, prompts and window,
 * because the settings file has to be damaged before the window loads.
 */
#include "app/NoticeBar.h"
#include "app/RunningCopy.h"
#include "app/Twips.h"
#include "files/Settings.h"
#include "journal/NoteKey.h"
#include "tests/app/FormDriver.h"

#include <QAccessible>
#include <QDir>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

// Takes its argument by value because QString::remove edits in place. The ampersand only marks the
// mnemonic, so captions compare equal whichever letter is chosen.
QString plain(QString caption) {
    return caption.remove(u'&');
}

// Returns the letter after the first ampersand in upper case, so that two items whose letters
// differ only in case still count as a clash. With no ampersand, or one at the very end, the
// result is a null QChar, which the menu test reports as a missing mnemonic.
QChar mnemonic(const QString& caption) {
    const qsizetype at = caption.indexOf(u'&');
    return at >= 0 && at + 1 < caption.size() ? caption[at + 1].toUpper() : QChar();
}

// Expected position and size in twips, under the widget's object name; an ending such as _0 is the
// index of the answer or option. The values become pixels only when compared, through the same
// Twips conversion at any screen resolution.
struct Place {
    const char* name;
    double left, top, width, height;
};

// Every placed control at start, before anything has resized it.
const Place Places[] = {
    {"votingName", 3480, 240, 2385, 390},
    {"answerName_0", 150, 900, 3375, 195},
    {"answerName_4", 150, 2340, 3375, 195},
    {"answerCount_0", 3630, 900, 375, 195},
    {"answerCount_3", 3630, 1980, 375, 195},
    {"barFrame_0", 4110, 840, 5115, 315},
    {"barFrame_4", 4110, 2280, 5115, 315},
    // No voting yet: every bar is empty.
    {"answerBar_0", 4170, 900, 0, 195},
    {"answerBar_2", 4170, 1620, 0, 195},
    {"totalCaption", 150, 2700, 1995, 195},
    {"totalCount", 3630, 2700, 555, 195},
    {"displayMode_1", 6803, 2700, 1155, 195},
    {"displayMode_2", 8123, 2700, 1155, 195},
    {"webAddress", 7200, 3000, 2115, 195},
    {"statusBar", 15, 3300, 9375, 255},
    {"batteryValue", 8520, 180, 555, 360},
    {"batteryGauge", 8340, 180, 825, 255},
};

} // namespace

using MainWindow = MainWindowTest;

// The geometry of a widget is relative to its parent, so moving a control into another container
// changes what is compared here even if it looks the same on screen.
TEST_F(MainWindow, PlacesEveryControlAtItsTwips) {
    for (const Place& place : Places) {
        auto* widget = child<QWidget>(window.get(), QString::fromLatin1(place.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), Twips::rect(place.left, place.top, place.width, place.height))
            << place.name;
    }
    // Only lower bounds, since the centre may be larger than the controls need. The status bar
    // reaches furthest: its right edge is 15 + 9375 = 9390 twips, and its bottom is 3300 + 255 =
    // 3555, which leaves 30 twips beneath it.
    EXPECT_GE(window->centralWidget()->width(), Twips::toPixels(9390));
    EXPECT_GE(window->centralWidget()->height(), Twips::toPixels(3585));
}

TEST_F(MainWindow, ShowsDesignCaptionsColoursAndFonts) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvel"));
    EXPECT_FALSE(window->windowIcon().isNull());
    QLabel* name = label(QStringLiteral("votingName"));
    EXPECT_EQ(name->text(), QStringLiteral("Имя голосования"));
    EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // QFontInfo gives the font really in use, while QFont gives the one asked for. Liberation
    // Serif is accepted because it has the same metrics as Times New Roman and stands in for it on
    // systems without that font.
    const QString face = QFontInfo(name->font()).family();
    EXPECT_TRUE(face == QStringLiteral("Times New Roman") ||
                face == QStringLiteral("Liberation Serif"))
        << qPrintable(face);
    EXPECT_TRUE(name->font().bold());

    // In answer order. The loop below reads one colour for each index under PointCount, so a
    // larger PointCount needs more entries here.
    const QColor bars[] = {QColor(0, 128, 0), QColor(0, 0, 128), QColor(128, 0, 0),
                           QColor(128, 0, 128), QColor(128, 128, 0)};
    for (int i = 0; i < PointCount; ++i) {
        EXPECT_EQ(text(QStringLiteral("answerName"), i), QStringLiteral("***********"));
        EXPECT_EQ(text(QStringLiteral("answerCount"), i), QStringLiteral("0"));
        EXPECT_EQ(text(QStringLiteral("answerBar"), i), QStringLiteral("0"));
        EXPECT_EQ(label(QStringLiteral("answerBar"), i)->palette().color(QPalette::Window),
                  bars[i]);
    }
    EXPECT_EQ(label(QStringLiteral("totalCaption"))->text(), QStringLiteral("ВСЕГО СООБЩЕНИЙ:"));
    EXPECT_FALSE(label(QStringLiteral("webAddress"))->text().isEmpty());
    EXPECT_EQ(label(QStringLiteral("batteryValue"))->text(), QStringLiteral("+"));
    auto* values = child<QRadioButton>(window.get(), QStringLiteral("displayMode_1"));
    auto* percentages = child<QRadioButton>(window.get(), QStringLiteral("displayMode_2"));
    EXPECT_EQ(values->text(), QStringLiteral("Значения"));
    EXPECT_TRUE(values->isChecked());
    EXPECT_EQ(percentages->text(), QStringLiteral("Проценты"));
    EXPECT_FALSE(percentages->isChecked());
    EXPECT_FALSE(window->isVotingRunning());
}

// The table fixes the state before any voting is open: of the items listed, only itmStart is
// disabled. Connecting and the simulated message are offered from the beginning.
TEST_F(MainWindow, MenusHaveCaptionsStatesAndDistinctMnemonics) {
    struct Item {
        const char* name;
        const char* caption;
        bool enabled;
    };
    const Item items[] = {
        {"votingMenu", "Голосование", true},
        {"itmCreateVoting", "Создать", true},
        {"itmOpenVoting", "Открыть", true},
        {"itmDelete", "Удалить", true},
        {"itmStart", "Начать", false},
        {"phoneMenu", "Телефон", true},
        {"itmConnect", "Подключиться", true},
        {"simulateMessage", "Сообщение", true},
        {"viewMenu", "Вид", true},
        {"itmPhones", "Телефоны", true},
        {"programMenu", "Программа", true},
        {"itmOptions", "Настройка", true},
        {"itmInfo", "Инфо", true},
    };
    for (const Item& item : items) {
        QAction* a = action(QString::fromLatin1(item.name));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(plain(a->text()), QString::fromUtf8(item.caption)) << item.name;
        EXPECT_EQ(a->isEnabled(), item.enabled) << item.name;
    }
    // Every menu, the menu bar included, reaches each of its items by a letter of its own.
    std::vector<QWidget*> menus{window->menuBar()};
    // The search goes through all descendants, so nested menus are checked too. The menu bar is
    // put in separately because it is a QMenuBar and not a QMenu.
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        menus.push_back(menu);
    }
    for (QWidget* menu : menus) {
        // A fresh set for each menu: the same letter may serve in two different menus, but not
        // twice in one. An action without text, such as a plain separator, would fail the check
        // for a missing letter.
        QSet<QChar> letters;
        for (QAction* a : menu->actions()) {
            const QChar letter = mnemonic(a->text());
            EXPECT_FALSE(letter.isNull()) << qPrintable(a->text());
            EXPECT_FALSE(letters.contains(letter)) << qPrintable(a->text());
            letters.insert(letter);
        }
    }
}

TEST_F(MainWindow, AccessibleNamesSayWhatIsShown) {
    for (const char* name : {"votingName", "totalCaption", "answerBar_0", "statusBar"}) {
        QLabel* l = label(QString::fromLatin1(name));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(l);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), l->text()) << name;
    }
    const auto nameOf = [this](const char* objectName) {
        QWidget* w = child<QWidget>(window.get(), QString::fromLatin1(objectName));
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    // Only the beginning is compared, because the rest of the name depends on the reading.
    EXPECT_TRUE(nameOf("batteryGauge").startsWith(QStringLiteral("Заряд батареи")));
    EXPECT_TRUE(nameOf("signalBars").startsWith(QStringLiteral("Уровень сигнала")));
}

TEST_F(MainWindow, StartsWithMarkerAndFailedConnectionReported) {
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(RunningCopy::isRunning());
    QWidget* marker = nullptr;
    // The marker is a top-level widget and stays hidden, so it is looked for among all the
    // application's top-level widgets, which include those not shown.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("frmVOpt")) {
            marker = w;
        }
    }
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->windowTitle(), QStringLiteral("VOpt"));
    EXPECT_FALSE(marker->isVisible());
    // The fixture's device is never there: the status bar names it and why, and so does the
    // notice bar, for the attempt of the start-up, without a box and without taking the focus.
    const QString reason = QStringLiteral("Порт %1 не открыт: такого устройства нет. Проверьте, "
                                          "что телефон подключен, и выберите порт в настройках.")
                               .arg(folder.file(AbsentPort));
    EXPECT_EQ(label(QStringLiteral("statusBar"))->text(), reason);
    EXPECT_FALSE(window->isPhoneConnected());
    EXPECT_TRUE(action(QStringLiteral("simulateMessage"))->isEnabled());
    EXPECT_TRUE(startupMessages.empty());
    auto* notice = window->findChild<NoticeBar*>(QStringLiteral("noticeBar"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), reason);
    for (QWidget* w : notice->findChildren<QWidget*>()) {
        // A bar whose parts cannot take the focus leaves the keyboard where the user had it when
        // the bar appears.
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << qPrintable(w->objectName());
    }
    // The results keep their place below the bar.
    EXPECT_GE(window->centralWidget()->height(),
              notice->height() + label(QStringLiteral("statusBar"))->geometry().bottom());

    // The attempt goes on after the click returns, which is why the window is connecting at this
    // point and the outcome is read only after the wait. The second failure must again be reported
    // without a message box.
    notice->findChild<QPushButton*>(QStringLiteral("noticeRetry"))->click();
    EXPECT_TRUE(window->isConnecting());
    ASSERT_TRUE(waitForConnectionCheck(*window));
    EXPECT_EQ(label(QStringLiteral("statusBar"))->text(), reason);
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(action(QStringLiteral("simulateMessage"))->isEnabled());

    // Without the phone: stored, the bar gone, and the phone never tried again.
    notice->findChild<QPushButton*>(QStringLiteral("noticeWithoutPhone"))->click();
    EXPECT_FALSE(notice->isVisible());
    // The choice is read back from the settings, and the connect action below has to respect it:
    // triggering it no longer begins an attempt.
    EXPECT_EQ(Settings::read(Settings::PhoneEnabled), QStringLiteral("0"));
    action(QStringLiteral("itmConnect"))->trigger();
    EXPECT_FALSE(window->isConnecting());
}

// Opening a voting enables itmStart even without a phone, so the refusal comes from the action
// itself, with an explanation, and not from a greyed item.
TEST_F(MainWindow, StartRefusedWithoutPhone) {
    writeList(QStringLiteral("[Опрос]\r\n0=Да\r\n"));
    open(QStringLiteral("Опрос"));
    ASSERT_TRUE(action(QStringLiteral("itmStart"))->isEnabled());
    action(QStringLiteral("itmStart"))->trigger();
    // Fatal on purpose: the lines below index the first message, which has to exist.
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Предупреждение"));
    EXPECT_EQ(prompts.messages[0].icon, Prompts::Icon::Exclamation);
    EXPECT_EQ(prompts.messages[0].text,
              QStringLiteral("Подключение к телефону не выполнено! Вы не можете начать "
                             "голосование.\r\n\r\nДля начала голосования подключите телефон к "
                             "компьютеру и воспользуйтесь меню 'Телефон'/'Подключиться'.\r\nДля "
                             "проверки функции голосования воспользуйтесь меню 'Сообщение' "
                             "(имитация приема SMS)."));
    // The caption, the running flag and the phone menu together show that the refused start left
    // no half-begun voting behind.
    EXPECT_EQ(plain(action(QStringLiteral("itmStart"))->text()), QStringLiteral("Начать"));
    EXPECT_FALSE(window->isVotingRunning());
    EXPECT_TRUE(action(QStringLiteral("phoneMenu"))->isEnabled());
}

TEST_F(MainWindow, AboutAndOptionsOpenModelessOneAtATime) {
    // Counts visible top-level widgets with the given name; the comparison adds 0 or 1 for each
    // widget. A hidden form is not counted.
    const auto forms = [](const QString& name) {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            n += w->objectName() == name && w->isVisible();
        }
        return n;
    };
    // Each action is triggered twice in a row: the second trigger must not add another form. The
    // null modal widget further down shows that neither form blocks the main window.
    action(QStringLiteral("itmInfo"))->trigger();
    action(QStringLiteral("itmInfo"))->trigger();
    action(QStringLiteral("itmOptions"))->trigger();
    action(QStringLiteral("itmOptions"))->trigger();
    EXPECT_EQ(forms(QStringLiteral("frmAbout")), 1);
    EXPECT_EQ(forms(QStringLiteral("frmOption")), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    auto* about = window->findChild<QDialog*>(QStringLiteral("frmAbout"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("О программе"));
    // The record's verifier key, as its file beside the settings holds it, for the auditor.
    auto* key = about->findChild<QLineEdit*>(QStringLiteral("txtVerifierKey"));
    ASSERT_NE(key, nullptr);
    const QStringList vkeys =
        QDir(folder.path()).entryList({QStringLiteral("*.vkey")}, QDir::Files);
    ASSERT_EQ(vkeys.size(), 1);
    // The file holds the key as one line, so the newline is added to the field's text before the
    // bytes are compared.
    EXPECT_EQ(key->text().toUtf8() + '\n', folder.readBytes(vkeys[0]));
    EXPECT_TRUE(VerifierKey::parse(key->text().toUtf8()).has_value());
    EXPECT_EQ(child<QLabel>(about, QStringLiteral("lblTitle"))->text(),
              QStringLiteral("Программа для проведения голосований с помощью SMS."));
    EXPECT_EQ(child<QLabel>(about, QStringLiteral("lblVersion"))->text(),
              QStringLiteral("Версия:  1.0.0"));
    EXPECT_TRUE(child<QLabel>(about, QStringLiteral("lblAuthor"))
                    ->text()
                    .startsWith(QStringLiteral("Автор:  ")));
    EXPECT_FALSE(child<QLabel>(about, QStringLiteral("lblCopyright"))->text().isEmpty());
    EXPECT_FALSE(child<QLabel>(about, QStringLiteral("picIcon"))->pixmap().isNull());

    // QPointer becomes null when the dialog is destroyed, so it can be tested after the raw
    // pointer has gone stale. Deferred deletions normally wait for the event loop, hence the
    // explicit sendPostedEvents. Opening the form once more then shows that the window does not
    // hold on to the deleted dialog.
    QPointer<QDialog> closing = about;
    child<QPushButton>(about, QStringLiteral("cmdOK"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    action(QStringLiteral("itmInfo"))->trigger();
    EXPECT_EQ(forms(QStringLiteral("frmAbout")), 1);
}

TEST_F(MainWindow, ClosingEndsEveryFormAndReleasesMarker) {
    action(QStringLiteral("itmInfo"))->trigger();
    action(QStringLiteral("itmOptions"))->trigger();
    // The two open forms must go with the main window. Deferred deletions are delivered by hand
    // before looking, as no event loop runs here.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible()) << qPrintable(w->objectName());
        // Visibility would prove nothing for the marker, which is hidden all along; it has to be
        // gone from the list.
        EXPECT_NE(w->objectName(), QStringLiteral("frmVOpt"));
    }
    EXPECT_FALSE(RunningCopy::isRunning());
    EXPECT_TRUE(window->isClosing());
}

// A Quorvel.ini that cannot be read: the program starts on the defaults, says once which file
// it could not read and that it left it as it was, and the file stays byte for byte.
TEST(DamagedSettings, StartsOnTheDefaultsAndSaysSoOnce) {
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end: 2 bytes of byte order mark and 7 characters of 2 bytes make 16. The literal is split
    // before the e, which would otherwise be read as another digit of the hex escape.
    const QByteArray utf16("\xFF\xFE[\x00P\x00h\x00o\x00n\x00"
                           "e\x00]\x00",
                           16);
    for (const QByteArray& bytes : {utf16, QByteArray("\x00\x01\x02\x03", 4)}) {
        TempProgramFolder folder;
        ScriptedPrompts prompts;
        Pause::setScale(0);
        // Written before the window exists, so that loading meets the damaged file.
        folder.writeBytes(QStringLiteral("Quorvel.ini"), bytes);
        {
            // The inner scope destroys the window before the file is compared, so a write during
            // closing or destruction would be noticed as well.
            frmMain window;
            ASSERT_TRUE(window.Load());
            const auto about =
                std::count_if(prompts.messages.begin(), prompts.messages.end(),
                              [&](const ScriptedPrompts::Shown& shown) {
                                  return shown.text.contains(QStringLiteral("Файл настроек"));
                              });
            // Other start-up messages are allowed; just one may speak of the settings file. The
            // check is fatal because the search below dereferences its result.
            ASSERT_EQ(about, 1);
            const auto& shown =
                *std::find_if(prompts.messages.begin(), prompts.messages.end(),
                              [](const ScriptedPrompts::Shown& s) {
                                  return s.text.contains(QStringLiteral("Файл настроек"));
                              });
            // The path at the start and the assurance at the end are fixed, while the reason
            // between them may differ for the two kinds of damage.
            EXPECT_TRUE(shown.text.startsWith(QStringLiteral("Файл настроек %1 не прочитан: ")
                                                  .arg(folder.file(QStringLiteral("Quorvel.ini")))))
                << qPrintable(shown.text);
            EXPECT_TRUE(shown.text.endsWith(QStringLiteral(
                "Программа работает с настройками по умолчанию; файл оставлен как есть.")));
            // A reconnection later does not say it again.
            window.findChild<QAction*>(QStringLiteral("itmConnect"))->trigger();
            EXPECT_EQ(std::count_if(prompts.messages.begin(), prompts.messages.end(),
                                    [](const ScriptedPrompts::Shown& s) {
                                        return s.text.contains(QStringLiteral("Файл настроек"));
                                    }),
                      1);
            window.close();
        }
        EXPECT_EQ(folder.readBytes(QStringLiteral("Quorvel.ini")), bytes);
        // The pause scale is not tied to the window or the folder, so it is set back for whatever
        // runs next.
        Pause::setScale(1);
    }
}
