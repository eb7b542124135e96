/*
 * Builds the dialog that defines a new voting and turns its rows into text for List.ini. The
 * constructor lays out one row per point at fixed twip positions, puts the rules box under them,
 * and sizes the window from what that box needs. Accepting collects the ticked rows through
 * points(), checks each against the encoding of the existing list, and only then writes the
 * section text followed by the rules text in one call. The window title doubles as the voting
 * name, so it must stay unchanged while the dialog is open.
 */
#include "app/frmVotingOptions.h"

#include "app/FormFont.h"
#include "app/frmVotingRules.h"
#include "app/Prompts.h"
#include "app/Twips.h"
#include "files/FileFolder.h"
#include "files/ProgramFolder.h"
#include "voting/VotingRules.h"

#include <algorithm>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Both texts are UTF-8 literals and have to go through QString::fromUtf8 before they reach a
// field.
struct RowDefaults {
    const char* main;
    const char* alternatives;
};
// Starting texts by row index. They only fill the fields: the constructor ticks no row, so a
// suggestion is stored only after the operator ticks its box.
constexpr RowDefaults Defaults[PointCount] = {
    {"Да", "Da, Ага, Yes, Согласен"},
    {"Нет", "Net, Никогда, No"},
    {"Не знаю", "Ne znau, Может быть"},
    {"", ""},
    {"", ""},
};

// The rules box below the points, and the room between it and the buttons, in twips.
constexpr double RulesTop = 2880;
// These three stay in twips and are converted where they are used, so they must not be added to
// pixel values directly.
constexpr double RulesGap = 240;
constexpr double ButtonHeight = 375;
constexpr double BelowButtons = 105;

} // namespace

// Children are placed by hand without a layout, so the order matters: the height of the rules box
// decides where the buttons go and how tall the window is.
frmVotingOptions::frmVotingOptions(const QString& votingName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmVotingOptions"));
    setFont(formFont());
    setWindowTitle(votingName);
    if (parent != nullptr) {
        setWindowIcon(parent->windowIcon());
    }

    const QString headings[3] = {QString(), QStringLiteral("Основной"),
                                 QStringLiteral("Альтернативный")};
    const QRect headingPlaces[3] = {Twips::rect(240, 180, 135, 195),
                                    Twips::rect(660, 180, 1035, 195),
                                    Twips::rect(1980, 180, 2535, 195)};
    for (int i = 0; i < 3; ++i) {
        columnHeading[i] = new QLabel(headings[i], this);
        columnHeading[i]->setObjectName(QStringLiteral("columnHeading_%1").arg(i));
        columnHeading[i]->setGeometry(headingPlaces[i]);
        columnHeading[i]->setFont(formFont(8.25, true));
    }
    for (int i = 0; i < PointCount; ++i) {
        chkVoting[i] = new QCheckBox(this);
        chkVoting[i]->setObjectName(QStringLiteral("chkVoting_%1").arg(i));
        // Rows are 480 twips apart. The fields of row 4 start at 480 + 480 * 4 = 2400 and end at
        // 2685, which leaves 195 twips before RulesTop; a further row would run into the rules
        // box.
        chkVoting[i]->setGeometry(Twips::rect(240, 540 + 480 * i, 195, 195));
        chkVoting[i]->setToolTip(QStringLiteral("Отметьте для активации пункта голосования."));
        chkVoting[i]->setAccessibleName(QStringLiteral("Пункт %1").arg(i));

        txtMainAnswer[i] = new QLineEdit(QString::fromUtf8(Defaults[i].main), this);
        txtMainAnswer[i]->setObjectName(QStringLiteral("txtMainAnswer_%1").arg(i));
        txtMainAnswer[i]->setGeometry(Twips::rect(660, 480 + 480 * i, 1035, 285));
        txtMainAnswer[i]->setToolTip(QStringLiteral("Введите основной ответ."));
        txtMainAnswer[i]->setAccessibleName(QStringLiteral("Основной ответ, пункт %1").arg(i));

        txtAlternatives[i] = new QLineEdit(QString::fromUtf8(Defaults[i].alternatives), this);
        txtAlternatives[i]->setObjectName(QStringLiteral("txtAlternatives_%1").arg(i));
        txtAlternatives[i]->setGeometry(Twips::rect(1920, 480 + 480 * i, 2655, 285));
        txtAlternatives[i]->setToolTip(
            QStringLiteral("Введите альтернативные ответы (через запятую)."));
        txtAlternatives[i]->setAccessibleName(
            QStringLiteral("Альтернативные ответы, пункт %1").arg(i));
    }

    rules = new VotingRulesBox(this);
    // The font and the rules are set before sizeHint() is read below, because the hint depends on
    // the font.
    rules->setFont(formFont());
    rules->setRules(VotingRules::forNewVoting());
    // Taller than the points alone: the rules sit between the points and the buttons, their
    // texts whole; the dialog widens where the form's width cannot hold them.
    const int rulesWidth = std::max(Twips::toPixels(4605), rules->sizeHint().width());
    const int rulesHeight = rules->sizeHint().height();
    rules->setGeometry(Twips::toPixels(180), Twips::toPixels(RulesTop), rulesWidth, rulesHeight);
    // QRect::bottom() is top + height - 1, hence the + 1 to reach the first free pixel row.
    const int buttonsTop = rules->geometry().bottom() + 1 + Twips::toPixels(RulesGap);
    // The minimum of 4965 twips is the 4605 of the rules box plus a margin of 180 on both sides,
    // so a wider box keeps the same margins.
    setFixedSize(std::max(Twips::toPixels(4965), rulesWidth + 2 * Twips::toPixels(180)),
                 buttonsTop + Twips::toPixels(ButtonHeight + BelowButtons));

    cmdYes = new QPushButton(QStringLiteral("Принять"), this);
    cmdYes->setObjectName(QStringLiteral("cmdYes"));
    cmdYes->setGeometry(Twips::toPixels(1005), buttonsTop, Twips::toPixels(1215),
                        Twips::toPixels(ButtonHeight));
    cmdYes->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Отмена"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(Twips::toPixels(2745), buttonsTop, Twips::toPixels(1215),
                           Twips::toPixels(ButtonHeight));

    connect(cmdYes, &QPushButton::clicked, this, &frmVotingOptions::cmdYes_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The result keeps the row positions: with rows 0 and 2 ticked, entries 0 and 2 hold texts and
// entry 1 stays empty. Texts are passed on exactly as typed.
VotingList::PointInputs frmVotingOptions::points() const {
    VotingList::PointInputs result;
    for (int i = 0; i < PointCount; ++i) {
        if (chkVoting[i]->isChecked()) {
            result[i] =
                VotingList::PointInput{txtMainAnswer[i]->text(), txtAlternatives[i]->text()};
        }
    }
    return result;
}

void frmVotingOptions::cmdYes_Click() {
    const VotingList::PointInputs ticked = points();
    if (std::none_of(ticked.begin(), ticked.end(), [](const auto& p) { return p.has_value(); })) {
        Prompts::current().message(QStringLiteral("Не выбран ни один пункт голосования."),
                                   windowTitle(), Prompts::Icon::Exclamation);
        return;
    }
    // The new section goes into the existing list, so the answers have to be storable in the
    // encoding that file already has.
    const auto encoding = VotingList::fileEncoding(ProgramFolder::file(VotingList::FileName));
    // Every ticked row is checked before anything is written; the first one refused ends the
    // attempt with the dialog still open and the file untouched.
    for (int i = 0; i < PointCount; ++i) {
        if (!ticked[i]) {
            continue;
        }
        const QString answers = VotingList::answerList(*ticked[i]);
        const QString why = VotingList::whyNotStorable(answers, encoding);
        if (!why.isEmpty()) {
            Prompts::current().message(
                QStringLiteral("Ответы «%1» нельзя сохранить: %2.").arg(answers, why),
                QStringLiteral("Предупреждение"), Prompts::Icon::Exclamation);
            return;
        }
    }
    const auto failure = FileFolder().WriteFile(FileFolder::ProgramFolderCode,
                                                VotingList::sectionText(windowTitle(), ticked) +
                                                    VotingList::rulesText(rules->rules()),
                                                VotingList::FileName);
    if (failure) {
        Prompts::current().message(*failure, QStringLiteral("Ошибка"), Prompts::Icon::Critical);
    }
    accept();
}
