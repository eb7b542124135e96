#pragma once

#include <QDialog>

// The settings dialog: COM port number and speed.
class frmOption : public QDialog {
    Q_OBJECT
public:
    explicit frmOption(QWidget* parent = nullptr);
};
