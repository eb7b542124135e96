#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings dialog: the phone's device (picked from the ports present or typed in), the
// exchange, the COM port number kept for compatibility and the speed; «Проверить» asks the
// chosen port for the phone's model; «Другие телефоны…» edits the phones beside it. The fields are
// read from the settings file when the dialog opens and whenever it becomes active again from
// another window of the program, never on a return from another program; OK checks them and writes
// them. Modeless; it deletes itself when closed.
class frmOption : public QDialog {
    Q_OBJECT
public:
    explicit frmOption(QWidget* parent = nullptr);
    ~frmOption() override;

    // The window switches the probe off while a voting runs: the port then belongs to the poll.
    void setProbeAllowed(bool allowed);
    bool isProbing() const { return m_probing; }

signals:
    // A probe ended; its text is on the dialog.
    void probeFinished(bool answered);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Form_Activate();
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdProbe_Click();
    void cmdRefresh_Click();
    // The phones beside this one, in a dialog of their own.
    void cmdOtherPhones_Click();
    void showDeviceDetails();
    void updateProbeButton();
    // Shows a box of ours; taking the focus back from it is no new activation.
    void warn(const QString& text, QWidget* field);

    QGroupBox* grpDevice;
    QLabel* lblDevice;
    QComboBox* cmbDevice;
    QLabel* lblDeviceInfo;
    QPushButton* cmdRefresh;
    QLabel* lblExchange;
    QComboBox* cmbExchange;
    QGroupBox* grpComPort;
    QLabel* lblComNumber;
    QLineEdit* txtComNumber;
    QLabel* lblSpeed;
    QComboBox* cmbSpeed;
    QPushButton* cmdProbe;
    QLabel* lblProbe;
    QPushButton* cmdOtherPhones;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    bool m_inPrompt = false;
    // Another window of the program has been active since this one was.
    bool m_otherWindowActive = true;
    bool m_probeAllowed = true;
    bool m_probing = false;
};
