#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The about box: the program's description, version, author and rights from its version
// information. Not modal. Below them, when the results pages are served, their addresses with a
// button that copies them (or why they are not served).
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr, const QStringList& pageAddresses = {},
                      const QString& pagesProblem = {});

private:
    void Load();

    QLabel* picIcon;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblAuthor;
    QLabel* lblCopyright;
    QPushButton* cmdOK;
    QPlainTextEdit* txtPageAddresses = nullptr;
    QPushButton* cmdCopyAddresses = nullptr;
};
