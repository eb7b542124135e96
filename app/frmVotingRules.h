#pragma once

#include "voting/VotingRules.h"

#include <QDialog>
#include <QGroupBox>

class QCheckBox;
class QPushButton;

// The three rules of a voting as ticks, for the create dialog and the rules dialog.
class VotingRulesBox : public QGroupBox {
    Q_OBJECT
public:
    explicit VotingRulesBox(QWidget* parent = nullptr);

    VotingRules rules() const;
    void setRules(const VotingRules& rules);

    QCheckBox* oneVotePerNumber = nullptr;
    QCheckBox* repeatSuffix = nullptr;
    QCheckBox* sentDuringVoting = nullptr;
};

// Голосование → «Правила»: edits the rules of the open voting and stores them in List.ini.
class frmVotingRules : public QDialog {
    Q_OBJECT
public:
    frmVotingRules(const QString& votingName, const VotingRules& rules, int toleranceSeconds,
                   QWidget* parent = nullptr);

    VotingRules rules() const { return m_box->rules(); }
    VotingRulesBox* box() const { return m_box; }
    QPushButton* cmdYes = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void cmdYes_Click();

    QString m_votingName;
    VotingRulesBox* m_box = nullptr;
};
