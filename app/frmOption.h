#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings dialog: COM port number and speed, read from the settings file each time the
// dialog becomes active and written by OK. Modeless; it deletes itself when closed.
class frmOption : public QDialog {
    Q_OBJECT
public:
    explicit frmOption(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;

private:
    void Form_Activate();
    void txtCom_Change();
    void Command1_Click();
    void Command2_Click();

    QGroupBox* Frame1;
    QLabel* Label3;
    QLineEdit* txtCom;
    QLabel* Label4;
    QComboBox* txtPort;
    QPushButton* Command1;
    QPushButton* Command2;

    // Set while one of our own message boxes is up: taking the focus back from it is no new
    // activation, and reloading then would bring the same warning back for ever.
    bool m_inPrompt = false;
    bool m_deactivatedByPrompt = false;
};
