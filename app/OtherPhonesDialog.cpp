/*
 * Edits the phones numbered 2 and up as table rows and stores them on OK. The constructor loads
 * the stored phones through addRow(), which keeps each phone's settings in m_origins at the index
 * of its row; adding and removing change both together, and renumber() then refreshes the numbers
 * and buttons. phones() lays the cells over those origins, problem() checks the result, and
 * accept() writes it. Nothing is stored before accept() has passed its checks, so Cancel leaves
 * the settings alone.
 */
#include "app/OtherPhonesDialog.h"

#include "app/PhoneChoices.h"
#include "app/Prompts.h"
#include "app/StoredSettings.h"
#include "files/INIFuncs.h"
#include "files/Settings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The first phone counts towards MostPhones but has no row here.
constexpr int MostOtherPhones = StoredSettings::MostPhones - 1;

// A speed that is not in PhoneChoices::Speeds is shown as 19200, and OK then stores 19200 in its
// place.
QComboBox* speedBox(const QString& speed) {
    auto* box = new QComboBox;
    box->addItems(PhoneChoices::Speeds);
    const int index = box->findText(speed.trimmed());
    box->setCurrentIndex(index >= 0 ? index : box->findText(QStringLiteral("19200")));
    return box;
}

QComboBox* exchangeBox(ExchangeMode mode) {
    auto* box = new QComboBox;
    for (const PhoneChoices::ExchangeChoice& choice : PhoneChoices::Exchanges) {
        // The stored value travels as item data, so phones() tells the modes apart without relying
        // on the caption.
        box->addItem(QString::fromUtf8(choice.caption), QString::fromLatin1(choice.value));
    }
    // These indices follow the order of PhoneChoices::Exchanges, fast at 0 and classic at 1;
    // reordering that array would select the wrong mode here.
    box->setCurrentIndex(mode == ExchangeMode::Classic ? 1 : 0);
    return box;
}

} // namespace

OtherPhonesDialog::OtherPhonesDialog(const QString& firstDevice, QWidget* parent)
    : QDialog(parent), m_firstDevice(firstDevice.trimmed()) {
    setObjectName(QStringLiteral("OtherPhonesDialog"));
    setWindowTitle(QStringLiteral("Другие телефоны"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Телефоны, которые работают вместе с первым: до %1. "
                                           "Устройство — путь, например /dev/ttyUSB1.")
                                .arg(MostOtherPhones),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("phoneTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Устройство"),
                                        QStringLiteral("Скорость"), QStringLiteral("Обмен")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(Device, QHeaderView::Stretch);
    m_table->setMinimumWidth(520);
    layout->addWidget(m_table);

    auto* rowButtons = new QHBoxLayout;
    m_add = new QPushButton(QStringLiteral("&Добавить"), this);
    m_add->setObjectName(QStringLiteral("cmdAdd"));
    m_remove = new QPushButton(QStringLiteral("&Удалить"), this);
    m_remove->setObjectName(QStringLiteral("cmdRemove"));
    for (QPushButton* b : {m_add, m_remove}) {
        // Push buttons in a dialog are autoDefault unless told otherwise, and Enter could then
        // press one of these instead of OK.
        b->setAutoDefault(false);
        rowButtons->addWidget(b);
    }
    rowButtons->addStretch();
    layout->addLayout(rowButtons);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("cmdOk"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(buttons);

    connect(m_add, &QPushButton::clicked, this, &OtherPhonesDialog::addClicked);
    connect(m_remove, &QPushButton::clicked, this, &OtherPhonesDialog::removeClicked);
    connect(buttons, &QDialogButtonBox::accepted, this, &OtherPhonesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OtherPhonesDialog::reject);

    for (const PhoneSettings& phone : StoredSettings::phones()) {
        if (phone.number > 1) {
            m_numbersOnOpen.append(phone.number);
            addRow(phone);
        }
    }
    // Numbers follow the rows, so stored phones 2 and 4 appear as 2 and 3. Their origins still say
    // 2 and 4, which is how accept() notices the move.
    renumber();
}

void OtherPhonesDialog::addRow(const PhoneSettings& phone) {
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto* number = new QTableWidgetItem;
    // Leaving out ItemIsEditable keeps the number from being typed over; only renumber() sets it.
    number->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_table->setItem(row, Number, number);
    // A phone named by its port number shows the device that number stands for.
    m_table->setItem(row, Device,
                     new QTableWidgetItem(phone.number > 1 ? phone.deviceName() : QString()));
    m_table->setCellWidget(row, Speed, speedBox(phone.portSpeed));
    m_table->setCellWidget(row, Exchange, exchangeBox(phone.exchange));
    // The row was inserted at the end, so appending here keeps m_origins[row] matched to table
    // row. Sorting or moving rows would have to reorder this list in step.
    m_origins.append(phone);
}

void OtherPhonesDialog::addClicked() {
    if (m_table->rowCount() >= MostOtherPhones) {
        return;
    }
    PhoneSettings fresh;
    // No row is ever numbered 0, so addRow() leaves the device blank and accept() takes the phone
    // for a new one, writing all its keys.
    fresh.number = 0;
    addRow(fresh);
    renumber();
    m_table->setCurrentCell(m_table->rowCount() - 1, Device);
    // The device cell opens for typing at once, because OK refuses a row without a path.
    m_table->editItem(m_table->item(m_table->rowCount() - 1, Device));
}

void OtherPhonesDialog::removeClicked() {
    const int row = m_table->currentRow();
    // currentRow() is -1 when no cell is current.
    if (row < 0) {
        return;
    }
    m_table->removeRow(row);
    m_origins.removeAt(row);
    renumber();
}

void OtherPhonesDialog::renumber() {
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // Row 0 is phone 2, since phone 1 is not in the table; phones() uses the same offset.
        m_table->item(row, Number)->setText(QString::number(row + 2));
    }
    m_add->setEnabled(m_table->rowCount() < MostOtherPhones);
    m_remove->setEnabled(m_table->rowCount() > 0);
}

QList<PhoneSettings> OtherPhonesDialog::phones() const {
    QList<PhoneSettings> list;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // Starting from the origin carries along the settings that have no column, such as log,
        // batteryCommand and guardDelayMs.
        PhoneSettings phone = m_origins[row];
        phone.number = row + 2;
        phone.device = m_table->item(row, Device)->text().trimmed();
        phone.portSpeed = qobject_cast<QComboBox*>(m_table->cellWidget(row, Speed))->currentText();
        phone.exchange =
            qobject_cast<QComboBox*>(m_table->cellWidget(row, Exchange))->currentData() ==
                    QStringLiteral("classic")
                ? ExchangeMode::Classic
                : ExchangeMode::Fast;
        list.append(phone);
    }
    return list;
}

QString OtherPhonesDialog::problem() const {
    QStringList seen;
    if (!m_firstDevice.isEmpty()) {
        seen << m_firstDevice;
    }
    for (const PhoneSettings& phone : phones()) {
        // An empty device fails this test too, so a row left blank keeps OK from saving.
        if (!phone.device.startsWith(u'/')) {
            return QStringLiteral("Телефон %1: путь к устройству должен начинаться с «/», "
                                  "например /dev/ttyUSB1.")
                .arg(phone.number);
        }
        // Rows are checked from the top, so when phones 2 and 4 share a device, phone 4 is the one
        // reported.
        if (seen.contains(phone.device)) {
            return QStringLiteral("Телефон %1: устройство %2 уже занято другим телефоном.")
                .arg(phone.number)
                .arg(phone.device);
        }
        seen << phone.device;
    }
    return {};
}

void OtherPhonesDialog::accept() {
    if (const QString why = problem(); !why.isEmpty()) {
        Prompts::current().message(why, QStringLiteral("Ошибка"), Prompts::Icon::Exclamation);
        // Returning before QDialog::accept() leaves the dialog open with its rows as they were
        // typed.
        return;
    }
    const QString file = Settings::filePath();
    // Tested before the first write, so that an unreadable file is not changed halfway.
    if (const auto unreadable = ProfileFileProblem(file)) {
        Prompts::current().message(
            QStringLiteral("Настройки не сохранены: файл %1 не прочитан (%2) и оставлен как есть.")
                .arg(QDir::toNativeSeparators(file), *unreadable),
            QStringLiteral("Ошибка"), Prompts::Icon::Exclamation);
        return;
    }
    // The values come from the rows and m_origins, not from the file, so overwriting one phone's
    // section cannot lose settings that a later row still has to move.
    const QList<PhoneSettings> list = phones();
    for (qsizetype k = 0; k < list.size(); ++k) {
        const PhoneSettings& phone = list[k];
        const QString section = StoredSettings::phoneSection(phone.number);
        Settings::writeIn(section, Settings::Device, phone.device);
        Settings::writeIn(section, Settings::ComPortSpeed, phone.portSpeed);
        Settings::writeIn(section, Settings::Exchange,
                          phone.exchange == ExchangeMode::Classic ? QStringLiteral("classic")
                                                                  : QStringLiteral("fast"));
        // A phone that moved to another number takes its other keys along; a new one starts
        // from the defaults rather than from what an earlier phone left in the section.
        const int from = m_origins[k].number;
        if (from != phone.number) {
            Settings::writeIn(section, Settings::Log,
                              phone.log ? QStringLiteral("1") : QStringLiteral("0"));
            Settings::writeIn(section, Settings::BatteryLevel, phone.batteryCommand);
            Settings::writeIn(section, Settings::GuardDelay, QString::number(phone.guardDelayMs));
        }
    }
    // A section no phone uses any more names none.
    for (const int number : m_numbersOnOpen) {
        // Row k is phone k + 2, so the list now covers numbers 2 to size + 1. With 2, 3 and 4 on
        // opening and two rows left, only 4 is cleared (4 - 2 >= 2), whichever row was removed.
        if (number - 2 >= list.size()) {
            const QString section = StoredSettings::phoneSection(number);
            Settings::writeIn(section, Settings::Device, QString());
            Settings::writeIn(section, Settings::ComPort, QString());
        }
    }
    QDialog::accept();
}
