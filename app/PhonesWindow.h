#pragma once

#include <QWidget>

class PhonePool;
class QTableWidget;

// «Телефоны»: every phone of the program with its device, state, maker and model, signal,
// battery, the messages it took in and its last failure, kept up to date as they report.
class PhonesWindow : public QWidget {
    Q_OBJECT
public:
    enum Column {
        Number,
        Device,
        State,
        Model,
        Signal,
        Battery,
        Taken,
        Sent,
        SendFailed,
        Failure,
        ColumnCount
    };

    explicit PhonesWindow(const PhonePool& phones, QWidget* parent = nullptr);

    // The words the list shows for a phone's state.
    static QString stateText(int state);

private:
    void showPhone(int index);

    const PhonePool& m_phones;
    QTableWidget* m_table;
};
