/*
 * Drives the settings dialog as an operator would and compares the settings file byte for byte.
 * The fixture opens the dialog modeless on a temporary program folder and can move the focus to
 * another window of the program or away from the program, because the two differ in whether the
 * fields are reloaded. Warnings go to scripted prompts, except where a real box is needed to take
 * the focus. The probe tests talk to a simulated phone, and the last test covers the dialog for
 * the further phones.
 */
#include "app/frmOption.h"
#include "app/OtherPhonesDialog.h"
#include "app/PortCatalogue.h"
#include "app/StoredSettings.h"
#include "app/Twips.h"
#include "phone/Pause.h"
#include "tests/app/FormDriver.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/ScriptedPrompts.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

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
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

// Written to be awkward: a comment line, names in lower case, a key that the dialog has no field
// for, and a second section. Saving has to leave all of these as they are.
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
        // The pointer is null if the dialog has already deleted itself after closing, and deleting
        // null does nothing.
        delete dialog.data();
        delete other;
        // The port source is shared by the whole process, so one set by a test would otherwise
        // reach the tests after it.
        PortCatalogue::setSource(nullptr);
    }

    // Opens the dialog as the main window does: modeless, and active.
    void open(QWidget* parent = nullptr) {
        dialog = new frmOption(parent);
        dialog->show();
        activate(dialog);
    }

    // Posted events are delivered once the window is active, so that whatever the dialog queued on
    // the change of focus has run before the caller looks at its fields.
    static void activate(QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QCoreApplication::sendPostedEvents();
    }

    // Makes another window of the program active, as switching to the main window does.
    void leave() {
        // Made on first use and kept until TearDown(), so that a test can leave the dialog more
        // than once.
        if (other == nullptr) {
            other = new QWidget;
            other->resize(100, 100);
        }
        other->show();
        activate(other);
        ASSERT_FALSE(dialog->isActiveWindow());
    }

    QLineEdit* txtComNumber() const {
        return dialog->findChild<QLineEdit*>(QStringLiteral("txtComNumber"));
    }
    QComboBox* cmbDevice() const {
        return dialog->findChild<QComboBox*>(QStringLiteral("cmbDevice"));
    }
    QComboBox* cmbExchange() const {
        return dialog->findChild<QComboBox*>(QStringLiteral("cmbExchange"));
    }
    QString labelText(const char* name) const {
        return dialog->findChild<QLabel*>(QLatin1String(name))->text();
    }
    QPushButton* button(const char* name) const {
        return dialog->findChild<QPushButton*>(QLatin1String(name));
    }
    // Another program takes the focus and gives it back: no window of ours was active between.
    void awayToAnotherProgramAndBack() {
        // Tells Qt that none of its windows is active. This differs from leave(), where another
        // window of the same program becomes the active one.
        QApplication::setActiveWindow(nullptr);
        QCoreApplication::sendPostedEvents();
        ASSERT_FALSE(dialog->isActiveWindow());
        QApplication::setActiveWindow(dialog);
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(dialog->isActiveWindow());
    }
    QComboBox* cmbSpeed() const {
        return dialog->findChild<QComboBox*>(QStringLiteral("cmbSpeed"));
    }
    // Sends a real mouse click, which a disabled button ignores.
    void click(const char* button) const {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }
    // Closing deletes the dialog once the event loop runs.
    bool closedAndGone() const {
        // Deferred deletions have to be asked for by their event type here, because outside an
        // event loop a plain sendPostedEvents() leaves them waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }
    QByteArray settings() const { return folder.readBytes(QStringLiteral("Quorvel.ini")); }
    void setSettings(const QByteArray& bytes) const {
        folder.writeBytes(QStringLiteral("Quorvel.ini"), bytes);
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    // Becomes null by itself when the dialog is deleted, which is how closedAndGone() can tell.
    QPointer<frmOption> dialog;
    QWidget* other = nullptr;
};

TEST_F(frmOptionTest, HasTheControlsOfTheForm) {
    open();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("frmOption"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Настройки"));
    const QSize size(Twips::toPixels(5400), Twips::toPixels(3810));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    EXPECT_EQ(dialog->minimumSize(), size);
    EXPECT_EQ(dialog->maximumSize(), size);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));

    auto* frame = dialog->findChild<QGroupBox*>(QStringLiteral("grpComPort"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), QStringLiteral("COM порт"));
    EXPECT_EQ(txtComNumber()->parentWidget(), frame);
    EXPECT_EQ(cmbSpeed()->parentWidget(), frame);
    EXPECT_FALSE(cmbSpeed()->isEditable());
    QStringList items;
    for (int i = 0; i < cmbSpeed()->count(); ++i) {
        items << cmbSpeed()->itemText(i);
    }
    EXPECT_EQ(items, QString("4800 9600 19200 38400 57600 115200 230400 460800").split(u' '));
    // Any path may be typed in beside the ports listed.
    EXPECT_TRUE(cmbDevice()->isEditable());
    ASSERT_EQ(cmbExchange()->count(), 2);
    EXPECT_EQ(cmbExchange()->itemText(0), QStringLiteral("быстрый"));
    EXPECT_EQ(cmbExchange()->itemText(1), QStringLiteral("классический"));
    for (const char* name : {"cmdOK", "cmdCancel", "cmdProbe", "cmdRefresh"}) {
        ASSERT_NE(button(name), nullptr) << name;
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field
        // would then press one of them.
        EXPECT_FALSE(button(name)->autoDefault()) << name;
    }
    EXPECT_EQ(button("cmdProbe")->text(), QStringLiteral("Проверить"));
    // Every control lies inside the dialog.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // A widget's geometry is relative to its parent, so it can be compared with the dialog's
        // rectangle for direct children only.
        if (w->parentWidget() == dialog && w->isVisible()) {
            EXPECT_TRUE(dialog->rect().contains(w->geometry())) << qPrintable(w->objectName());
        }
    }
}

TEST_F(frmOptionTest, WithoutSettingsFileShowsTheDefaultsAndOkStoresThem) {
    open();
    EXPECT_EQ(txtComNumber()->text(), QStringLiteral("1"));
    EXPECT_EQ(cmbSpeed()->currentText(), QStringLiteral("19200"));
    EXPECT_EQ(cmbDevice()->currentText(), QString());
    EXPECT_EQ(cmbExchange()->currentText(), QStringLiteral("быстрый"));
    // Port numbers count from 1 and the device names from 0, so number 1 is ttyS0.
    EXPECT_EQ(labelText("lblDeviceInfo"),
              QStringLiteral("Устройство по номеру COM-порта: /dev/ttyS0."));
    click("cmdOK");
    // The file is created with the fields in this order. An empty device is written as an empty
    // value, and no Enabled key appears while the phone is left switched on.
    EXPECT_EQ(settings(),
              "[Phone]\r\nComPort=1\r\nComPortSpeed=19200\r\nDevice=\r\nExchange=fast\r\n");
    EXPECT_TRUE(closedAndGone());
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(frmOptionTest, ShowsTheDeviceInUseAndOkWritesItInPlace) {
    setSettings(settingsFile);
    open();
    EXPECT_EQ(txtComNumber()->text(), QStringLiteral("3"));
    EXPECT_EQ(cmbDevice()->currentText(), QStringLiteral("/dev/ttyUSB0"));
    cmbDevice()->setCurrentText(QStringLiteral("/dev/serial/by-id/usb-Modem_1-if00"));
    cmbSpeed()->setCurrentIndex(cmbSpeed()->findText(QStringLiteral("115200")));
    cmbExchange()->setCurrentIndex(1);
    click("cmdOK");
    // Names are matched whatever their case, so "comport" keeps its spelling and Device changes on
    // its own line. The two keys that were missing go to the end of their section, before the
    // blank line that separates it from the next.
    EXPECT_EQ(settings(), "; port of the phone\r\n"
                          "[phone]\r\n"
                          "Log=1\r\n"
                          "comport=3\r\n"
                          "Device=/dev/serial/by-id/usb-Modem_1-if00\r\n"
                          "ComPortSpeed=115200\r\n"
                          "Exchange=classic\r\n"
                          "\r\n"
                          "[SMS]\r\n"
                          "Number=10\r\n");
}

struct CloseCase {
    const char* name;
    // Takes the base fixture, since the derived one is not declared yet at this point. The
    // functions in the table cast it back, which holds because the test that calls them runs on
    // the derived fixture.
    void (*close)(frmOptionTest&);
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

// The helpers are public because the functions in the case table call them from outside the class,
// where the protected click() of the base is out of reach.
class frmOptionCloseTest : public frmOptionTest, public ::testing::WithParamInterface<CloseCase> {
public:
    void clickCancel() { click("cmdCancel"); }
    void closeBox() { dialog->close(); }
    // The key goes to a text field and has to travel up to the dialog, as it does when the user is
    // typing.
    void escape() { QTest::keyClick(txtComNumber(), Qt::Key_Escape); }
};

TEST_P(frmOptionCloseTest, ClosesWithoutWriting) {
    setSettings(settingsFile);
    open();
    // Two fields are changed first, so that a write on closing would show up as a difference in
    // the file.
    QTest::keyClicks(txtComNumber(), QStringLiteral("7"));
    cmbSpeed()->setCurrentIndex(0);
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

// What the file holds, what is entered for the device and the port number, and the warning that OK
// must give.
struct OkCase {
    const char* name;
    QByteArray file;
    QString device;
    QString port;
    const char* warning; // nullptr: stored
};

void PrintTo(const OkCase& c, std::ostream* os) {
    *os << c.name;
}

class frmOptionOkTest : public frmOptionTest, public ::testing::WithParamInterface<OkCase> {};

// Typing is never interrupted; OK checks the fields, warns once and keeps the dialog and the
// file as they were.
TEST_P(frmOptionOkTest, FieldsCheckedOnOk) {
    const OkCase& c = GetParam();
    setSettings(c.file);
    open();
    cmbDevice()->setCurrentText(c.device);
    txtComNumber()->clear();
    QTest::keyClicks(txtComNumber(), c.port);
    // The field takes whatever is typed, letters and slashes included; nothing is filtered out
    // before OK.
    EXPECT_EQ(txtComNumber()->text(), c.port);
    EXPECT_TRUE(prompts.messages.empty()) << "warned while typing";
    click("cmdOK");
    // A case without a warning ends here, with the dialog closed. The checks below are for the
    // refused ones, where the file, the dialog and the typed text must all survive.
    if (c.warning == nullptr) {
        EXPECT_TRUE(prompts.messages.empty());
        EXPECT_TRUE(closedAndGone());
        return;
    }
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, QString::fromUtf8(c.warning));
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(settings(), c.file);
    EXPECT_FALSE(closedAndGone());
    EXPECT_EQ(txtComNumber()->text(), c.port);
}

// Names a speed from the list, so that in the cases using it the speed cannot be the reason for a
// refusal.
const QByteArray Speed = "[Phone]\r\nComPortSpeed=9600\r\n";

// The port number matters only while the device is empty: "0" is refused alone but accepted beside
// /dev/pts/3. A device must be a full path. A speed that the list lacks, such as 14400, leaves the
// user to choose one instead of being replaced silently.
INSTANTIATE_TEST_SUITE_P(
    Dialog, frmOptionOkTest,
    ::testing::Values(OkCase{"PortZero", Speed, "", "0", "Номер порта не может быть меньше 1"},
                      OkCase{"PortLetter", Speed, "", "x", "Номер порта не может быть меньше 1"},
                      OkCase{"PortSlash", Speed, "", "/", "Номер порта не может быть меньше 1"},
                      OkCase{"PortEmpty", Speed, "", "", "Номер порта не может быть меньше 1"},
                      OkCase{"PortTwelve", Speed, "", "12", nullptr},
                      OkCase{"NumberUnusedBesideADevice", Speed, "/dev/pts/3", "0", nullptr},
                      OkCase{"RelativeDevice", Speed, "ttyUSB0", "1",
                             "Путь к устройству должен начинаться с «/», например /dev/ttyUSB0."},
                      OkCase{"SpeedNotInList", "[Phone]\r\nComPortSpeed=14400\r\n", "", "1",
                             "Выберите скорость порта."}),
    [](const auto& info) { return std::string(info.param.name); });

// The phone group's switch is [Phone] Enabled: unticked, the port fields are not checked.
TEST_F(frmOptionTest, ThePhoneCanBeSwitchedOffAndOnAgain) {
    // Port 0 would be refused if the fields were checked, so the first OK passes only because the
    // group is unticked.
    setSettings("[Phone]\r\nComPort=0\r\n");
    open();
    auto* group = dialog->findChild<QGroupBox*>(QStringLiteral("grpDevice"));
    ASSERT_TRUE(group->isCheckable());
    EXPECT_TRUE(group->isChecked());
    group->setChecked(false);
    click("cmdOK");
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(settings().contains("Enabled=0"));

    open();
    // Looked up again, because the earlier pointer belongs to the dialog closed by the first OK.
    group = dialog->findChild<QGroupBox*>(QStringLiteral("grpDevice"));
    EXPECT_FALSE(group->isChecked());
    group->setChecked(true);
    // With the phone switched on again the number counts, and the 0 from the file would stop OK.
    txtComNumber()->setText(QStringLiteral("2"));
    click("cmdOK");
    EXPECT_TRUE(settings().contains("Enabled=1"));
}

// A settings file written by hand may name the device alone: OK keeps it as it came.
TEST_F(frmOptionTest, ADeviceWithoutAPortNumberIsAcceptedAsItCame) {
    // The second file names a device but gives it no value, which must be accepted just as well.
    for (const QByteArray& file :
         {QByteArray("[Phone]\r\nDevice=/dev/pts/3\r\n"), QByteArray("[Phone]\r\nDevice=\r\n")}) {
        setSettings(file);
        open();
        click("cmdOK");
        EXPECT_TRUE(prompts.messages.empty()) << file.toStdString();
        EXPECT_TRUE(closedAndGone()) << file.toStdString();
        prompts.messages.clear();
    }
}

TEST_F(frmOptionTest, AnUnreadableSettingsFileIsNotOverwritten) {
    // The start of a UTF-16 file: a byte order mark and "[P]". The length is given because the
    // text contains zero bytes, at the first of which a plain C string would end.
    const QByteArray utf16("\xFF\xFE[\x00P\x00]\x00", 8);
    setSettings(utf16);
    open();
    click("cmdOK");
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(
        prompts.messages[0].text.startsWith(QStringLiteral("Настройки не сохранены: файл ")))
        << qPrintable(prompts.messages[0].text);
    EXPECT_TRUE(prompts.messages[0].text.endsWith(QStringLiteral("и оставлен как есть.")));
    // The bytes must be untouched, since writing into a file that could not be read would destroy
    // what the user has in it.
    EXPECT_EQ(settings(), utf16);
}

TEST_F(frmOptionTest, ReloadsOnlyWhenComingBackFromAnotherWindowOfTheProgram) {
    setSettings("[Phone]\r\nComPort=3\r\nComPortSpeed=9600\r\n");
    open();
    // The key is added behind the 3 read from the file, which makes the 39 expected below.
    QTest::keyClicks(txtComNumber(), QStringLiteral("9"));
    cmbSpeed()->setCurrentIndex(0);

    // Back from another program: the edit stays.
    setSettings("[Phone]\r\nComPort=4\r\nComPortSpeed=57600\r\n");
    // The file has changed meanwhile, but a visit to another program must not cost the user what
    // was typed.
    awayToAnotherProgramAndBack();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(txtComNumber()->text(), QStringLiteral("39"));
    EXPECT_EQ(cmbSpeed()->currentText(), QStringLiteral("4800"));

    // Back from the main window: the file counts again.
    leave();
    activate(dialog);
    // Coming back from a window of the same program drops both edits in favour of the file.
    EXPECT_EQ(txtComNumber()->text(), QStringLiteral("4"));
    EXPECT_EQ(cmbSpeed()->currentText(), QStringLiteral("57600"));
}

// Shows a real modal box and answers it as soon as it has taken the focus.
class BoxPrompts final : public Prompts {
public:
    // Takes the place of the prompts installed before it. The destructor installs nullptr and does
    // not bring the earlier ones back, so this belongs in a test that needs no scripted prompts
    // afterwards.
    BoxPrompts() { Prompts::install(this); }
    ~BoxPrompts() override { Prompts::install(nullptr); }

    void message(const QString& text, const QString& title, Icon) override {
        ++shown;
        // The active window becomes the parent, so the box takes the focus from the settings
        // dialog just as in the running program. That change of focus is what the test needs.
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, &box, [&] {
            // The box is accepted only after it has become active. Closed any earlier, it might
            // never have taken the focus, and the test would prove nothing.
            if (box.isActiveWindow()) {
                tookFocus = true;
                box.accept();
            }
        });
        answer.start(10);
        // Blocks in an event loop of its own, in which the timer above fires, until the box has
        // been accepted.
        box.exec();
        ++answered;
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }

    int shown = 0;
    int answered = 0;
    bool tookFocus = false;
};

TEST_F(frmOptionTest, TheWarningBoxOfOkDoesNotReloadTheFields) {
    setSettings(Speed);
    BoxPrompts boxes;
    open();
    // Without a leading slash the path is refused, which brings up the warning.
    cmbDevice()->setCurrentText(QStringLiteral("ttyACM0"));
    click("cmdOK");
    EXPECT_EQ(boxes.shown, 1);
    activate(dialog);
    QCoreApplication::sendPostedEvents();
    // The box is itself a window of the program, so its closing could pass for a return from
    // another window. A reload would then replace the typed path, which the user is about to
    // correct, with the file's empty device.
    EXPECT_EQ(cmbDevice()->currentText(), QStringLiteral("ttyACM0"));
}

TEST_F(frmOptionTest, ListsThePortsPresentWithTheirDetails) {
    // Replaces the search for real ports, so that the list is the same on any machine. TearDown()
    // takes the source away again.
    PortCatalogue::setSource([] {
        PortEntry usb;
        usb.path = QStringLiteral("/dev/serial/by-id/usb-Acme_GSM_Modem_A1B2-if00-port0");
        usb.systemLocation = QStringLiteral("/dev/ttyUSB0");
        usb.description = QStringLiteral("GSM Modem");
        usb.manufacturer = QStringLiteral("Acme");
        usb.serialNumber = QStringLiteral("A1B2");
        PortEntry onboard;
        onboard.path = QStringLiteral("/dev/ttyS0");
        onboard.systemLocation = onboard.path;
        return QList<PortEntry>{usb, onboard};
    });
    setSettings("[Phone]\r\nDevice=/dev/pts/9\r\n");
    open();
    // The device from the settings is shown in the edit field without being added to the list, so
    // just the two ports found are counted.
    ASSERT_EQ(cmbDevice()->count(), 2);
    EXPECT_EQ(cmbDevice()->itemText(0),
              QStringLiteral("/dev/serial/by-id/usb-Acme_GSM_Modem_A1B2-if00-port0"));
    EXPECT_EQ(cmbDevice()->itemText(1), QStringLiteral("/dev/ttyS0"));
    // The device in use stays shown though it is not among them.
    EXPECT_EQ(cmbDevice()->currentText(), QStringLiteral("/dev/pts/9"));
    EXPECT_TRUE(
        labelText("lblDeviceInfo").startsWith(QStringLiteral("Нет среди найденных портов")));
    cmbDevice()->setCurrentIndex(0);
    // The details are joined in this order: description, maker, serial number and the system's own
    // device name.
    EXPECT_EQ(labelText("lblDeviceInfo"),
              QStringLiteral("GSM Modem, Acme, серийный номер A1B2, /dev/ttyUSB0"));
    click("cmdOK");
    // The stored path is the lasting link by the modem's identity, not ttyUSB0, a name that may go
    // to another device after replugging.
    EXPECT_TRUE(
        settings().contains("Device=/dev/serial/by-id/usb-Acme_GSM_Modem_A1B2-if00-port0\r\n"));
}

TEST(PortCatalogue, StableNameIsTheLinkThatLeadsToTheDevice) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    TempProgramFolder links;
    const QString other = links.file(QStringLiteral("usb-Other-if00"));
    const QString modem = links.file(QStringLiteral("usb-Modem_123-if00"));
    // A link that leads elsewhere, so that taking the first entry of the folder would give the
    // wrong name.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), other));
    ASSERT_TRUE(QFile::link(sim.device(), modem));
    EXPECT_EQ(PortCatalogue::stableName(sim.device(), links.path()), modem);
    // A device or a folder that does not exist gives an empty name, not an error.
    EXPECT_EQ(PortCatalogue::stableName(links.file(QStringLiteral("gone")), links.path()),
              QString());
    EXPECT_EQ(PortCatalogue::stableName(sim.device(), links.file(QStringLiteral("none"))),
              QString());
}

class frmOptionProbeTest : public frmOptionTest {
protected:
    // Clicks «Проверить» for device and waits for the answer; the dialog keeps answering meanwhile.
    QString probe(const QString& device) {
        cmbDevice()->setCurrentText(device);
        bool finished = false;
        // Gone with this call: a later probe of the same dialog must not reach its flag.
        const QMetaObject::Connection done =
            QObject::connect(dialog, &frmOption::probeFinished, dialog, [&] { finished = true; });
        click("cmdProbe");
        // A probe may already be over when click() returns, so either state is accepted here. The
        // next check likewise demands a disabled button only while the answer is still to come.
        EXPECT_TRUE(dialog->isProbing() || finished);
        EXPECT_FALSE(button("cmdProbe")->isEnabled() && !finished);
        // The wait keeps the event loop running, so the dialog can receive the result. Twenty
        // seconds is the limit for a probe that never reports.
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
        QObject::disconnect(done);
        EXPECT_TRUE(button("cmdProbe")->isEnabled());
        return labelText("lblProbe");
    }
};

TEST_F(frmOptionProbeTest, AsksThePhoneForItsMakerAndModel) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    // Gives the simulated phone a maker and a model to answer with, so the text shown can be
    // traced back to its replies.
    ASSERT_TRUE(sim.set(QStringLiteral("cgmi"), QStringLiteral("Acme")));
    ASSERT_TRUE(sim.set(QStringLiteral("cgmm"), QStringLiteral("GSM-900")));
    open();
    const QString answer = probe(sim.device());
    EXPECT_TRUE(
        answer.startsWith(QStringLiteral("Телефон на порту %1 отвечает: ").arg(sim.device())))
        << qPrintable(answer);
    EXPECT_TRUE(answer.contains(QStringLiteral("GSM-900"))) << qPrintable(answer);
    // The simulator's record of what it was sent proves that the phone was really asked.
    const QStringList commands = sim.commands();
    EXPECT_TRUE(commands.contains(QStringLiteral("ATZ")));
    EXPECT_TRUE(commands.contains(QStringLiteral("AT+CGMI")));
    EXPECT_TRUE(commands.contains(QStringLiteral("AT+CGMM")));
    // The probe let the port go.
    EXPECT_FALSE(sim.isHeldExclusively());
    // Nothing was written.
    EXPECT_TRUE(settings().isEmpty());
}

TEST_F(frmOptionProbeTest, SaysWhyThePortFailed) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    // A silent phone still has a port that opens, so the message must tell this apart from the
    // missing device probed next.
    ASSERT_TRUE(sim.setSilent(true));
    open();
    EXPECT_EQ(
        probe(sim.device()),
        QStringLiteral("Порт %1 открыт, но телефон не отвечает на запрос.").arg(sim.device()));
    // The second probe runs in the same dialog and so shows too that a failed one leaves it ready
    // for another.
    const QString missing = folder.file(QStringLiteral("ttyUSB7"));
    EXPECT_TRUE(probe(missing).startsWith(
        QStringLiteral("Порт %1 не открыт: такого устройства нет.").arg(missing)));
}

TEST_F(frmOptionProbeTest, DisabledWhileAVotingRuns) {
    open();
    dialog->setProbeAllowed(false);
    EXPECT_FALSE(button("cmdProbe")->isEnabled());
    // Clicking the disabled button must start nothing, as the phone's port is in use while a
    // voting runs.
    click("cmdProbe");
    EXPECT_FALSE(dialog->isProbing());
    dialog->setProbeAllowed(true);
    EXPECT_TRUE(button("cmdProbe")->isEnabled());
}

TEST_F(frmOptionTest, TakesTheIconOfTheMainWindow) {
    QMainWindow main;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    main.setWindowIcon(QIcon(pixmap));
    // The second round has no parent to take the icon from, yet the main window exists and its
    // icon must be found.
    for (QWidget* parent : {static_cast<QWidget*>(&main), static_cast<QWidget*>(nullptr)}) {
        open(parent);
        // Equal cache keys mean the same icon, not merely one that looks alike.
        EXPECT_EQ(dialog->windowIcon().cacheKey(), main.windowIcon().cacheKey())
            << (parent != nullptr ? "child of the main window" : "without a parent");
        delete dialog.data();
    }
}

} // namespace

// The phones beside the first: listed from their sections, checked, and written back numbered
// in the order shown; a phone that moves keeps its other keys, a new one takes none of the old.
TEST_F(frmOptionTest, OtherPhonesAreListedCheckedAndWrittenInOrder) {
    // The section numbers have gaps: phones 3 and 5 are listed as 2 and 3. Port number 5 is shown
    // as the device /dev/ttyS4. Log and GuardDelay are there to show whether a phone's own keys
    // move along with it.
    setSettings("[Phone]\r\nDevice=/dev/ttyUSB0\r\n"
                "[Phone3]\r\nComPort=5\r\nLog=1\r\nGuardDelay=50\r\n"
                "[Phone5]\r\nDevice=/dev/ttyUSB5\r\nExchange=classic\r\nLog=1\r\n");
    open();
    QObject owner;
    QStringList shown;
    ::onNextModal(&owner, [&shown, this](QDialog* modal) {
        auto* table = modal->findChild<QTableWidget*>(QStringLiteral("phoneTable"));
        for (int row = 0; row < table->rowCount(); ++row) {
            shown << table->item(row, OtherPhonesDialog::Number)->text() + u' ' +
                         table->item(row, OtherPhonesDialog::Device)->text();
        }
        // Adds a row below the two existing ones, at index 2.
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("cmdAdd")), Qt::LeftButton);
        // The first phone's device is taken.
        table->item(2, OtherPhonesDialog::Device)->setText(QStringLiteral("/dev/ttyUSB0"));
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("cmdOk")), Qt::LeftButton);
        // OK was refused with one warning and the dialog stays open, so the same row can be put
        // right and confirmed.
        EXPECT_TRUE(modal->isVisible());
        EXPECT_EQ(prompts.messages.size(), 1u);
        table->item(2, OtherPhonesDialog::Device)->setText(QStringLiteral("/dev/ttyACM1"));
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("cmdOk")), Qt::LeftButton);
    });
    // Does not return until the modal dialog has closed, which is why the function that works it
    // had to be set up beforehand.
    click("cmdOtherPhones");
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("2 /dev/ttyS4"), QStringLiteral("3 /dev/ttyUSB5")}));

    // Read back from the file without pressing OK in the settings dialog: the list of further
    // phones is stored by its own OK. Index 0 is the first phone.
    const QList<PhoneSettings> phones = StoredSettings::phones();
    ASSERT_EQ(phones.size(), 4);
    EXPECT_EQ(phones[1].device, QStringLiteral("/dev/ttyS4"));
    EXPECT_TRUE(phones[1].log);
    // The delay came along from section 3 to section 2.
    EXPECT_EQ(phones[1].guardDelayMs, 50);
    EXPECT_EQ(phones[2].device, QStringLiteral("/dev/ttyUSB5"));
    EXPECT_EQ(phones[2].exchange, ExchangeMode::Classic);
    EXPECT_TRUE(phones[2].log);
    // This phone moved from section 5 into section 3, where the delay of 50 used to stand. A
    // leftover key there would now apply to the wrong phone.
    EXPECT_EQ(phones[2].guardDelayMs, 0);
    EXPECT_EQ(phones[3].number, 4);
    EXPECT_EQ(phones[3].device, QStringLiteral("/dev/ttyACM1"));
    EXPECT_FALSE(phones[3].log);

    // Removing the first of them moves the others up; the last section is freed.
    ::onNextModal(&owner, [](QDialog* modal) {
        // Row 0 is phone 2, as the table leaves out the first phone.
        modal->findChild<QTableWidget*>(QStringLiteral("phoneTable"))->selectRow(0);
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("cmdRemove")),
                          Qt::LeftButton);
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("cmdOk")), Qt::LeftButton);
    });
    click("cmdOtherPhones");
    const QList<PhoneSettings> after = StoredSettings::phones();
    // Three are left, so the section of the former fourth phone must be gone; otherwise its device
    // would be listed twice.
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[1].device, QStringLiteral("/dev/ttyUSB5"));
    EXPECT_EQ(after[2].device, QStringLiteral("/dev/ttyACM1"));
    // The form's own fields stay as they were.
    EXPECT_EQ(cmbDevice()->currentText(), QStringLiteral("/dev/ttyUSB0"));
}
