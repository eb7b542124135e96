/*
 * Lets the operator pick one voting name from a list and hands it back through SelectedVoting().
 * The constructor fills the list from one NUL-separated string; the button, Enter or a double
 * click then ends in cmdYes_Click, which stores the name before it accepts. Accepting doesn't
 * prove that a name was chosen, so callers must also check for an empty result.
 */
#include "app/frmOpenVoting.h"

#include "app/FormFont.h"
#include "app/Twips.h"

#include <QListWidget>
#include <QPushButton>

frmOpenVoting::frmOpenVoting(const QString& names, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmOpenVoting"));
    setFont(formFont());
    setFixedSize(Twips::toPixels(3045), Twips::toPixels(3960));
    if (parent != nullptr) {
        setWindowIcon(parent->windowIcon());
    }

    m_lstVoting = new QListWidget(this);
    m_lstVoting->setObjectName(QStringLiteral("lstVoting"));
    m_lstVoting->setGeometry(Twips::rect(75, 120, 2895, 3180));
    // Keeps the names in the order they came in.
    m_lstVoting->setSortingEnabled(false);
    m_cmdYes = new QPushButton(this);
    m_cmdYes->setObjectName(QStringLiteral("cmdYes"));
    m_cmdYes->setGeometry(Twips::rect(195, 3480, 1215, 375));
    m_cmdYes->setDefault(true);
    m_cmdCancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cmdCancel->setGeometry(Twips::rect(1635, 3480, 1215, 375));

    // The text before the first NUL is empty; every piece after it is a name.
    const QStringList pieces = names.split(QChar(u'\0'));
    // "\0A\0B" splits into "", "A" and "B", which lists A and B; an empty string gives one piece
    // and so an empty list.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        m_lstVoting->addItem(pieces[i]);
    }
    // Enter then acts on the entry that has the focus, as it looks selected.
    if (m_lstVoting->count() > 0) {
        m_lstVoting->setCurrentRow(0);
    }

    connect(m_cmdYes, &QPushButton::clicked, this, &frmOpenVoting::cmdYes_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmOpenVoting::cmdCancel_Click);
    connect(m_lstVoting, &QListWidget::itemDoubleClicked, this, &frmOpenVoting::cmdYes_Click);
}

void frmOpenVoting::cmdYes_Click() {
    const QListWidgetItem* item = m_lstVoting->currentItem();
    // A list item can be current without being selected, and then it doesn't count as a choice.
    m_selectedVoting = item != nullptr && item->isSelected() ? item->text() : QString();
    accept();
}

void frmOpenVoting::cmdCancel_Click() {
    m_selectedVoting.clear();
    reject();
}
