/*
 * Builds the main window's contents at fixed positions given in twips and fills them from the
 * voting results and the phones. Answer points without answers get no row, so a shared table maps
 * each row to its point, with -1 for an unused row. Showing a voting fills that table, and the
 * counts and bars read it, so the voting has to be shown before its counts. Phone readings arrive
 * through signals of the phone pool and go to the gauge, the signal bars and the name label, which
 * the voting's name and the phone's model share.
 */
#include "app/MainWindowPanel.h"

#include "app/BatteryGauge.h"
#include "app/FormFont.h"
#include "app/SignalBars.h"
#include "app/Twips.h"
#include "app/VersionInfo.h"
#include "intake/PhonePool.h"
#include "voting/ResultsLayout.h"
#include "voting/VotingResults.h"

#include <algorithm>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>

namespace {

// What the name label shows while neither a voting nor a phone's model is there.
const QString VotingNameCaption = QStringLiteral("Имя голосования");

constexpr double RowTops[PointCount] = {900, 1260, 1620, 1980, 2340};
// Each box starts 60 twips above its row. With heights of 315 and 195 that leaves 60 below as
// well: the first box ends at 1155, its row at 1095.
constexpr double BoxTops[PointCount] = {840, 1200, 1560, 1920, 2280};
const QColor BarColours[PointCount] = {QColor(0, 128, 0), QColor(0, 0, 128), QColor(128, 0, 0),
                                       QColor(128, 0, 128), QColor(128, 128, 0)};

// The name label keeps its centre when it sizes itself to a new text.
constexpr double VotNameCentre = 3480 + 2385 / 2.0;

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, QRect geometry,
                  bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Names and answers are free text; without this the label would guess the format and could
    // render markup found in them.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    label->setFont(formFont(8.25, bold));
    return label;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    // Works on a copy of the widget's palette, so colours set earlier for other roles are kept.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

void setBorder(QLabel* label) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
}

} // namespace

// Siblings created later lie on top of earlier ones, so the order of creation here is also the
// drawing order. The labels are children of the panel or of the status bar, and Qt deletes them
// with their parent.
MainWindowPanel::MainWindowPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("client"));
    setMinimumSize(Twips::toPixels(9390), Twips::toPixels(3585));
    // No row has a point until a voting is shown; until then the counts read as 0.
    m_rowPoint.fill(-1);
    QWidget* client = this;

    votingName = makeLabel(client, QStringLiteral("votingName"), QStringLiteral("Имя голосования"),
                           Twips::rect(3480, 240, 2385, 390));
    QFont nameFont;
    nameFont.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    nameFont.setPointSizeF(14.25);
    nameFont.setBold(true);
    votingName->setFont(nameFont);
    votingName->setAlignment(Qt::AlignCenter);
    setTextColour(votingName, QColor(255, 0, 0));
    setBorder(votingName);

    for (int i = 0; i < PointCount; ++i) {
        const QString index = QString::number(i);
        answerName[i] =
            makeLabel(client, QStringLiteral("answerName_") + index, QStringLiteral("***********"),
                      Twips::rect(150, RowTops[i], 3375, 195), true);
        setTextColour(answerName[i], Qt::black);
        // The property repeats the row's point number as text and is empty while the row is
        // unused.
        answerName[i]->setProperty("Tag", QString());
        answerCount[i] = makeLabel(client, QStringLiteral("answerCount_") + index,
                                   QStringLiteral("0"), Twips::rect(3630, RowTops[i], 375, 195));
        barFrame[i] = makeLabel(client, QStringLiteral("barFrame_") + index, QString(),
                                Twips::rect(4110, BoxTops[i], 5115, 315));
        setBorder(barFrame[i]);
        // After its box, so that the bar lies on top.
        answerBar[i] =
            makeLabel(client, QStringLiteral("answerBar_") + index, QStringLiteral("100%"),
                      Twips::rect(4170, RowTops[i], 4995, 195), true);
        answerBar[i]->setAlignment(Qt::AlignCenter);
        QPalette barPalette = answerBar[i]->palette();
        barPalette.setColor(QPalette::Window, BarColours[i]);
        barPalette.setColor(QPalette::WindowText, barPalette.color(QPalette::HighlightedText));
        answerBar[i]->setPalette(barPalette);
        // A label does not paint its background by itself; without this the bar's colour would not
        // be seen.
        answerBar[i]->setAutoFillBackground(true);
    }

    totalCaption =
        makeLabel(client, QStringLiteral("totalCaption"), QStringLiteral("ВСЕГО СООБЩЕНИЙ:"),
                  Twips::rect(150, 2700, 1995, 195), true);
    totalCount = makeLabel(client, QStringLiteral("totalCount"), QStringLiteral("0"),
                           Twips::rect(3630, 2700, 555, 195));
    // In the free strip below the total, left of the web address.
    runFigures = makeLabel(client, QStringLiteral("runFigures"), QString(),
                           Twips::rect(150, 3000, 6960, 195));

    const QString modeCaptions[3] = {QString(), QStringLiteral("Значения"),
                                     QStringLiteral("Проценты")};
    const double modeLefts[3] = {0, 6803, 8123};
    // Counts from 1 so that the index is also the number in the object name and in the emitted
    // signal; entry 0 of the captions and positions is just a filler.
    for (int index = 1; index <= 2; ++index) {
        displayModeButton[index] = new QRadioButton(modeCaptions[index], client);
        displayModeButton[index]->setObjectName(QStringLiteral("displayMode_%1").arg(index));
        displayModeButton[index]->setFont(formFont(8.25, false));
        displayModeButton[index]->setGeometry(Twips::rect(modeLefts[index], 2700, 1155, 195));
        connect(displayModeButton[index], &QRadioButton::clicked, this,
                [this, index] { emit displayModeClicked(index); });
    }
    // The buttons report through clicked, which setChecked does not emit, so choosing the initial
    // mode sends no signal.
    displayModeButton[1]->setChecked(true);

    webAddress = makeLabel(client, QStringLiteral("webAddress"), VersionInfo::WebAddress,
                           Twips::rect(7200, 3000, 2115, 195), true);
    webAddress->setAlignment(Qt::AlignCenter);
    setTextColour(webAddress, QColor(0, 0, 255));

    statusBar =
        makeLabel(client, QStringLiteral("statusBar"), QString(), Twips::rect(15, 3300, 9375, 255));
    setBorder(statusBar);
    statusBar->setIndent(Twips::toPixels(60));
    // A child of the status bar, with no width until showCounts has a checkpoint to show and sizes
    // it.
    checkpoint = makeLabel(statusBar, QStringLiteral("checkpoint"), QString(),
                           QRect(0, 0, 0, statusBar->height()));
    checkpoint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    checkpoint->setToolTip(QStringLiteral("Последняя подписанная контрольная точка журнала: "
                                          "число строк и начало корня дерева"));

    signalBars = new SignalBars(client);
    batteryGauge = new BatteryGauge(client);
    // Created after the gauge so that the number lies over it.
    batteryValue = makeLabel(client, QStringLiteral("batteryValue"), QStringLiteral("+"),
                             Twips::rect(8520, 180, 555, 360));
    batteryValue->setFont(formFont(9.75, true));
    batteryValue->setAlignment(Qt::AlignCenter);
    // Mouse events pass through the number to the gauge beneath.
    batteryValue->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColour(batteryValue, QColor(255, 0, 255));
}

// Moves the points that have answers up into consecutive rows. With answers at points 0 and 2
// only, row 0 maps to 0, row 1 to 2 and the rest to -1. Counts go back to 0, and showCounts must
// follow to fill in the real ones.
void MainWindowPanel::showVoting(const VotingResults& results) {
    votingName->setText(results.name());
    fitVotingName();
    int row = 0;
    for (int j = 0; j < PointCount; ++j) {
        // Clearing and filling can share one loop because row never exceeds j: a row is cleared in
        // this pass or an earlier one before it is filled, and is not cleared again.
        answerName[j]->clear();
        answerName[j]->setToolTip(QString());
        answerName[j]->setProperty("Tag", QString());
        m_rowPoint[j] = -1;
        answerCount[j]->setText(QStringLiteral("0"));
        const QString& answers = results.counter().PointAnswers()[j];
        if (!answers.isEmpty()) {
            // The label shows the text before the first comma, and the tooltip holds the whole
            // list: "yes,y,1" is shown as "yes".
            answerName[row]->setText(answers.section(u',', 0, 0));
            answerName[row]->setToolTip(answers);
            answerName[row]->setProperty("Tag", QString::number(j));
            m_rowPoint[row] = j;
            ++row;
        }
    }
}

// Unmaps all rows, so a later showCounts gives 0 in each of them.
void MainWindowPanel::clearVoting() {
    votingName->setText(VotingNameCaption);
    fitVotingName();
    for (int j = 0; j < PointCount; ++j) {
        answerName[j]->setText(QStringLiteral("***********"));
        answerName[j]->setToolTip(QString());
        answerName[j]->setProperty("Tag", QString());
        m_rowPoint[j] = -1;
        answerCount[j]->setText(QStringLiteral("0"));
    }
}

void MainWindowPanel::fitVotingName() {
    const int frame = 2 * votingName->frameWidth();
    const QFontMetrics metrics(votingName->font());
    // Read before the local variable named width is declared, which hides the method from there
    // on.
    const int clientWidth = width();
    const int width = std::min(
        metrics.horizontalAdvance(votingName->text()) + frame + Twips::toPixels(120), clientWidth);
    const int height = std::max(metrics.height() + frame, Twips::toPixels(390));
    // Centred on 4672.5 twips, then pushed back inside the panel if the text is long. The width
    // was capped at the panel's, so the upper bound cannot fall below 0, as clamp requires; a name
    // as wide as the panel gets left 0.
    const int left = std::clamp(Twips::toPixels(VotNameCentre) - width / 2, 0, clientWidth - width);
    votingName->setGeometry(left, Twips::toPixels(240), width, height);
}

// Percentages need the second button checked; any other state counts as values.
int MainWindowPanel::displayMode() const {
    return displayModeButton[2]->isChecked() ? ResultsLayout::Percentages : ResultsLayout::Values;
}

// Refreshes all that depends on the counts: the count column, the bars and total through
// ShowResults, the run figures and the checkpoint. It can be called again and again, since sizes
// are worked out from the fixed layout and not from the previous ones.
void MainWindowPanel::showCounts(const VotingResults& results) {
    const RuleCounter& counter = results.counter();
    for (int row = 0; row < PointCount; ++row) {
        QLabel* count = answerCount[row];
        count->setText(
            QString::number(m_rowPoint[row] >= 0 ? counter.PointCounts()[m_rowPoint[row]] : 0));
        // The column keeps its place; a count wider than it grows to the left, over the
        // answer's label, never into the bar.
        const int specLeft = Twips::toPixels(3630);
        const int right = Twips::toPixels(3630 + 375);
        const int needed = count->fontMetrics().horizontalAdvance(count->text()) + 2;
        // In twips: a count 420 wide keeps its left edge at 3630 and ends at 4050, in the gap
        // before the bar's box. One 600 wide starts at 4095 - 600 = 3495 and ends at 4095.
        const int left = std::min(specLeft, Twips::toPixels(4095) - needed);
        count->setGeometry(left, count->y(), std::max(right, left + needed) - left,
                           count->height());
        QRect answer = answerName[row]->geometry();
        // The answer's label gives way to a wide count, and gets its full width back when the
        // count is narrow again. The -1 is there because the right edge of a QRect is its last
        // pixel inside.
        answer.setRight(std::min(Twips::toPixels(150 + 3375) - 1, left - 3));
        answerName[row]->setGeometry(answer);
    }
    // Comes before the total is measured, because it is what writes the total's text.
    ShowResults(results, displayMode());
    const int totalWidth = totalCount->fontMetrics().horizontalAdvance(totalCount->text()) + 2;
    totalCount->resize(std::max(Twips::toPixels(555), totalWidth), totalCount->height());
    runFigures->setText(QStringLiteral("Сообщений: %1 · участников: %2 · не учтено: %3")
                            .arg(results.messages())
                            .arg(results.participants())
                            .arg(results.rejected()));
    // Until the first checkpoint the label keeps its zero width and the status text has the whole
    // bar.
    if (results.checkpointSize() > 0) {
        checkpoint->setText(QStringLiteral("запись %1 · %2")
                                .arg(results.checkpointSize())
                                .arg(results.checkpointRoot()));
        const int width =
            checkpoint->fontMetrics().horizontalAdvance(checkpoint->text()) + Twips::toPixels(120);
        checkpoint->setGeometry(statusBar->width() - width - statusBar->frameWidth(), 0, width,
                                statusBar->height());
        // The status text stops short of it.
        statusBar->setContentsMargins(0, 0, width, 0);
    }
}

// Redraws the bars and the total for the given mode without touching the count labels. The counts
// are first arranged by row, with 0 for unused rows, so bar i of the computed view belongs to row
// i.
void MainWindowPanel::ShowResults(const VotingResults& results, int mode) {
    std::array<qint64, PointCount> counts{};
    for (int row = 0; row < PointCount; ++row) {
        if (m_rowPoint[row] >= 0) {
            counts[row] = results.counter().PointCounts()[m_rowPoint[row]];
        }
    }
    const ResultsLayout::View view = ResultsLayout::compute(counts, mode);
    totalCount->setText(QString::number(view.total));
    for (int i = 0; i < PointCount; ++i) {
        const ResultsLayout::Bar& bar = view.bars[i];
        QRect geometry = answerBar[i]->geometry();
        // Only the width changes; the left edge stays, so a bar grows and shrinks at its right
        // end.
        geometry.setWidth(Twips::toPixels(bar.widthTwips));
        answerBar[i]->setGeometry(geometry);
        answerBar[i]->setText(bar.caption);
        answerBar[i]->setToolTip(bar.caption);
        barFrame[i]->setToolTip(bar.caption);
    }
}

void MainWindowPanel::showStatus(const QString& text) {
    statusBar->setText(text);
}

// The progress bar is made on the first call and reused later. It covers the right third of the
// status bar, lying over the checkpoint, which was created earlier.
void MainWindowPanel::showProgress(int percent) {
    if (openProgress == nullptr) {
        openProgress = new QProgressBar(statusBar);
        openProgress->setObjectName(QStringLiteral("openProgress"));
        openProgress->setRange(0, 100);
        openProgress->setFormat(QStringLiteral("Журнал: %p%"));
        openProgress->setAccessibleName(QStringLiteral("Чтение журнала"));
        const int width = statusBar->width() / 3;
        openProgress->setGeometry(statusBar->width() - width - statusBar->frameWidth(), 1, width,
                                  statusBar->height() - 2);
    }
    // A negative percent hides the bar, while 0 shows it empty. The explicit call is also needed
    // because a child added to a visible parent stays hidden until it is shown.
    openProgress->setVisible(percent >= 0);
    openProgress->setValue(std::clamp(percent, 0, 100));
}

void MainWindowPanel::setStatusAlarm(bool alarm) {
    QPalette colours = statusBar->palette();
    // The normal colour comes from the panel's palette, as the status bar's own may still hold the
    // alarm red.
    colours.setColor(QPalette::WindowText,
                     alarm ? QColor(192, 0, 0) : palette().color(QPalette::WindowText));
    statusBar->setPalette(colours);
}

// Takes the place of whatever the name label held, a voting's name included.
void MainWindowPanel::showModel(const QString& model) {
    votingName->setText(model);
    fitVotingName();
}

void MainWindowPanel::ShowBatteryLevel(qint16 level) {
    batteryGauge->setLevel(level);
    // The number is shown as it was read, while the drawing is clamped: 120 appears as "120" over
    // a full gauge.
    batteryValue->setText(QString::number(level));
}

void MainWindowPanel::ShowAntennaLevel(qint16 level) {
    signalBars->setLevel(level);
}

void MainWindowPanel::clearPhone(bool votingOpen) {
    batteryGauge->clear();
    batteryValue->setText(QStringLiteral("+"));
    signalBars->clear();
    // With a voting open the label is left alone. Otherwise it may still hold the phone's model,
    // so the caption is put back, and the refit is skipped if it is there already.
    if (!votingOpen && votingName->text() != VotingNameCaption) {
        votingName->setText(VotingNameCaption);
        fitVotingName();
    }
}

// The pool's signals carry the number of the phone they come from, and the panel takes just those
// of the given one. Connections to lambdas add up, so a second call would follow both numbers, or
// handle each reading of the same number twice.
void MainWindowPanel::followPhone(const PhonePool& phones, int number) {
    connect(&phones, &PhonePool::batteryShown, this, [this, number](int from, int level) {
        if (from == number) {
            ShowBatteryLevel(qint16(level));
        }
    });
    connect(&phones, &PhonePool::signalShown, this, [this, number](int from, int level) {
        if (from == number) {
            ShowAntennaLevel(qint16(level));
        }
    });
    connect(&phones, &PhonePool::modelShown, this, [this, number](int from, const QString& model) {
        if (from == number) {
            showModel(model);
        }
    });
}
