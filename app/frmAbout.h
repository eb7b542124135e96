#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The about box: the program's description, version, author and rights from its version
// information. Not modal.
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);

private:
    void Load();

    QLabel* picIcon;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblAuthor;
    QLabel* lblCopyright;
    QPushButton* cmdOK;
};
