/*
 * Shows the phone pool as a read-only table, one row for each phone. The constructor sizes the
 * table to the pool and fills every row through showPhone(), then connects the same method to
 * phoneChanged, so the first fill and later updates take one path. A row's index is the phone's
 * index in the pool, not its number. The pool is held by reference and read afresh at each update;
 * no phone data is kept here but the text of the cells.
 */
#include "app/PhonesWindow.h"

#include "intake/PhonePool.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

// Qt::Window makes this a window of its own even when it has a parent.
PhonesWindow::PhonesWindow(const PhonePool& phones, QWidget* parent)
    : QWidget(parent, Qt::Window), m_phones(phones), m_table(new QTableWidget(this)) {
    setObjectName(QStringLiteral("phonesWindow"));
    setWindowTitle(QStringLiteral("Телефоны"));
    m_table->setObjectName(QStringLiteral("phoneTable"));
    m_table->setColumnCount(ColumnCount);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("№"), QStringLiteral("Устройство"), QStringLiteral("Состояние"),
         QStringLiteral("Модель"), QStringLiteral("Сигнал"), QStringLiteral("Батарея"),
         QStringLiteral("Принято"), QStringLiteral("Отправлено"), QStringLiteral("Не отправлено"),
         QStringLiteral("Последний сбой")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // The row count is set only here; showPhone() ignores an index beyond it.
    m_table->setRowCount(phones.size());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    for (int i = 0; i < phones.size(); ++i) {
        showPhone(i);
    }
    // Widths are measured from the cells, so this has to follow the filling of the rows.
    m_table->resizeColumnsToContents();
    // The height grows with the rows: three phones give 120 + 30 * 3 = 210.
    resize(900, 120 + 30 * phones.size());
    connect(&phones, &PhonePool::phoneChanged, this, &PhonesWindow::showPhone);
}

QString PhonesWindow::stateText(int state) {
    switch (PhoneWorker::State(state)) {
    case PhoneWorker::State::NotConnected:
        return QStringLiteral("не подключен");
    case PhoneWorker::State::Connecting:
        return QStringLiteral("подключение");
    case PhoneWorker::State::Connected:
        return QStringLiteral("подключен");
    case PhoneWorker::State::Polling:
        return QStringLiteral("чтение сообщений");
    case PhoneWorker::State::Closing:
        return QStringLiteral("закрытие порта");
    }
    // Reached only by a number that matches none of the states above; the cell then stays blank.
    return {};
}

void PhonesWindow::showPhone(int index) {
    if (index < 0 || index >= m_table->rowCount()) {
        return;
    }
    const PhonePool::Phone& phone = m_phones.phone(index);
    // A negative level is shown as a blank cell, while 0 is a real reading and shows as "0".
    const auto level = [](int value) { return value < 0 ? QString() : QString::number(value); };
    // The order must match the Column enum, because the loop below uses the column number as the
    // index into this array.
    const QString cells[ColumnCount] = {QString::number(phone.number),
                                        phone.device,
                                        stateText(int(phone.state)),
                                        phone.model,
                                        level(phone.signal),
                                        level(phone.battery),
                                        QString::number(phone.taken),
                                        QString::number(phone.sent),
                                        QString::number(phone.sendFailed),
                                        phone.failure};
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem* item = m_table->item(index, column);
        // Items are created on the first pass and reused afterwards, so an update replaces only
        // the text.
        if (item == nullptr) {
            item = new QTableWidgetItem;
            m_table->setItem(index, column, item);
        }
        item->setText(cells[column]);
    }
}
