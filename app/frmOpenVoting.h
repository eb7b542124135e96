#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

// Chooses a voting by name, for opening or for deleting; the caller sets the captions.
class frmOpenVoting : public QDialog {
    Q_OBJECT
public:
    // names: each voting name preceded by a NUL character, in file order.
    explicit frmOpenVoting(const QString& names, QWidget* parent = nullptr);

    // The chosen name once the dialog has closed; "" when nothing was chosen.
    QString SelectedVoting() const { return m_selectedVoting; }

    QListWidget* lstVoting() const { return m_lstVoting; }
    QPushButton* cmdYes() const { return m_cmdYes; }
    QPushButton* cmdCancel() const { return m_cmdCancel; }

private:
    void cmdYes_Click();
    void cmdCancel_Click();

    QString m_selectedVoting;
    QListWidget* m_lstVoting;
    QPushButton* m_cmdYes;
    QPushButton* m_cmdCancel;
};
