#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The about box: the program's description, version, author and rights from its version
// information. Not modal. Below them, when the results pages are served, their addresses with a
// button that copies them (or why they are not served).
class frmAbout : public QDialog {
    Q_OBJECT
public:
    // verifierKey: the signed record's verifier key, for the auditor; empty while none is signed.
    explicit frmAbout(QWidget* parent = nullptr, const QStringList& pageAddresses = {},
                      const QString& pagesProblem = {}, const QString& verifierKey = {});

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
    QLineEdit* txtVerifierKey = nullptr;
    QPushButton* cmdCopyKey = nullptr;
};
