/*
 * Holds the widgets that edit a voting's rules and reply templates, and the dialog that stores
 * both for an existing voting. VotingRulesBox and ReplyTemplatesBox each convert between a value
 * object and their controls: the set method fills the controls, the const getter builds a fresh
 * value from them. The controls are the only place the edited state lives. The dialog fills both
 * boxes on construction; on acceptance it reads them back, checks every template and writes rules
 * and templates together under the voting name it was given.
 */
#include "app/frmVotingRules.h"

#include "app/Prompts.h"
#include "files/INIFuncs.h"
#include "files/ProgramFolder.h"
#include "voting/VotingList.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The limit the spin box offers before the operator chooses one.
constexpr int SuggestedVotesPerNumber = 3;

} // namespace

// Starts with no rule ticked and the limit disabled; callers load the actual rules through
// setRules().
VotingRulesBox::VotingRulesBox(QWidget* parent) : QGroupBox(QStringLiteral("Правила"), parent) {
    setObjectName(QStringLiteral("votingRules"));
    oneVotePerNumber = new QCheckBox(QStringLiteral("Один голос с номера"), this);
    oneVotePerNumber->setObjectName(QStringLiteral("chkOneVotePerNumber"));
    oneVotePerNumber->setToolTip(
        QStringLiteral("Первое учтенное сообщение номера учитывается, следующие — нет."));
    lastVotePerNumber = new QCheckBox(QStringLiteral("Последний голос с номера"), this);
    lastVotePerNumber->setObjectName(QStringLiteral("chkLastVotePerNumber"));
    lastVotePerNumber->setToolTip(
        QStringLiteral("Новый голос номера заменяет его прежний: до конца голосования можно "
                       "передумать."));
    votesPerNumber = new QCheckBox(QStringLiteral("Не более N голосов с номера"), this);
    votesPerNumber->setObjectName(QStringLiteral("chkVotesPerNumber"));
    votesPerNumber->setToolTip(
        QStringLiteral("Учитываются первые N учтенных сообщений номера, следующие — нет."));
    votesLimit = new QSpinBox(this);
    votesLimit->setObjectName(QStringLiteral("spnVotesPerNumber"));
    // The range is what bounds the limit: QSpinBox pulls a value outside 1 to MaxVotesPerNumber
    // back to the nearest end, whether typed or set by setRules().
    votesLimit->setRange(1, MaxVotesPerNumber);
    votesLimit->setValue(SuggestedVotesPerNumber);
    votesLimit->setPrefix(QStringLiteral("N = "));
    votesLimit->setAccessibleName(QStringLiteral("Голосов с номера не более"));
    votesLimit->setEnabled(false);
    repeatSuffix = new QCheckBox(QStringLiteral("Учитывать множитель «-N» в SMS"), this);
    repeatSuffix->setObjectName(QStringLiteral("chkRepeatSuffix"));
    repeatSuffix->setToolTip(QStringLiteral("«ДА-3» — три голоса; без отметки — один голос."));
    sentDuringVoting =
        new QCheckBox(QStringLiteral("Только сообщения, отправленные во время голосования"), this);
    sentDuringVoting->setObjectName(QStringLiteral("chkSentDuringVoting"));
    sentDuringVoting->setToolTip(
        QStringLiteral("Учитывается время отправки, которое ставит центр SMS."));

    // toggled also fires when code changes a tick, so the exclusion holds for setRules() as well
    // as for clicks. The lambda copies the rule pointer, since the loop variable is gone by the
    // time the signal arrives.
    for (QCheckBox* rule : {oneVotePerNumber, lastVotePerNumber, votesPerNumber}) {
        connect(rule, &QCheckBox::toggled, this,
                [this, rule](bool on) { perNumberTicked(rule, on); });
    }

    auto* limitRow = new QHBoxLayout;
    limitRow->setSpacing(6);
    limitRow->addWidget(votesPerNumber);
    limitRow->addWidget(votesLimit);
    limitRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addWidget(oneVotePerNumber);
    layout->addWidget(lastVotePerNumber);
    layout->addLayout(limitRow);
    layout->addWidget(repeatSuffix);
    layout->addWidget(sentDuringVoting);
}

// Check boxes are used instead of radio buttons' exclusivity so that the ticked rule can be
// cleared again, leaving none.
void VotingRulesBox::perNumberTicked(QCheckBox* ticked, bool on) {
    if (on) {
        for (QCheckBox* other : {oneVotePerNumber, lastVotePerNumber, votesPerNumber}) {
            // Clearing another box emits its own toggled(false) and re-enters this method; that
            // nested call skips the loop, so the recursion ends there. Going from oneVotePerNumber
            // to votesPerNumber, the nested call comes from oneVotePerNumber and already sees
            // votesPerNumber checked.
            if (other != ticked) {
                other->setChecked(false);
            }
        }
    }
    // Read from the box itself and not from the arguments, because the call may come from either
    // of the other two rules.
    votesLimit->setEnabled(votesPerNumber->isChecked());
}

// At most one of the three boxes is ticked, so the order of the tests does not affect the result.
// The number in votesLimit counts only with votesPerNumber ticked; otherwise it is ignored, and no
// tick at all means PerNumber::Every.
VotingRules VotingRulesBox::rules() const {
    VotingRules rules;
    rules.repeatSuffix = repeatSuffix->isChecked();
    rules.sentDuringVoting = sentDuringVoting->isChecked();
    using PerNumber = VotingRules::PerNumber;
    if (oneVotePerNumber->isChecked()) {
        rules.setPerNumber(PerNumber::First);
    } else if (votesPerNumber->isChecked()) {
        rules.setPerNumber(PerNumber::UpTo, votesLimit->value());
    } else if (lastVotePerNumber->isChecked()) {
        rules.setPerNumber(PerNumber::Last);
    } else {
        rules.setPerNumber(PerNumber::Every);
    }
    return rules;
}

// Replaces the whole state of the box. PerNumber::Every matches none of the three comparisons and
// so leaves all three boxes clear.
void VotingRulesBox::setRules(const VotingRules& rules) {
    const VotingRules::PerNumber perNumber = rules.perNumber();
    oneVotePerNumber->setChecked(perNumber == VotingRules::PerNumber::First);
    lastVotePerNumber->setChecked(perNumber == VotingRules::PerNumber::Last);
    votesPerNumber->setChecked(perNumber == VotingRules::PerNumber::UpTo);
    // For the other rules the spin box keeps the number it had, so a box just built still offers
    // the suggested 3 if the operator ticks the limit later.
    if (perNumber == VotingRules::PerNumber::UpTo) {
        votesLimit->setValue(rules.votesPerNumber);
    }
    // setChecked() emits nothing when the state does not change, so the enabled state is set here
    // without relying on the signal.
    votesLimit->setEnabled(votesPerNumber->isChecked());
    repeatSuffix->setChecked(rules.repeatSuffix);
    sentDuringVoting->setChecked(rules.sentDuringVoting);
}

// Builds one row per kind in the order of ReplyKinds::all(), and that same list drives reading and
// filling, so a kind added there gets its field everywhere.
ReplyTemplatesBox::ReplyTemplatesBox(QWidget* parent)
    : QGroupBox(QStringLiteral("Ответы голосующим"), parent) {
    setObjectName(QStringLiteral("replyTemplates"));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    for (ReplyKind kind : ReplyKinds::all()) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("txt") + ReplyKinds::key(kind));
        // QLineEdit cuts text beyond this length, also when setReplies() supplies it.
        field->setMaxLength(MaxIniValueLength);
        field->setPlaceholderText(QStringLiteral("без ответа"));
        field->setAccessibleName(ReplyKinds::label(kind));
        field->setMinimumWidth(320);
        auto* label = new QLabel(ReplyKinds::label(kind), this);
        label->setBuddy(field);
        form->addRow(label, field);
        // The kind's numeric value is the array index, so the values must stay below
        // ReplyKindCount. A kind that all() did not list would keep a null field.
        m_fields[size_t(kind)] = field;
    }
    auto* hint = new QLabel(
        QStringLiteral("Подстановки: {answer} — учтенный ответ, {votes} — число голосов "
                       "сообщения, {voting} — название голосования. Пустое поле — ответа нет."),
        this);
    hint->setObjectName(QStringLiteral("lblReplyHint"));
    hint->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addLayout(form);
    layout->addWidget(hint);
}

ReplyTemplates ReplyTemplatesBox::replies() const {
    ReplyTemplates replies;
    for (ReplyKind kind : ReplyKinds::all()) {
        replies.setText(kind, field(kind)->text());
    }
    return replies;
}

void ReplyTemplatesBox::setReplies(const ReplyTemplates& replies) {
    for (ReplyKind kind : ReplyKinds::all()) {
        field(kind)->setText(replies.text(kind));
    }
}

// The name is kept apart from the title, which carries a prefix, because writing needs the bare
// name. The tolerance is only displayed here; accepting does not store it.
frmVotingRules::frmVotingRules(const QString& votingName, const VotingRules& rules,
                               const ReplyTemplates& replies, int toleranceSeconds, QWidget* parent)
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
    m_replies = new ReplyTemplatesBox(this);
    m_replies->setReplies(replies);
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
    layout->addWidget(m_replies);
    layout->addLayout(buttons);
    connect(cmdYes, &QPushButton::clicked, this, &frmVotingRules::cmdYes_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the stored templates first and then delegates, so both constructors build the dialog the
// same way.
frmVotingRules::frmVotingRules(const QString& votingName, const VotingRules& rules,
                               int toleranceSeconds, QWidget* parent)
    : frmVotingRules(votingName, rules,
                     VotingList::readReplies(ProgramFolder::file(VotingList::FileName), votingName),
                     toleranceSeconds, parent) {}

void frmVotingRules::cmdYes_Click() {
    const QString list = ProgramFolder::file(VotingList::FileName);
    // One snapshot is both checked and written, so what is stored is exactly what passed the
    // check.
    const ReplyTemplates templates = replies();
    const CodePage::FileEncoding encoding = VotingList::fileEncoding(list);
    // An empty reason means the template is acceptable. The first refused one stops the loop
    // before any write, and its field gets the focus with the text selected, ready to be corrected
    // or replaced.
    for (ReplyKind kind : ReplyKinds::all()) {
        const QString why = ReplyText::whyRefused(templates.text(kind), encoding);
        if (!why.isEmpty()) {
            Prompts::current().message(
                QStringLiteral("Шаблон «%1» не принят: %2.").arg(ReplyKinds::label(kind), why),
                windowTitle(), Prompts::Icon::Exclamation);
            m_replies->field(kind)->setFocus();
            m_replies->field(kind)->selectAll();
            return;
        }
    }
    const auto failure =
        VotingList::writeRulesAndReplies(list, m_votingName, m_box->rules(), templates);
    // A set result carries the reason for the failure. Returning without accept() keeps the dialog
    // and everything typed in it, so the operator can try again.
    if (failure) {
        Prompts::current().message(
            QStringLiteral("Правила не сохранены: %1. Файл List.ini не изменен.").arg(*failure),
            QStringLiteral("Ошибка"), Prompts::Icon::Critical);
        return;
    }
    accept();
}
