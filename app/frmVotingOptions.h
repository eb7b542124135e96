#pragma once

#include "voting/VoteCounter.h"
#include "voting/VotingList.h"

#include <array>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class VotingRulesBox;

// Defines the points of a new voting; accepting appends its section to List.ini. The caption
// is the voting name.
class frmVotingOptions : public QDialog {
    Q_OBJECT
public:
    explicit frmVotingOptions(const QString& votingName, QWidget* parent = nullptr);

    // The rows that are ticked, as they would be stored.
    VotingList::PointInputs points() const;

    std::array<QCheckBox*, PointCount> chkVoting;
    std::array<QLineEdit*, PointCount> txtMainAnswer;
    std::array<QLineEdit*, PointCount> txtAlternatives;
    std::array<QLabel*, 3> columnHeading;
    // The rules of the new voting; all off unless ticked.
    VotingRulesBox* rules;
    QPushButton* cmdYes;
    QPushButton* cmdCancel;

private:
    void cmdYes_Click();
};
