#include "frmOption.h"

#include "Prompts.h"
#include "Settings.h"
#include "TextValue.h"
#include "Twips.h"

#include <algorithm>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

namespace {

// The dialog may be opened without a parent; the main window is then the program's main window
// among the top-level windows.
QIcon mainWindowIcon(const QWidget* parent) {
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

} // namespace

frmOption::frmOption(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Twips::toPixels(2595), Twips::toPixels(2010));
    // The layout was made for an 8-point dialog font; larger desktop fonts would not fit it.
    if (font().pointSizeF() > 8.0) {
        QFont smaller = font();
        smaller.setPointSizeF(8.0);
        setFont(smaller);
    }

    Frame1 = new QGroupBox(QStringLiteral("COM порт"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(Twips::rect(195, 60, 2205, 1275));

    Label3 = new QLabel(QStringLiteral("Номер:"), Frame1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(Twips::rect(150, 420, 555, 195));

    txtCom = new QLineEdit(Frame1);
    txtCom->setObjectName(QStringLiteral("txtCom"));
    txtCom->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtCom->setGeometry(Twips::rect(1560, 330, 435, 285));
    Label3->setBuddy(txtCom);

    Label4 = new QLabel(QStringLiteral("Скорость:"), Frame1);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(Twips::rect(180, 900, 795, 195));

    txtPort = new QComboBox(Frame1);
    txtPort->setObjectName(QStringLiteral("txtPort"));
    txtPort->setEditable(false);
    txtPort->addItems({QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                       QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200"),
                       QStringLiteral("230400"), QStringLiteral("460800")});
    txtPort->setCurrentIndex(-1);
    txtPort->setGeometry(Twips::rect(1080, 780, 915, 315));
    Label4->setBuddy(txtPort);

    // A label takes the room its text needs rather than cutting it off.
    for (QLabel* label : {Label3, Label4}) {
        label->resize(label->sizeHint().expandedTo(label->size()));
    }

    Command1 = new QPushButton(QStringLiteral("OK"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(Twips::rect(210, 1560, 1035, 315));

    Command2 = new QPushButton(QStringLiteral("Отмена"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(Twips::rect(1350, 1560, 1035, 315));

    // Enter in the port box must not store a half-typed number.
    Command1->setAutoDefault(false);
    Command2->setAutoDefault(false);

    connect(txtCom, &QLineEdit::textChanged, this, &frmOption::txtCom_Change);
    connect(Command1, &QPushButton::clicked, this, &frmOption::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmOption::Command2_Click);
}

bool frmOption::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate && m_inPrompt) {
        m_deactivatedByPrompt = true;
    } else if (e->type() == QEvent::WindowActivate) {
        if (m_deactivatedByPrompt) {
            m_deactivatedByPrompt = false;
        } else {
            // Run after the activation is complete: a message box of Activate opened inside it
            // would leave the toolkit with no active window once the box is gone.
            QMetaObject::invokeMethod(this, &frmOption::Form_Activate, Qt::QueuedConnection);
        }
    }
    return QDialog::event(e);
}

void frmOption::Form_Activate() {
    setWindowIcon(mainWindowIcon(parentWidget()));

    txtCom->setText(Settings::read(Settings::ComPort, QString()));

    // A speed that is not in the list leaves the selection as it is.
    const int index =
        txtPort->findText(Settings::read(Settings::ComPortSpeed, QString()), Qt::MatchExactly);
    if (index >= 0) {
        txtPort->setCurrentIndex(index);
    }
}

void frmOption::txtCom_Change() {
    if (txtCom->text().isEmpty()) {
        return;
    }
    if (TextValue::leadingNumber(txtCom->text()) < 1) {
        txtCom->setText(QStringLiteral("1"));
        m_inPrompt = true;
        Prompts::current().message(QStringLiteral("Номер порта не может быть меньше 1"),
                                   QStringLiteral("Ошибка"), Prompts::Icon::None);
        m_inPrompt = false;
    }
}

void frmOption::Command1_Click() {
    Settings::write(Settings::ComPort, txtCom->text());
    Settings::write(Settings::ComPortSpeed, txtPort->currentText());
    close();
}

void frmOption::Command2_Click() {
    close();
}
