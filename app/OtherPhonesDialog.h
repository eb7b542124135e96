#pragma once

#include "phone/PhoneSettings.h"

#include <QDialog>
#include <QList>

class QTableWidget;
class QPushButton;

// The phones beside the first, [Phone2] ... [Phone8] of Quorvel.ini: a row each with its
// device, speed and exchange; rows are added and removed, and OK writes the list back, the
// phones numbered 2, 3, ... in the order shown. A phone's other keys (Log, BatteryLevel,
// GuardDelay) go with it when its number changes. The first phone stays on the settings form.
class OtherPhonesDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { Number, Device, Speed, Exchange, ColumnCount };

    // firstDevice: the first phone's device, which no other phone may use.
    explicit OtherPhonesDialog(const QString& firstDevice, QWidget* parent = nullptr);

    // The phones as the rows hold them now, numbered as OK would write them.
    QList<PhoneSettings> phones() const;

private:
    void addRow(const PhoneSettings& phone);
    void addClicked();
    void removeClicked();
    void renumber();
    void accept() override;
    // Why the rows cannot be written, or empty.
    QString problem() const;

    QString m_firstDevice;
    QTableWidget* m_table;
    QPushButton* m_add;
    QPushButton* m_remove;
    // Where each row came from (its settings when the dialog opened; number 0 for a new row).
    QList<PhoneSettings> m_origins;
    // The sections that named a phone when the dialog opened.
    QList<int> m_numbersOnOpen;
};
