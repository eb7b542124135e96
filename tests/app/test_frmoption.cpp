#include "frmOption.h"
#include "QtPrinters.h"
#include "ScriptedPrompts.h"
#include "TempProgramFolder.h"
#include "Twips.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const QByteArray settingsFile = "; port of the phone\r\n"
                                "[phone]\r\n"
                                "Log=1\r\n"
                                "comport=3\r\n"
                                "Device=/dev/ttyUSB0\r\n"
                                "\r\n"
                                "[SMS]\r\n"
                                "Number=10\r\n";

class frmOptionTest : public ::testing::Test {
protected:
    void TearDown() override {
        delete dialog.data();
        delete other;
    }

    // Opens the dialog as the main window does: modeless, and active.
    void open(QWidget* parent = nullptr) {
        dialog = new frmOption(parent);
        dialog->show();
        activate(dialog);
    }

    static void activate(QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QCoreApplication::sendPostedEvents();
    }

    // Makes another window of the program active, as switching to the main window does.
    void leave() {
        if (other == nullptr) {
            other = new QWidget;
            other->resize(100, 100);
        }
        other->show();
        activate(other);
        ASSERT_FALSE(dialog->isActiveWindow());
    }

    QLineEdit* txtCom() const { return dialog->findChild<QLineEdit*>(QStringLiteral("txtCom")); }
    QComboBox* txtPort() const { return dialog->findChild<QComboBox*>(QStringLiteral("txtPort")); }
    void click(const char* button) const {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }
    // Closing deletes the dialog once the event loop runs.
    bool closedAndGone() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }
    QByteArray settings() const { return folder.readBytes(QStringLiteral("Quorvel.ini")); }
    void setSettings(const QByteArray& bytes) const {
        folder.writeBytes(QStringLiteral("Quorvel.ini"), bytes);
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    QPointer<frmOption> dialog;
    QWidget* other = nullptr;
};

TEST_F(frmOptionTest, HasTheControlsOfTheForm) {
    open();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("frmOption"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Настройки"));
    const QSize size(Twips::toPixels(2595), Twips::toPixels(2010));
    EXPECT_EQ(dialog->minimumSize(), size);
    EXPECT_EQ(dialog->maximumSize(), size);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));

    auto* frame = dialog->findChild<QGroupBox*>(QStringLiteral("Frame1"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), QStringLiteral("COM порт"));
    EXPECT_EQ(frame->geometry(), Twips::rect(195, 60, 2205, 1275));

    struct Label {
        const char* name;
        QString text;
    };
    for (const Label& l : {Label{"Label3", QStringLiteral("Номер:")},
                           Label{"Label4", QStringLiteral("Скорость:")}}) {
        auto* label = dialog->findChild<QLabel*>(QLatin1String(l.name));
        ASSERT_NE(label, nullptr) << l.name;
        EXPECT_EQ(label->text(), l.text);
        EXPECT_EQ(label->parentWidget(), frame);
    }
    ASSERT_NE(txtCom(), nullptr);
    EXPECT_EQ(txtCom()->parentWidget(), frame);
    EXPECT_TRUE(txtCom()->alignment() & Qt::AlignRight);
    EXPECT_EQ(txtCom()->geometry(), Twips::rect(1560, 330, 435, 285));

    ASSERT_NE(txtPort(), nullptr);
    EXPECT_EQ(txtPort()->parentWidget(), frame);
    EXPECT_FALSE(txtPort()->isEditable());
    QStringList items;
    for (int i = 0; i < txtPort()->count(); ++i) {
        items << txtPort()->itemText(i);
    }
    EXPECT_EQ(items, QString("4800 9600 19200 38400 57600 115200 230400 460800").split(u' '));

    struct Button {
        const char* name;
        QString text;
        QRect geometry;
    };
    for (const Button& b :
         {Button{"Command1", QStringLiteral("OK"), Twips::rect(210, 1560, 1035, 315)},
          Button{"Command2", QStringLiteral("Отмена"), Twips::rect(1350, 1560, 1035, 315)}}) {
        auto* button = dialog->findChild<QPushButton*>(QLatin1String(b.name));
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->parentWidget(), dialog.data());
        EXPECT_EQ(button->geometry(), b.geometry);
    }
}

TEST_F(frmOptionTest, WithoutSettingsFileOpensEmptyAndOkStoresBothKeysEmpty) {
    open();
    EXPECT_EQ(txtCom()->text(), QString());
    EXPECT_EQ(txtPort()->currentIndex(), -1);
    click("Command1");
    EXPECT_EQ(settings(), "[Phone]\r\nComPort=\r\nComPortSpeed=\r\n");
    EXPECT_TRUE(closedAndGone());
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(frmOptionTest, OkStoresExactlyTheTwoKeys) {
    setSettings(settingsFile);
    open();
    EXPECT_EQ(txtCom()->text(), QStringLiteral("3"));
    txtCom()->selectAll();
    QTest::keyClicks(txtCom(), QStringLiteral("12"));
    txtPort()->setCurrentIndex(txtPort()->findText(QStringLiteral("115200")));
    click("Command1");
    EXPECT_EQ(settings(), "; port of the phone\r\n"
                          "[phone]\r\n"
                          "Log=1\r\n"
                          "comport=12\r\n"
                          "Device=/dev/ttyUSB0\r\n"
                          "ComPortSpeed=115200\r\n"
                          "\r\n"
                          "[SMS]\r\n"
                          "Number=10\r\n");
    EXPECT_TRUE(closedAndGone());
}

struct CloseCase {
    const char* name;
    void (*close)(frmOptionTest&);
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class frmOptionCloseTest : public frmOptionTest, public ::testing::WithParamInterface<CloseCase> {
public:
    void clickCancel() { click("Command2"); }
    void closeBox() { dialog->close(); }
    void escape() { QTest::keyClick(txtCom(), Qt::Key_Escape); }
};

TEST_P(frmOptionCloseTest, ClosesWithoutWriting) {
    setSettings(settingsFile);
    open();
    QTest::keyClicks(txtCom(), QStringLiteral("7"));
    txtPort()->setCurrentIndex(0);
    GetParam().close(*this);
    EXPECT_EQ(settings(), settingsFile);
    EXPECT_TRUE(closedAndGone());
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, frmOptionCloseTest,
    ::testing::Values(
        CloseCase{"Cancel",
                  [](frmOptionTest& t) { static_cast<frmOptionCloseTest&>(t).clickCancel(); }},
        CloseCase{"CloseBox",
                  [](frmOptionTest& t) { static_cast<frmOptionCloseTest&>(t).closeBox(); }},
        CloseCase{"Escape",
                  [](frmOptionTest& t) { static_cast<frmOptionCloseTest&>(t).escape(); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypingCase {
    const char* name;
    bool pasted; // the whole text at once; else typed key by key
    QString typed;
    QString shown;
    int warnings;
};

void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.name;
}

class frmOptionTypingTest : public frmOptionTest,
                            public ::testing::WithParamInterface<TypingCase> {};

TEST_P(frmOptionTypingTest, PortNumberBelowOneBecomesOne) {
    const TypingCase& c = GetParam();
    open();
    if (c.pasted) {
        txtCom()->insert(c.typed);
    } else {
        QTest::keyClicks(txtCom(), c.typed);
    }
    EXPECT_EQ(txtCom()->text(), c.shown);
    ASSERT_EQ(int(prompts.messages.size()), c.warnings);
    for (const auto& shown : prompts.messages) {
        EXPECT_EQ(shown.text, QStringLiteral("Номер порта не может быть меньше 1"));
        EXPECT_EQ(shown.title, QStringLiteral("Ошибка"));
    }
    click("Command1");
    EXPECT_EQ(settings(), "[Phone]\r\nComPort=" + c.shown.toUtf8() + "\r\nComPortSpeed=\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, frmOptionTypingTest,
    ::testing::Values(TypingCase{"Zero", false, "0", "1", 1},
                      TypingCase{"Letter", false, "x", "1", 1},
                      TypingCase{"Minus", false, "-", "1", 1},
                      TypingCase{"Space", false, " ", "1", 1},
                      TypingCase{"LettersGoOnAfterTheOne", false, "ab", "1b", 1},
                      TypingCase{"Twelve", false, "12", "12", 0},
                      TypingCase{"NumberThenLetters", false, "12abc", "12abc", 0},
                      TypingCase{"NoUpperLimit", false, "300", "300", 0},
                      TypingCase{"PastedFraction", true, "0.5", "1", 1},
                      TypingCase{"PastedNegative", true, "-3", "1", 1},
                      TypingCase{"PastedWithLeadingSpace", true, " 7", " 7", 0},
                      TypingCase{"PastedText", true, "COM3", "1", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(frmOptionTest, ErasingThePortNumberIsAllowed) {
    setSettings("[Phone]\r\nComPort=5\r\n");
    open();
    txtCom()->selectAll();
    QTest::keyClick(txtCom(), Qt::Key_Backspace);
    EXPECT_EQ(txtCom()->text(), QString());
    EXPECT_TRUE(prompts.messages.empty());
}

struct StoredCase {
    const char* name;
    QByteArray file;
    QString port;
    QString speed; // selected; "" for none
    QByteArray afterOk;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

class frmOptionStoredTest : public frmOptionTest,
                            public ::testing::WithParamInterface<StoredCase> {};

TEST_P(frmOptionStoredTest, ShowsStoredValues) {
    const StoredCase& c = GetParam();
    setSettings(c.file);
    open();
    EXPECT_EQ(txtCom()->text(), c.port);
    EXPECT_EQ(txtPort()->currentText(), c.speed);
    click("Command1");
    EXPECT_EQ(settings(), c.afterOk);
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, frmOptionStoredTest,
    ::testing::Values(StoredCase{"SpeedInList", "[Phone]\r\nComPort=2\r\nComPortSpeed=9600\r\n",
                                 "2", "9600", "[Phone]\r\nComPort=2\r\nComPortSpeed=9600\r\n"},
                      StoredCase{"SpeedNotInList", "[Phone]\r\nComPortSpeed=14400\r\n", "", "",
                                 "[Phone]\r\nComPortSpeed=\r\nComPort=\r\n"},
                      StoredCase{"PortAsTyped", "[Phone]\r\nComPort=4 (USB)\r\n", "4 (USB)", "",
                                 "[Phone]\r\nComPort=4 (USB)\r\nComPortSpeed=\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(frmOptionTest, BecomingActiveAgainReloadsFromTheFile) {
    setSettings("[Phone]\r\nComPort=3\r\nComPortSpeed=9600\r\n");
    open();
    QTest::keyClicks(txtCom(), QStringLiteral("9"));
    txtPort()->setCurrentIndex(0);

    leave();
    setSettings("[Phone]\r\nComPort=4\r\nComPortSpeed=57600\r\n");
    activate(dialog);
    EXPECT_EQ(txtCom()->text(), QStringLiteral("4"));
    EXPECT_EQ(txtPort()->currentText(), QStringLiteral("57600"));

    // A speed not in the list keeps what is selected.
    leave();
    setSettings("[Phone]\r\nComPort=5\r\nComPortSpeed=14400\r\n");
    activate(dialog);
    EXPECT_EQ(txtCom()->text(), QStringLiteral("5"));
    EXPECT_EQ(txtPort()->currentText(), QStringLiteral("57600"));
}

TEST_F(frmOptionTest, TakesTheIconOfTheMainWindow) {
    QMainWindow main;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    main.setWindowIcon(QIcon(pixmap));
    for (QWidget* parent : {static_cast<QWidget*>(&main), static_cast<QWidget*>(nullptr)}) {
        open(parent);
        EXPECT_EQ(dialog->windowIcon().cacheKey(), main.windowIcon().cacheKey())
            << (parent != nullptr ? "child of the main window" : "without a parent");
        delete dialog.data();
    }
}

// Shows a real modal box and answers it as soon as it has taken the focus.
class BoxPrompts final : public Prompts {
public:
    BoxPrompts() { Prompts::install(this); }
    ~BoxPrompts() override { Prompts::install(nullptr); }

    void message(const QString& text, const QString& title, Icon) override {
        ++shown;
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, &box, [&] {
            if (box.isActiveWindow()) {
                tookFocus = true;
                box.accept();
            }
        });
        answer.start(10);
        box.exec();
        ++answered;
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }

    int shown = 0;
    int answered = 0;
    bool tookFocus = false;
};

TEST_F(frmOptionTest, StoredPortZeroWarnsOnceNotOnEveryReturnFromTheBox) {
    setSettings("[Phone]\r\nComPort=0\r\n");
    BoxPrompts boxes;
    dialog = new frmOption;
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.answered == 1; }));
    EXPECT_TRUE(boxes.tookFocus);
    EXPECT_EQ(txtCom()->text(), QStringLiteral("1"));

    // The focus goes back from the box to the dialog: no new warning.
    activate(dialog);
    EXPECT_EQ(boxes.shown, 1);

    // A real return from another window reloads, and warns, again.
    leave();
    activate(dialog);
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.answered == 2; }));
    EXPECT_EQ(boxes.shown, 2);
}

} // namespace
