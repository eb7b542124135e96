#include "app/frmVotingRules.h"

#include "app/Prompts.h"
#include "files/ProgramFolder.h"
#include "voting/VotingList.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

VotingRulesBox::VotingRulesBox(QWidget* parent) : QGroupBox(QStringLiteral("Правила"), parent) {
    setObjectName(QStringLiteral("votingRules"));
    oneVotePerNumber = new QCheckBox(QStringLiteral("Один голос с номера"), this);
    oneVotePerNumber->setObjectName(QStringLiteral("chkOneVotePerNumber"));
    oneVotePerNumber->setToolTip(
        QStringLiteral("Первое учтенное сообщение номера учитывается, следующие — нет."));
    repeatSuffix = new QCheckBox(QStringLiteral("Учитывать множитель «-N» в SMS"), this);
    repeatSuffix->setObjectName(QStringLiteral("chkRepeatSuffix"));
    repeatSuffix->setToolTip(QStringLiteral("«ДА-3» — три голоса; без отметки — один голос."));
    sentDuringVoting =
        new QCheckBox(QStringLiteral("Только сообщения, отправленные во время голосования"), this);
    sentDuringVoting->setObjectName(QStringLiteral("chkSentDuringVoting"));
    sentDuringVoting->setToolTip(
        QStringLiteral("Учитывается время отправки, которое ставит центр SMS."));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addWidget(oneVotePerNumber);
    layout->addWidget(repeatSuffix);
    layout->addWidget(sentDuringVoting);
}

VotingRules VotingRulesBox::rules() const {
    return {oneVotePerNumber->isChecked(), repeatSuffix->isChecked(),
            sentDuringVoting->isChecked()};
}

void VotingRulesBox::setRules(const VotingRules& rules) {
    oneVotePerNumber->setChecked(rules.oneVotePerNumber);
    repeatSuffix->setChecked(rules.repeatSuffix);
    sentDuringVoting->setChecked(rules.sentDuringVoting);
}

frmVotingRules::frmVotingRules(const QString& votingName, const VotingRules& rules,
                               int toleranceSeconds, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_votingName(votingName) {
    setObjectName(QStringLiteral("frmVotingRules"));
    setWindowTitle(QStringLiteral("Правила: ") + votingName);
    if (parent != nullptr) {
        setWindowIcon(parent->windowIcon());
    }
    m_box = new VotingRulesBox(this);
    m_box->setRules(rules);
    auto* tolerance = new QLabel(
        QStringLiteral("Допуск на разницу часов: %1 с (Quorvel.ini, [Voting] TimeTolerance).")
            .arg(toleranceSeconds),
        this);
    tolerance->setObjectName(QStringLiteral("lblTolerance"));
    tolerance->setWordWrap(true);
    cmdYes = new QPushButton(QStringLiteral("Принять"), this);
    cmdYes->setObjectName(QStringLiteral("cmdYes"));
    cmdYes->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Отмена"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdYes);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_box);
    layout->addWidget(tolerance);
    layout->addLayout(buttons);
    connect(cmdYes, &QPushButton::clicked, this, &frmVotingRules::cmdYes_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmVotingRules::cmdYes_Click() {
    const auto failure = VotingList::writeRules(ProgramFolder::file(VotingList::FileName),
                                                m_votingName, m_box->rules());
    if (failure) {
        Prompts::current().message(
            QStringLiteral("Правила не сохранены: %1. Файл List.ini не изменен.").arg(*failure),
            QStringLiteral("Ошибка"), Prompts::Icon::Critical);
        return;
    }
    accept();
}
