#pragma once

#include "voting/ReplyTemplates.h"
#include "voting/VotingRules.h"

#include <array>
#include <QDialog>
#include <QGroupBox>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The rules of a voting as ticks, for the create dialog and the rules dialog. The three rules
// of a number's votes exclude each other: ticking one clears the other two, and none may be
// ticked.
class VotingRulesBox : public QGroupBox {
    Q_OBJECT
public:
    explicit VotingRulesBox(QWidget* parent = nullptr);

    VotingRules rules() const;
    void setRules(const VotingRules& rules);

    QCheckBox* oneVotePerNumber = nullptr;
    QCheckBox* lastVotePerNumber = nullptr;
    QCheckBox* votesPerNumber = nullptr;
    // N of «Не более N голосов с номера»; enabled while that rule is ticked.
    QSpinBox* votesLimit = nullptr;
    QCheckBox* repeatSuffix = nullptr;
    QCheckBox* sentDuringVoting = nullptr;

private:
    void perNumberTicked(QCheckBox* ticked, bool on);
};

// The reply templates of a voting, one field per kind, with the placeholders as a hint.
class ReplyTemplatesBox : public QGroupBox {
    Q_OBJECT
public:
    explicit ReplyTemplatesBox(QWidget* parent = nullptr);

    ReplyTemplates replies() const;
    void setReplies(const ReplyTemplates& replies);
    QLineEdit* field(ReplyKind kind) const { return m_fields[size_t(kind)]; }

private:
    std::array<QLineEdit*, ReplyKindCount> m_fields{};
};

// Голосование → «Правила»: edits the rules and the reply templates of the open voting and
// stores them in List.ini. A template it cannot store is refused with the reason, the dialog
// stays open.
class frmVotingRules : public QDialog {
    Q_OBJECT
public:
    frmVotingRules(const QString& votingName, const VotingRules& rules,
                   const ReplyTemplates& replies, int toleranceSeconds, QWidget* parent = nullptr);
    // The reply templates as List.ini in the program folder holds them.
    frmVotingRules(const QString& votingName, const VotingRules& rules, int toleranceSeconds,
                   QWidget* parent = nullptr);

    VotingRules rules() const { return m_box->rules(); }
    ReplyTemplates replies() const { return m_replies->replies(); }
    VotingRulesBox* box() const { return m_box; }
    ReplyTemplatesBox* repliesBox() const { return m_replies; }
    QPushButton* cmdYes = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void cmdYes_Click();

    QString m_votingName;
    VotingRulesBox* m_box = nullptr;
    ReplyTemplatesBox* m_replies = nullptr;
};
