/*
 * Checks how a voting's results are drawn, shown, stored and exported. A typical window test
 * writes a section to List.ini, opens that voting in the main window, then feeds messages through
 * simulate() or answers a dialog, and reads back labels, the stored section or exported tables. A
 * dialog's handler is passed to onNextModal() before the menu action is triggered, because the
 * checks after the trigger expect the dialog to be finished. The picture tests set up
 * VotingResults directly, and the command line test writes a journal and runs the export over it,
 * so neither needs the main window.
 */
#include "app/ExportCommand.h"
#include "app/frmMessages.h"
#include "app/ResultsBoard.h"
#include "journal/ReceivedJournal.h"
#include "tests/app/FormDriver.h"
#include "voting/ReplyTemplates.h"
#include "voting/ResultsExport.h"
#include "voting/ResultsLayout.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeZone>

namespace {

// Laid out as a List.ini section: a title in brackets, then a digit, an equals sign and a
// comma-separated list of texts. The lines must end in \r\n, since listsOf() splits on exactly
// that pair.
const QString FiveLongAnswers =
    QStringLiteral("[Лучший проект года по версии зрителей]\r\n"
                   "0=Реконструкция набережной реки и парка культуры,\r\n"
                   "1=Новая библиотека с читальным залом под открытым небом,\r\n"
                   "2=Велосипедные дорожки через весь центр города,\r\n"
                   "3=Детская площадка с фонтаном и зимним катком,\r\n"
                   "4=Ничего из перечисленного мне не нравится,\r\n");

// A voting's results with the given counts, typed in as the operator would (at most 32767 votes
// a message).
void fill(VotingResults& results, const std::array<qint64, PointCount>& counts) {
    // A count above the limit is spread over several messages: 9999999 becomes 305 messages of
    // 32767 votes and a last one of 6064. A count of 0 sends no message, so that answer keeps an
    // empty bar.
    for (int point = 0; point < PointCount; ++point) {
        qint64 left = counts[point];
        // The text to vote with is read back from the results, so setVoting() has to run before
        // fill(); otherwise there is no answer for the messages to match.
        const QString answer = results.mainAnswer(point);
        while (left > 0) {
            const qint64 votes = std::min<qint64>(left, 32767);
            TakenMessage m;
            // The source matters: the suffix of a typed-in message counts under any rules, so the
            // totals reached here do not depend on the VotingRules given to setVoting().
            m.source = TakenMessage::Source::Simulated;
            m.text = answer + u'-' + QString::number(votes);
            results.add(m);
            left -= votes;
        }
    }
}

// Turns the section's lines into one answer list per point, in the form setVoting() takes. A point
// without a line keeps an empty string.
std::array<QString, PointCount> listsOf(const QString& section) {
    std::array<QString, PointCount> lists;
    for (const QString& line : section.split(QStringLiteral("\r\n"))) {
        // The title line drops out here because its second character is a letter, not an equals
        // sign. The size test comes first, so the empty piece after the last \r\n is never
        // indexed, and a line such as "0=" with no text is passed over as well.
        if (line.size() > 2 && line[1] == u'=') {
            // The leading digit is the index itself, so it has to be below PointCount. Everything
            // after the equals sign is kept, the trailing comma included: "3=X," stores "X," at
            // index 3.
            lists[line[0].digitValue()] = line.mid(2);
        }
    }
    return lists;
}

} // namespace

// Draws eight pictures, two sizes by two modes by two looks, and saves them for viewing by eye.
// The automatic part probes a few pixels whose places are worked out from the same BoardMetrics
// the sizes are checked on.
TEST(ResultsBoardPicture, LegibleAtProjectorSizesWithLongAnswersAndLargeCounts) {
    VotingResults results;
    results.setVoting(QStringLiteral("Лучший проект года по версии зрителей"),
                      listsOf(FiveLongAnswers), VotingRules{});
    const std::array<qint64, PointCount> counts{9999999, 1234567, 30005, 7, 0};
    fill(results, counts);
    // Stops the test if the split into messages lost votes, since the figures and bar lengths
    // below are worked out from these exact counts.
    ASSERT_EQ(results.counter().PointCounts()[0], 9999999);

    for (const QSize size : {QSize(1920, 1080), QSize(1280, 720)}) {
        const BoardMetrics m = BoardMetrics::forSize(size, PointCount);
        // Read across a hall: an answer's type at least a twentieth of the screen's height.
        EXPECT_GE(m.answerPixels, size.height() / 20) << size.height();
        // The bound is 54 pixels on the 1080 screen and 36 on the 720 one. Testing the minimum as
        // well as the normal size covers the long answers, which may be drawn smaller than the
        // short ones.
        EXPECT_GE(m.minAnswerPixels, size.height() / 20) << "a long answer shrinks no further";
        for (const int mode : {int(ResultsLayout::Values), int(ResultsLayout::Percentages)}) {
            const BoardContent content = BoardContent::from(results, mode);
            ASSERT_EQ(content.rows.size(), PointCount);
            // A percentage is the share of all votes: 9999999 of 11264578 is 88.8, shown as 89%.
            // The plain value is grouped the Russian way, so QLocale builds the expected text and
            // the separator need not be typed here.
            EXPECT_EQ(content.rows[0].figure, mode == ResultsLayout::Values
                                                  ? QLocale(QLocale::Russian).toString(9999999)
                                                  : QStringLiteral("89%"));
            for (const BoardLook look : {BoardLook::Dark, BoardLook::Light}) {
                const QImage image = renderBoard(content, size, look);
                ASSERT_EQ(image.size(), size);
                const QString path = QStringLiteral(SCREENSHOT_DIR "/board-%1x%2-%3-%4.png")
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(mode == ResultsLayout::Values ? "values" : "percent")
                                         .arg(look == BoardLook::Dark ? "dark" : "light");
                EXPECT_TRUE(image.save(path)) << qPrintable(path);
                // The leading answer's bar is long, the last one's empty: the first row's bar
                // colour reaches far right, the last row's does not start.
                const int barY = m.margin + m.titleHeight + int(m.answerPixels * 1.3) +
                                 int(m.rowHeight * 0.04) + m.barHeight / 2;
                // A pixel near the corner lies outside the rows and gives the plain background of
                // the current look, so the comparisons hold for dark and light without naming a
                // colour.
                const QRgb background = image.pixel(2, 2);
                // 89% in percentages: the bar's end is short of the track's.
                const int leadEnd = mode == ResultsLayout::Values
                                        ? size.width() - m.margin - m.barHeight
                                        : m.margin + int((size.width() - 2 * m.margin) * 0.85);
                // With percentages the leading bar covers about 0.888 of the track, so a probe at
                // 0.85 still falls on the fill. With values the probe sits one bar height before
                // the track's right end, which the leader's bar has to reach.
                const QRgb fullEnd = image.pixel(leadEnd, barY);
                // Four row heights further down is the fifth row, the answer with no votes. Its
                // two probes, near the start and near the end of the track, must match: even a
                // short stretch of fill reaching the first probe would make them differ.
                const QRgb emptyStart = image.pixel(m.margin + m.barHeight, barY + 4 * m.rowHeight);
                const QRgb emptyEnd =
                    image.pixel(size.width() - m.margin - m.barHeight, barY + 4 * m.rowHeight);
                EXPECT_NE(fullEnd, background);
                EXPECT_NE(fullEnd, emptyEnd);
                EXPECT_EQ(emptyStart, emptyEnd);
            }
        }
    }
    std::printf("board pictures: %s/board-*.png\n", SCREENSHOT_DIR);
}

// With no votes the total is zero, so a share cannot be had by dividing. The rows must still come
// out as 0% and a fraction of exactly 0.0, which is why the fraction is compared without a
// tolerance.
TEST(ResultsBoardPicture, AnEmptyVotingShowsEmptyBarsAndZeroPercent) {
    VotingResults results;
    results.setVoting(QStringLiteral("Пусто"), listsOf(FiveLongAnswers), VotingRules{});
    const BoardContent content = BoardContent::from(results, ResultsLayout::Percentages);
    for (const BoardContent::Row& row : content.rows) {
        EXPECT_EQ(row.figure, QStringLiteral("0%"));
        EXPECT_EQ(row.fraction, 0.0);
    }
}

using ResultsWindows = MainWindowTest;

TEST_F(ResultsWindows, FiguresLineBelowTheTotalAndCountsNeverCut) {
    writeList(QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\n"));
    // The places of the total and the mode button are taken before a voting is opened. Comparing
    // them again at the end shows that the figures line and a five-digit count moved neither.
    const QRect total = label(QStringLiteral("totalCount"))->geometry();
    const QRect modeButton =
        child<QRadioButton>(window.get(), QStringLiteral("displayMode_1"))->geometry();
    open(QStringLiteral("Опрос"));
    // Three messages, two of them counted: 30005 votes for the first answer and 3 for the second
    // make 30008. "Да!" is not taken as the answer because of its mark, so it adds to the messages
    // and to the uncounted ones but not to the votes.
    simulate(QStringLiteral("да-30005"));
    simulate(QStringLiteral("Да!"));
    simulate(QStringLiteral("нет-3"));

    EXPECT_EQ(text(QStringLiteral("answerCount"), 0), QStringLiteral("30005"));
    for (int row = 0; row < 2; ++row) {
        QLabel* count = label(QStringLiteral("answerCount"), row);
        // A label draws only what fits its width, so the text's measured advance must not exceed
        // it. The two checks after this one fix the order from left to right, name, count, bar,
        // with no overlap.
        EXPECT_GE(count->width(), count->fontMetrics().horizontalAdvance(count->text()))
            << "row " << row;
        EXPECT_LT(count->geometry().right(), label(QStringLiteral("barFrame"), row)->x());
        EXPECT_LT(label(QStringLiteral("answerName"), row)->geometry().right(), count->x());
    }
    // The total keeps the sum of votes; the figures count messages.
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("30008"));
    EXPECT_EQ(label(QStringLiteral("runFigures"))->text(),
              QStringLiteral("Сообщений: 3 · участников: 0 · не учтено: 1"));
    EXPECT_EQ(label(QStringLiteral("totalCount"))->pos(), total.topLeft());
    EXPECT_EQ(child<QRadioButton>(window.get(), QStringLiteral("displayMode_1"))->geometry(),
              modeButton);
    EXPECT_GE(label(QStringLiteral("runFigures"))->y(), total.bottom());
    EXPECT_LT(label(QStringLiteral("runFigures"))->geometry().right(),
              label(QStringLiteral("webAddress"))->x());
}

TEST_F(ResultsWindows, AnOpenedVotingWithoutVotesShowsEmptyBars) {
    writeList(QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\n"));
    open(QStringLiteral("Опрос"));
    child<QRadioButton>(window.get(), QStringLiteral("displayMode_2"))->click();
    // Goes through all the rows, not just the two that have answers, so an unused row must show 0%
    // and a bar of no width too.
    for (int row = 0; row < PointCount; ++row) {
        EXPECT_EQ(text(QStringLiteral("answerBar"), row), QStringLiteral("0%"));
        EXPECT_EQ(label(QStringLiteral("answerBar"), row)->width(), 0);
    }
}

TEST_F(ResultsWindows, RulesDialogStoresTheRulesAndCountsTheRunAgain) {
    // The second section is there to stay untouched: storing the rules of the open voting must not
    // change those of its neighbour.
    writeList(QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\n\r\n[Другой]\r\n0=X,\r\n"));
    EXPECT_FALSE(action(QStringLiteral("itmRules"))->isEnabled()) << "no voting open";
    open(QStringLiteral("Опрос"));
    simulate(QStringLiteral("да-3"));
    ASSERT_TRUE(action(QStringLiteral("itmRules"))->isEnabled());
    // An old section: the suffix counts, nothing else restricts.
    EXPECT_EQ(window->votes().rules(), VotingRules{});

    // Ticks one rule and clears another, so the stored result differs from the defaults in both
    // directions. A dialog that wrote only the ticked boxes would leave the suffix rule on.
    onNextModal([](QDialog* d) {
        EXPECT_TRUE(child<QCheckBox>(d, QStringLiteral("chkRepeatSuffix"))->isChecked());
        child<QCheckBox>(d, QStringLiteral("chkOneVotePerNumber"))->setChecked(true);
        child<QCheckBox>(d, QStringLiteral("chkRepeatSuffix"))->setChecked(false);
        child<QPushButton>(d, QStringLiteral("cmdYes"))->click();
    });
    action(QStringLiteral("itmRules"))->trigger();

    const QString list = folder.file(QStringLiteral("List.ini"));
    // Read back from the file and not from the window, which proves the rules were written. The
    // first value is one vote per number, the second the repeat suffix, the third the
    // sent-during-voting rule.
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Опрос")),
              (VotingRules{true, false, false}));
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Другой")), VotingRules{});
    // Typed-in messages honour the suffix whatever the rule says.
    EXPECT_EQ(window->votes().PointCounts()[0], 3);

    // Cancel changes nothing.
    const QByteArray before = folder.readBytes(QStringLiteral("List.ini"));
    onNextModal([](QDialog* d) {
        child<QCheckBox>(d, QStringLiteral("chkSentDuringVoting"))->setChecked(true);
        child<QPushButton>(d, QStringLiteral("cmdCancel"))->click();
    });
    action(QStringLiteral("itmRules"))->trigger();
    // The whole file is compared byte for byte, so even rewriting the same rules in another form
    // would count as a change.
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")), before);
}

// The three boxes about a number's votes exclude one another, yet all may be off, which radio
// buttons would not allow. The test moves from last vote to one vote to a limit of 4, then to no
// rule.
TEST_F(ResultsWindows, RulesDialogKeepsOneRuleOfANumbersVotesAndItsLimit) {
    writeList(QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\nLastVotePerNumber=1\r\n"));
    open(QStringLiteral("Опрос"));
    onNextModal([](QDialog* d) {
        auto* one = child<QCheckBox>(d, QStringLiteral("chkOneVotePerNumber"));
        auto* last = child<QCheckBox>(d, QStringLiteral("chkLastVotePerNumber"));
        auto* limit = child<QCheckBox>(d, QStringLiteral("chkVotesPerNumber"));
        auto* n = child<QSpinBox>(d, QStringLiteral("spnVotesPerNumber"));
        EXPECT_TRUE(last->isChecked());
        EXPECT_FALSE(n->isEnabled());
        // click() emits clicked() as a user's press does, while setChecked() emits only toggled().
        // The dialog's reaction to the press is what is checked here: ticking one box must clear
        // the other.
        one->click();
        EXPECT_FALSE(last->isChecked());
        limit->click();
        EXPECT_FALSE(one->isChecked());
        // The number field follows its box: disabled while another rule is chosen, enabled once
        // the limit is ticked.
        EXPECT_TRUE(n->isEnabled());
        n->setValue(4);
        child<QPushButton>(d, QStringLiteral("cmdYes"))->click();
    });
    action(QStringLiteral("itmRules"))->trigger();
    const QString list = folder.file(QStringLiteral("List.ini"));
    // The expected rules are the defaults plus the limit, and they are compared as a whole. So the
    // old LastVotePerNumber=1 must be gone from the section, and the repeat suffix must still
    // count.
    VotingRules upToFour;
    upToFour.setPerNumber(VotingRules::PerNumber::UpTo, 4);
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Опрос")), upToFour);
    // The open voting takes the new rules at once, without being opened again.
    EXPECT_EQ(window->votes().rules(), upToFour);

    // Shown again as stored; unticking leaves no rule at all.
    onNextModal([](QDialog* d) {
        EXPECT_TRUE(child<QCheckBox>(d, QStringLiteral("chkVotesPerNumber"))->isChecked());
        EXPECT_EQ(child<QSpinBox>(d, QStringLiteral("spnVotesPerNumber"))->value(), 4);
        child<QCheckBox>(d, QStringLiteral("chkVotesPerNumber"))->click();
        child<QPushButton>(d, QStringLiteral("cmdYes"))->click();
    });
    action(QStringLiteral("itmRules"))->trigger();
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Опрос")).perNumber(),
              VotingRules::PerNumber::Every);
}

TEST_F(ResultsWindows, RulesDialogRefusesAnUnknownPlaceholderAndStoresTheTemplates) {
    writeList(QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\n"));
    open(QStringLiteral("Опрос"));
    const QString list = folder.file(QStringLiteral("List.ini"));
    const QByteArray before = folder.readBytes(QStringLiteral("List.ini"));
    // Starts as false and is set only inside the handler, so the later check also fails if the
    // dialog never appeared. The handler may hold references to these locals because it runs
    // during the trigger, while they are still alive.
    bool stayedOpen = false;
    onNextModal([this, &stayedOpen, &before](QDialog* d) {
        // Off for a voting that has none: every field empty, the placeholders named.
        for (ReplyKind kind : ReplyKinds::all()) {
            // The fields are found by name, "txt" followed by the kind's key, so a reply kind
            // without a field of that name is noticed here.
            EXPECT_EQ(child<QLineEdit>(d, QStringLiteral("txt") + ReplyKinds::key(kind))->text(),
                      QString());
        }
        EXPECT_TRUE(child<QLabel>(d, QStringLiteral("lblReplyHint"))
                        ->text()
                        .contains(QStringLiteral("{answer}")));
        auto* accepted = child<QLineEdit>(d, QStringLiteral("txtReplyAccepted"));
        auto* closed = child<QLineEdit>(d, QStringLiteral("txtReplyClosed"));
        accepted->setText(QStringLiteral("Голос за {answer} учтён ({votes})"));
        closed->setText(QStringLiteral("{voting} закрыто, {имя}"));
        // A rule is changed together with the templates, and only one template is wrong. The
        // refusal has to hold back all of it, the valid text and the rule included.
        child<QCheckBox>(d, QStringLiteral("chkLastVotePerNumber"))->click();
        child<QPushButton>(d, QStringLiteral("cmdYes"))->click();
        // click() runs the button's slots before it returns, so the refusal can be examined on the
        // next line. The file must be unchanged and the focus must be on the field to correct.
        stayedOpen = d->isVisible() && d->result() != QDialog::Accepted;
        EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")), before);
        EXPECT_EQ(d->focusWidget(), closed);
        closed->setText(QStringLiteral("«{voting}» закрыто"));
        child<QPushButton>(d, QStringLiteral("cmdYes"))->click();
    });
    action(QStringLiteral("itmRules"))->trigger();
    EXPECT_TRUE(stayedOpen);
    // Exactly one message: the first press is refused with an explanation, the second goes through
    // silently. The text has to name both the unknown placeholder and the field it stands in.
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(prompts.messages[0].text.contains(QStringLiteral("«{имя}»")))
        << qPrintable(prompts.messages[0].text);
    EXPECT_TRUE(prompts.messages[0].text.contains(QStringLiteral("«Ответ: голосование закрыто»")));

    const ReplyTemplates stored = VotingList::readReplies(list, QStringLiteral("Опрос"));
    EXPECT_EQ(stored.text(ReplyKind::Accepted),
              QStringLiteral("Голос за {answer} учтён ({votes})"));
    EXPECT_EQ(stored.text(ReplyKind::Closed), QStringLiteral("«{voting}» закрыто"));
    EXPECT_EQ(stored.text(ReplyKind::Changed), QString());
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Опрос")).perNumber(),
              VotingRules::PerNumber::Last);

    // The next time the dialog shows what was stored.
    onNextModal([](QDialog* d) {
        EXPECT_EQ(child<QLineEdit>(d, QStringLiteral("txtReplyClosed"))->text(),
                  QStringLiteral("«{voting}» закрыто"));
        EXPECT_TRUE(child<QCheckBox>(d, QStringLiteral("chkLastVotePerNumber"))->isChecked());
        child<QPushButton>(d, QStringLiteral("cmdCancel"))->click();
    });
    action(QStringLiteral("itmRules"))->trigger();
}

TEST_F(ResultsWindows, CreateDialogStoresTheTickedRules) {
    // The title is queued before the action is triggered, because the prompt asking for it is
    // answered from this queue.
    prompts.answer(QStringLiteral("Новое"));
    onNextModal([](QDialog* d) {
        // A new voting starts with every rule off, the repeat suffix too. That differs from an old
        // section without the key, where the suffix counts.
        for (const char* name : {"chkOneVotePerNumber", "chkLastVotePerNumber", "chkVotesPerNumber",
                                 "chkRepeatSuffix", "chkSentDuringVoting"}) {
            EXPECT_FALSE(child<QCheckBox>(d, QString::fromLatin1(name))->isChecked()) << name;
        }
        child<QCheckBox>(d, QStringLiteral("chkVoting_0"))->setChecked(true);
        child<QCheckBox>(d, QStringLiteral("chkRepeatSuffix"))->setChecked(true);
        child<QCheckBox>(d, QStringLiteral("chkVotesPerNumber"))->click();
        child<QSpinBox>(d, QStringLiteral("spnVotesPerNumber"))->setValue(2);
        // Every rule is inside the dialog, whole.
        for (QWidget* rule : child<QWidget>(d, QStringLiteral("votingRules"))
                                 ->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A rule's position is relative to its group, so it is mapped to the dialog before the
            // two rectangles are compared. The width check against the size hint then catches a
            // caption that is inside the dialog but cut short.
            const QRect place(rule->mapTo(d, QPoint(0, 0)), rule->size());
            EXPECT_TRUE(d->rect().contains(place)) << qPrintable(rule->objectName());
            EXPECT_GE(rule->width(), rule->sizeHint().width()) << qPrintable(rule->objectName());
        }
        // The rules do not cover the buttons.
        EXPECT_LT(child<QWidget>(d, QStringLiteral("votingRules"))->geometry().bottom(),
                  child<QPushButton>(d, QStringLiteral("cmdYes"))->y());
        child<QPushButton>(d, QStringLiteral("cmdYes"))->click();
    });
    action(QStringLiteral("itmCreateVoting"))->trigger();
    // The values stand for one vote off, suffix on, sent-during-voting off, last vote off, and a
    // limit of 2 votes per number.
    EXPECT_EQ(
        VotingList::readRules(folder.file(QStringLiteral("List.ini")), QStringLiteral("Новое")),
        (VotingRules{false, true, false, false, 2}));
}

TEST_F(ResultsWindows, MessagesWindowShowsTheLatestFirstAndFiltersByFate) {
    writeList(QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\n"));
    open(QStringLiteral("Опрос"));
    // Opened before any message arrives, so the rows below must be added to a window already on
    // screen, not just gathered when it opens.
    action(QStringLiteral("itmMessages"))->trigger();
    // The window is searched for by object name among the top-level widgets. If there is none, the
    // cast of a null pointer gives null and the assertion after it ends the test.
    auto* messages = qobject_cast<frmMessages*>([] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("frmMessages")) {
                return w;
            }
        }
        return static_cast<QWidget*>(nullptr);
    }());
    ASSERT_NE(messages, nullptr);
    simulate(QStringLiteral("да"));
    simulate(QStringLiteral("Голосую за да"));
    simulate(QStringLiteral("нет-2"));

    QTableWidget* table = messages->table();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_TRUE(messages->grab().save(QStringLiteral(SCREENSHOT_DIR "/frmMessages.png")));
    // Row 0 is the message simulated last and row 2 the first one. Column 2 holds the text as
    // sent, column 3 what became of it; a multiplier is shown for the two votes but not for a
    // single one.
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("нет-2"));
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("учтено: НЕТ ×2"));
    EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("нет такого ответа"));
    EXPECT_EQ(table->item(2, 3)->text(), QStringLiteral("учтено: ДА"));

    // Items are chosen by their text, so the test does not depend on their order in the list. Of
    // the three messages only the one with extra words around the answer was not counted.
    messages->filter()->setCurrentIndex(
        messages->filter()->findText(QStringLiteral("Не учтенные")));
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("Голосую за да"));
    messages->filter()->setCurrentIndex(
        messages->filter()->findText(QStringLiteral("повторный голос с номера")));
    // A single reason narrows the list further: the one uncounted message failed for an unknown
    // answer, not for a repeated vote, so nothing is left.
    EXPECT_EQ(table->rowCount(), 0);
    messages->close();
}

TEST_F(ResultsWindows, BoardFollowsTheResultsAndTogglesFullScreen) {
    writeList(QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\n"));
    open(QStringLiteral("Опрос"));
    action(QStringLiteral("itmBoard"))->trigger();
    ResultsBoard* board = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Keeps the first board found and passes over the rest of the top-level widgets.
        board = board ? board : qobject_cast<ResultsBoard*>(w);
    }
    ASSERT_NE(board, nullptr);
    // A screen reader names the window as its title says, as a window (a frame), not a filler.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(board);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), board->windowTitle());
    // The main window's mode buttons set the board's mode as well. Both directions are tried, so a
    // board that merely starts in the right mode does not pass.
    child<QRadioButton>(window.get(), QStringLiteral("displayMode_2"))->click();
    EXPECT_EQ(board->mode(), int(ResultsLayout::Percentages));
    child<QRadioButton>(window.get(), QStringLiteral("displayMode_1"))->click();
    EXPECT_EQ(board->mode(), int(ResultsLayout::Values));
    // The board's own choice (its context menu) stays while the votes come in.
    board->setMode(ResultsLayout::Percentages);
    // A vote refreshes the results while the window's own buttons still say values. The board must
    // take the new count without taking the mode along.
    simulate(QStringLiteral("да"));
    EXPECT_EQ(window->votes().total(), 1);
    EXPECT_EQ(board->mode(), int(ResultsLayout::Percentages));
    board->toggleFullScreen();
    EXPECT_TRUE(board->windowState() & Qt::WindowFullScreen);
    board->toggleFullScreen();
    EXPECT_FALSE(board->windowState() & Qt::WindowFullScreen);
    // A second «Табло» brings the same board forward.
    action(QStringLiteral("itmBoard"))->trigger();
    int boards = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Adds 1 for each visible board. Hidden ones are left out, so the sum tells how many the
        // operator would see after asking twice.
        boards += qobject_cast<ResultsBoard*>(w) != nullptr && w->isVisible();
    }
    EXPECT_EQ(boards, 1);
    board->close();
}

TEST_F(ResultsWindows, ExportFromTheMenuWritesBothFilesAndTheBoard) {
    // The title has quotation marks, which some file systems refuse in a name, so the export has
    // to make file names that differ from the title. The first answer has a second accepted text,
    // used for the vote below.
    writeList(QStringLiteral("[Опрос \"года\"]\r\n0=Да,Ага\r\n1=Нет,\r\n"));
    open(QStringLiteral("Опрос \"года\""));
    simulate(QStringLiteral("ага-2"));
    const QString out = folder.file(QStringLiteral("экспорт"));
    QDir().mkpath(out);
    onNextModal([out](QDialog* d) {
        auto* chooser = qobject_cast<QFileDialog*>(d);
        ASSERT_NE(chooser, nullptr);
        chooser->setDirectory(out);
        chooser->selectFile(out);
        // accept() is protected in QFileDialog, so it is called by name: QDialog declares it as a
        // slot, and the virtual call reaches the file dialog's own version.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    action(QStringLiteral("itmExport"))->trigger();
    const ResultsExport::Files files =
        ResultsExport::fileNames(out, QStringLiteral("Опрос \"года\""));
    EXPECT_TRUE(QFileInfo::exists(files.results)) << qPrintable(files.results);
    EXPECT_TRUE(QFileInfo::exists(files.messages));
    // An image that cannot be read has a size of 0 by 0, so the size check also proves that the
    // picture was written and can be opened.
    const QImage board(files.board);
    EXPECT_EQ(board.size(), QSize(1920, 1080));
    QFile results(files.results);
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    // The columns are the main answer, its other accepted texts, votes and percent. "ага-2" counts
    // for «ДА» with two votes, which are all the votes there are.
    EXPECT_TRUE(QString::fromUtf8(results.readAll()).contains(QStringLiteral("ДА,АГА,2,100")));
    EXPECT_TRUE(prompts.messages.empty());
}

// The export reads the run from the journal as the window counts it: the voting's rules, its
// own messages only, nothing sent before «Начать» or after «Закончить» as the journal's marks
// hold them.
TEST(ExportCommandLine, WritesTheRunOfTheVotingFromTheJournalWithoutAWindow) {
    TempProgramFolder folder;
    folder.writeBytes(QStringLiteral("List.ini"),
                      QStringLiteral("[Опрос]\r\n0=Да,\r\n1=Нет,\r\nRepeatSuffix=0\r\n"
                                     "SentDuringVoting=1\r\n")
                          .toUtf8());
    const QDateTime start(QDate(2026, 12, 1), QTime(10, 0));
    // Builds a journal record in which one number of seconds sets the time, the identity, the
    // message id and the sender. Messages with different seconds therefore come from different
    // senders and cannot be taken for repeats.
    const auto message = [&start](const QString& voting, int second, const QString& text) {
        TakenMessage m;
        m.takenAt = start.addSecs(second);
        m.votingName = voting;
        m.identity = QStringLiteral("id-%1").arg(second);
        m.msgId = QString::number(second);
        m.sender = QStringLiteral("+7900000%1").arg(second, 4, 10, QChar(u'0'));
        m.serviceCentreTime = start.addSecs(second);
        m.text = text;
        return JournalRecord{JournalRecord::Type::Message, m};
    };
    const QString opros = QStringLiteral("Опрос");
    JournalRecord sentBefore = message(opros, 20, QStringLiteral("нет"));
    // Received 20 seconds into the run but sent ten minutes before it. Only SentDuringVoting=1 in
    // the section rules it out, so the test fails if the export ignores the voting's own rules.
    sentBefore.message.serviceCentreTime = start.addSecs(-600);
    // The first of two parts; the second never comes.
    JournalRecord lonePart = message(opros, 13, QStringLiteral("Голосую за"));
    lonePart.message.longPart = {8, 42, 1, 2};
    ReceivedJournal journal(folder.file(ReceivedJournal::fileName()));
    // Five messages belong to this voting and two are counted, «да-5» and the first «нет», one
    // vote each. The early one, the lone part and the one 600 seconds in, after the end mark at
    // 60, are not. The message of the other voting is left out altogether.
    ASSERT_TRUE(journal.append({
        JournalRecord::mark(JournalRecord::Type::Start, opros, start),
        message(opros, 10, QStringLiteral("да-5")),
        message(QStringLiteral("Другое"), 11, QStringLiteral("да")),
        message(opros, 12, QStringLiteral("нет")),
        sentBefore,
        lonePart,
        JournalRecord::mark(JournalRecord::Type::End, opros, start.addSecs(60)),
        message(opros, 600, QStringLiteral("нет")),
    }));

    // Neither of the two nested folders exists yet, so the export has to create the whole path.
    const QString out = folder.file(QStringLiteral("out/deeper"));
    EXPECT_EQ(ExportCommand::run({opros, out}), 0);
    const ResultsExport::Files files = ResultsExport::fileNames(out, opros);
    QFile results(files.results);
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    const QString table = QString::fromUtf8(results.readAll());
    // The voting's own rules: the suffix does not count.
    EXPECT_TRUE(table.contains(QStringLiteral("\r\nДА,,1,50\r\n"))) << qPrintable(table);
    EXPECT_TRUE(table.contains(QStringLiteral("\r\nНЕТ,,1,50\r\n"))) << qPrintable(table);
    // Every message of the run has its line and its reason, the waiting part too.
    EXPECT_TRUE(table.contains(QStringLiteral("\r\nСообщений,5\r\n"))) << qPrintable(table);
    EXPECT_TRUE(table.contains(QStringLiteral("\r\nНе учтено,3\r\n"))) << qPrintable(table);
    QFile messages(files.messages);
    ASSERT_TRUE(messages.open(QIODevice::ReadOnly));
    const QString messageRows = QString::fromUtf8(messages.readAll());
    // Six line ends are the heading and the five messages, so uncounted messages are listed too
    // and the other voting's is not.
    EXPECT_EQ(messageRows.count(QStringLiteral("\r\n")), 6) << qPrintable(messageRows);
    EXPECT_TRUE(
        messageRows.contains(QStringLiteral("Голосую за,,0,длинное сообщение не полностью")))
        << qPrintable(messageRows);
    EXPECT_EQ(QImage(files.board).size(), QSize(1920, 1080));

    // The result tells the two failures apart: 1 when the voting is not found, 2 when the folder
    // argument is left out.
    EXPECT_EQ(ExportCommand::run({QStringLiteral("Нет такого"), out}), 1);
    EXPECT_EQ(ExportCommand::run({opros}), 2);
    // A List.ini that is not a text profile is said to be so, not taken as holding no answers.
    folder.writeBytes(QStringLiteral("List.ini"), QByteArray("[\xD0\x9E]\0\x01\x02", 7) +
                                                      QStringLiteral("[Опрос]\r\n").toUtf8());
    // The length 7 is given explicitly because the zero byte would otherwise end the literal. The
    // voting's section still follows those bytes, yet the run ends with 1.
    EXPECT_EQ(ExportCommand::run({opros, out}), 1);
}
