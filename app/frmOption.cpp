/*
 * Edits the settings of the main phone: device, port number, speed, exchange and whether it is
 * used. Form_Activate fills the fields from the stored settings when the dialog becomes active
 * after another window of the program; the application-wide event filter and event() work out
 * together when that is, and m_inPrompt keeps the dialog's own prompts out of it. cmdOK_Click
 * checks the fields, then writes them and closes. cmdProbe_Click tries the values on screen
 * without storing them, and its result comes back by signal.
 */
#include "app/frmOption.h"

#include "app/OtherPhonesDialog.h"
#include "app/PhoneChoices.h"
#include "app/PortCatalogue.h"
#include "app/Prompts.h"
#include "app/StoredSettings.h"
#include "app/Twips.h"
#include "files/INIFuncs.h"
#include "files/Settings.h"
#include "files/TextValue.h"
#include "intake/PortProbe.h"
#include "phone/ConnectFailure.h"
#include "phone/SerialPort.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

namespace {

using PhoneChoices::Exchanges;
using PhoneChoices::Speeds;

const QString ErrorTitle = QStringLiteral("Ошибка");

// The dialog may be opened without a parent; the main window is then the program's main window
// among the top-level windows.
QIcon mainWindowIcon(const QWidget* parent) {
    // With a parent, its top-level window gives the icon, even when the parent is a widget deep
    // inside it. Otherwise the first QMainWindow found does, and the application's icon is the
    // last resort.
    if (parent != nullptr) {
        return parent->window()->windowIcon();
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* w : windows) {
        if (qobject_cast<const QMainWindow*>(w) != nullptr) {
            return w->windowIcon();
        }
    }
    return QApplication::windowIcon();
}

QLabel* makeLabel(const QString& text, QWidget* parent, const char* name, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

QPushButton* makeButton(const QString& text, QWidget* parent, const char* name, QRect geometry) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    // Enter in a field must not store a half-typed value or start a probe.
    button->setAutoDefault(false);
    return button;
}

} // namespace

frmOption::frmOption(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Closing destroys the dialog, so it must be created with new, and whoever keeps a pointer to
    // it needs one that notices, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Twips::toPixels(5400), Twips::toPixels(3810));
    // The layout was made for an 8-point dialog font; larger desktop fonts would not fit it.
    if (font().pointSizeF() > 8.0) {
        QFont smaller = font();
        smaller.setPointSizeF(8.0);
        setFont(smaller);
    }

    grpDevice = new QGroupBox(QStringLiteral("Телефон"), this);
    grpDevice->setObjectName(QStringLiteral("grpDevice"));
    grpDevice->setGeometry(Twips::rect(195, 60, 5010, 1680));
    // Unticked: the program runs without this phone and never tries it.
    grpDevice->setCheckable(true);
    grpDevice->setToolTip(QStringLiteral("Снимите отметку, чтобы работать без телефона."));
    lblDevice = makeLabel(QStringLiteral("Устройство:"), grpDevice, "lblDevice",
                          Twips::rect(150, 360, 1005, 195));
    cmbDevice = new QComboBox(grpDevice);
    cmbDevice->setObjectName(QStringLiteral("cmbDevice"));
    cmbDevice->setEditable(true);
    // A typed path must not join the list: showDeviceDetails takes whatever is in the list for a
    // port that was found.
    cmbDevice->setInsertPolicy(QComboBox::NoInsert);
    cmbDevice->setGeometry(Twips::rect(1200, 300, 3660, 315));
    cmbDevice->lineEdit()->setPlaceholderText(QStringLiteral("по номеру COM-порта"));
    cmbDevice->setToolTip(QStringLiteral("Порт из списка или путь к любому другому устройству "
                                         "(например, псевдотерминалу); пусто — по номеру "
                                         "COM-порта."));
    lblDevice->setBuddy(cmbDevice);
    lblDeviceInfo =
        makeLabel(QString(), grpDevice, "lblDeviceInfo", Twips::rect(150, 690, 4710, 450));
    lblDeviceInfo->setWordWrap(true);
    // Details of a port are shown as they are, even if they hold characters that look like markup.
    lblDeviceInfo->setTextFormat(Qt::PlainText);
    cmdRefresh = makeButton(QStringLiteral("Обновить список"), grpDevice, "cmdRefresh",
                            Twips::rect(150, 1200, 1605, 315));
    lblExchange = makeLabel(QStringLiteral("Обмен:"), grpDevice, "lblExchange",
                            Twips::rect(2010, 1260, 795, 195));
    cmbExchange = new QComboBox(grpDevice);
    cmbExchange->setObjectName(QStringLiteral("cmbExchange"));
    for (const PhoneChoices::ExchangeChoice& choice : Exchanges) {
        // The caption is only for the eye; the value behind it is what is stored, searched for by
        // Form_Activate and compared by the probe.
        cmbExchange->addItem(QString::fromUtf8(choice.caption), QString::fromLatin1(choice.value));
    }
    cmbExchange->setGeometry(Twips::rect(2850, 1200, 2010, 315));
    lblExchange->setBuddy(cmbExchange);

    grpComPort = new QGroupBox(QStringLiteral("COM порт"), this);
    grpComPort->setObjectName(QStringLiteral("grpComPort"));
    grpComPort->setGeometry(Twips::rect(195, 1800, 2205, 1275));
    lblComNumber = makeLabel(QStringLiteral("Номер:"), grpComPort, "lblComNumber",
                             Twips::rect(150, 420, 555, 195));
    txtComNumber = new QLineEdit(grpComPort);
    txtComNumber->setObjectName(QStringLiteral("txtComNumber"));
    txtComNumber->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtComNumber->setGeometry(Twips::rect(1560, 330, 435, 285));
    lblComNumber->setBuddy(txtComNumber);
    lblSpeed = makeLabel(QStringLiteral("Скорость:"), grpComPort, "lblSpeed",
                         Twips::rect(180, 900, 795, 195));
    cmbSpeed = new QComboBox(grpComPort);
    cmbSpeed->setObjectName(QStringLiteral("cmbSpeed"));
    cmbSpeed->setEditable(false);
    cmbSpeed->addItems(Speeds);
    // addItems selects the first speed by itself; this takes it back, so that no speed seems
    // chosen before the stored one is read.
    cmbSpeed->setCurrentIndex(-1);
    cmbSpeed->setGeometry(Twips::rect(1080, 780, 915, 315));
    lblSpeed->setBuddy(cmbSpeed);
    // A label takes the room its text needs rather than cutting it off.
    for (QLabel* label : {lblDevice, lblExchange, lblComNumber, lblSpeed}) {
        // Grows only: a label keeps its given size in a direction where the text needs less.
        label->resize(label->sizeHint().expandedTo(label->size()));
    }

    cmdProbe = makeButton(QStringLiteral("Проверить"), this, "cmdProbe",
                          Twips::rect(2580, 1890, 1380, 375));
    lblProbe = makeLabel(QString(), this, "lblProbe", Twips::rect(2580, 2340, 2625, 735));
    lblProbe->setWordWrap(true);
    lblProbe->setTextFormat(Qt::PlainText);
    lblProbe->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblProbe->setTextInteractionFlags(Qt::TextSelectableByMouse);

    cmdOK = makeButton(QStringLiteral("OK"), this, "cmdOK", Twips::rect(210, 3300, 1035, 315));
    cmdCancel =
        makeButton(QStringLiteral("Отмена"), this, "cmdCancel", Twips::rect(1350, 3300, 1035, 315));

    cmdOtherPhones = makeButton(QStringLiteral("Другие телефоны…"), this, "cmdOtherPhones",
                                Twips::rect(2580, 3300, 2415, 315));

    connect(cmdOtherPhones, &QPushButton::clicked, this, &frmOption::cmdOtherPhones_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmOption::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOption::cmdCancel_Click);
    connect(cmdProbe, &QPushButton::clicked, this, &frmOption::cmdProbe_Click);
    connect(cmdRefresh, &QPushButton::clicked, this, &frmOption::cmdRefresh_Click);
    connect(cmbDevice, &QComboBox::currentTextChanged, this, &frmOption::showDeviceDetails);

    // Has to come after all the fields are built, since showDeviceDetails reads txtComNumber and
    // writes to lblDeviceInfo.
    cmdRefresh_Click();
    // Every activation of another window of the program is seen here.
    qApp->installEventFilter(this);
}

frmOption::~frmOption() {
    // From here on no event of the program is passed to a dialog that is being taken apart.
    qApp->removeEventFilter(this);
}

// Only notes that another top-level window became active; event() acts on it once this dialog is
// active again. Windows opened while m_inPrompt is set are left out, or coming back from a warning
// would refill the fields and wipe what the operator was asked to correct. The event itself goes
// on to the base class.
bool frmOption::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::WindowActivate && watched != this && !m_inPrompt) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) {
            m_otherWindowActive = true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

bool frmOption::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && m_otherWindowActive) {
        // Cleared before the call is queued, so one return to the dialog refills the fields once.
        m_otherWindowActive = false;
        // After the activation is complete, so that the fields are filled in a settled window.
        QMetaObject::invokeMethod(this, &frmOption::Form_Activate, Qt::QueuedConnection);
    }
    return QDialog::event(e);
}

// Replaces whatever is in the fields, unsaved entries included, with the stored settings.
void frmOption::Form_Activate() {
    setWindowIcon(mainWindowIcon(parentWidget()));
    txtComNumber->setText(Settings::read(Settings::ComPort));
    // A speed that is not in the list selects nothing; OK then asks for one.
    cmbSpeed->setCurrentIndex(cmbSpeed->findText(Settings::read(Settings::ComPortSpeed)));
    cmbDevice->setCurrentText(Settings::read(Settings::Device));
    // Only "0" means unticked; an empty or any other value ticks the box. cmdOK_Click uses the
    // same test.
    grpDevice->setChecked(Settings::read(Settings::PhoneEnabled).trimmed() != u"0");
    const int exchange = cmbExchange->findData(Settings::read(Settings::Exchange));
    // A stored value that is not among the choices, where findData gives -1, shows as the first
    // choice.
    cmbExchange->setCurrentIndex(exchange >= 0 ? exchange : 0);
    // Called directly because the combo sends no signal when its text stays the same, while the
    // port number that the description may rest on can have changed.
    showDeviceDetails();
}

void frmOption::cmdRefresh_Click() {
    // Clearing the combo also clears its edit field, and the first port added to the empty list
    // can become the current one, so the text is taken now and put back after the list is rebuilt.
    const QString typed = cmbDevice->currentText();
    cmbDevice->clear();
    const QList<PortEntry> ports = PortCatalogue::present();
    for (const PortEntry& port : ports) {
        cmbDevice->addItem(port.path);
        // Serves twice: as the tooltip in the open list and as the text that showDeviceDetails
        // reads back.
        cmbDevice->setItemData(cmbDevice->count() - 1, port.details(), Qt::ToolTipRole);
    }
    cmbDevice->setCurrentText(typed);
    // Adding the first port can already trigger showDeviceDetails before its details are stored.
    // If that port is also the one typed, no further signal follows, and only this call shows the
    // details.
    showDeviceDetails();
}

// Describes the device the fields now name, in three cases: an empty field falls back on the port
// number, a listed port shows its stored details, and other text is announced as a path to be
// opened as typed.
void frmOption::showDeviceDetails() {
    const QString device = cmbDevice->currentText().trimmed();
    if (device.isEmpty()) {
        // An empty name means that the number gives no device, so the text then names none.
        const QString byNumber = SerialPort::deviceName(txtComNumber->text());
        lblDeviceInfo->setText(
            byNumber.isEmpty()
                ? QStringLiteral("Устройство по номеру COM-порта.")
                : QStringLiteral("Устройство по номеру COM-порта: %1.").arg(byNumber));
        return;
    }
    const int index = cmbDevice->findText(device);
    if (index >= 0) {
        const QString details = cmbDevice->itemData(index, Qt::ToolTipRole).toString();
        lblDeviceInfo->setText(details.isEmpty() ? QStringLiteral("Последовательный порт.")
                                                 : details);
        return;
    }
    lblDeviceInfo->setText(QStringLiteral("Нет среди найденных портов; будет открыт путь, как "
                                          "он введен."));
}

// The caller must keep this up to date as a voting starts and ends. Forbidding a probe doesn't
// stop one that is running: its result is still shown, and the button stays off afterwards.
void frmOption::setProbeAllowed(bool allowed) {
    m_probeAllowed = allowed;
    updateProbeButton();
}

void frmOption::updateProbeButton() {
    // Two separate reasons can hold the button off, so it is worked out from both flags each time;
    // the end of a probe can't switch it on during a voting.
    cmdProbe->setEnabled(m_probeAllowed && !m_probing);
    cmdProbe->setToolTip(m_probeAllowed ? QString()
                                        : QStringLiteral("Недоступно, пока идет голосование."));
}

void frmOption::cmdProbe_Click() {
    // Repeats the button's own condition, so that a call by another way can't start a second probe
    // either.
    if (!m_probeAllowed || m_probing) {
        return;
    }
    // Starts from the stored settings, so that what this dialog has no field for keeps its value,
    // and lays the unsaved fields over them. Whether the phone is ticked plays no part.
    PhoneSettings settings = StoredSettings::phone();
    settings.device = cmbDevice->currentText().trimmed();
    settings.portNumber = txtComNumber->text();
    settings.portSpeed = cmbSpeed->currentText();
    // Anything but "classic" counts as fast, also when there is no current choice.
    settings.exchange = cmbExchange->currentData().toString() == u"classic" ? ExchangeMode::Classic
                                                                            : ExchangeMode::Fast;
    // The probe's dialogue is not the voting's: it goes to no log.
    settings.log = false;
    m_probing = true;
    updateProbeButton();
    lblProbe->setText(
        QStringLiteral("Проверка порта %1…").arg(ConnectFailure::deviceFor(settings)));
    PortProbe* probe = PortProbe::start(settings);
    // With this as the context, the connection ends with the dialog: if it is closed while the
    // probe runs, the lambda is not called and touches no destroyed member.
    connect(probe, &PortProbe::done, this, [this](const PortProbe::Result& result) {
        m_probing = false;
        updateProbeButton();
        lblProbe->setText(result.text);
        emit probeFinished(result.answered);
    });
}

// Shows the message with m_inPrompt set, so that the fields survive the return to the dialog, then
// puts the cursor where the correction is due. The flag must be reset before returning, or later
// visits to other windows would go unnoticed.
void frmOption::warn(const QString& text, QWidget* field) {
    m_inPrompt = true;
    Prompts::current().message(text, ErrorTitle, Prompts::Icon::Exclamation);
    m_inPrompt = false;
    field->setFocus();
}

// All checks come before the first write, and each failed one returns with the dialog open, so a
// refused entry leaves the stored settings untouched. The path and the speed are checked even when
// the phone is unticked; the port number only when the phone is ticked and no device is given.
void frmOption::cmdOK_Click() {
    const QString device = cmbDevice->currentText().trimmed();
    // "/dev/ttyUSB0" passes and "ttyUSB0" is refused; an empty field passes here and leaves the
    // choice to the port number.
    if (!device.isEmpty() && !device.startsWith(u'/')) {
        warn(QStringLiteral("Путь к устройству должен начинаться с «/», например /dev/ttyUSB0."),
             cmbDevice);
        return;
    }
    // Without a device the port number names it.
    if (grpDevice->isChecked() && device.isEmpty() &&
        TextValue::leadingNumber(txtComNumber->text()) < 1) {
        warn(QStringLiteral("Номер порта не может быть меньше 1"), txtComNumber);
        return;
    }
    // No speed is selected when the stored one was not in the list.
    if (cmbSpeed->currentIndex() < 0) {
        warn(QStringLiteral("Выберите скорость порта."), cmbSpeed);
        return;
    }
    const QString file = Settings::filePath();
    // The last check, as it concerns the file and not the fields: one that can't be read is not
    // written to. The entries stay on screen, so OK can be tried again once the file is readable.
    if (const auto problem = ProfileFileProblem(file)) {
        warn(QStringLiteral("Настройки не сохранены: файл %1 не прочитан (%2) и оставлен как есть.")
                 .arg(QDir::toNativeSeparators(file), *problem),
             cmdOK);
        return;
    }
    // The number stays for compatibility with copies that know no Device.
    Settings::write(Settings::ComPort, txtComNumber->text());
    Settings::write(Settings::ComPortSpeed, cmbSpeed->currentText());
    Settings::write(Settings::Device, device);
    // The value behind the caption is stored, the same one that Form_Activate looks up with
    // findData.
    Settings::write(Settings::Exchange, cmbExchange->currentData().toString());
    // Written only when it differs from what the file says, so that a file without the key
    // stays as it was.
    const bool enabled = Settings::read(Settings::PhoneEnabled).trimmed() != u"0";
    // A stored "1" and a ticked box agree, so nothing is written; unticking the box writes "0",
    // and ticking it again later writes "1".
    if (enabled != grpDevice->isChecked()) {
        Settings::write(Settings::PhoneEnabled,
                        grpDevice->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // Must stay last, since closing gives the dialog up for deletion.
    close();
}

void frmOption::cmdOtherPhones_Click() {
    // Set for as long as the inner dialog is open, so that unsaved entries here are still in place
    // when it closes.
    m_inPrompt = true;
    // Hands over the main phone's device as it stands on screen, saved or not: the typed path, or
    // else the device that the port number gives.
    OtherPhonesDialog dialog(cmbDevice->currentText().trimmed().isEmpty()
                                 ? SerialPort::deviceName(txtComNumber->text())
                                 : cmbDevice->currentText().trimmed(),
                             this);
    dialog.exec();
    m_inPrompt = false;
}

void frmOption::cmdCancel_Click() {
    // The fields are stored only by cmdOK_Click, so closing is enough to drop them.
    close();
}
