/*
 * Drives the main window's commands for creating, opening and deleting votings, and checks the
 * dialogs, the labels on screen and the bytes of List.ini. A test queues its replies and a handler
 * for the coming dialog first and triggers the menu action afterwards, because the action returns
 * only when the dialog has closed. Data goes from the dialog into List.ini, and from there into
 * the window's votes and rows when a voting is opened. Tests that need a particular list write it
 * first and skip the creating dialog.
 */
#include "files/CodePage.h"
#include "files/INIFuncs.h"
#include "tests/app/FormDriver.h"

#include <csignal>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTime>
#include <sys/resource.h>

namespace {

// Test literals are UTF-8, while List.ini is compared byte by byte, so the expected text goes
// through the same code page as the file's.
QByteArray ansi(const char* text) {
    return CodePage::toAnsi(QString::fromUtf8(text));
}

} // namespace

// The helpers find widgets by object name and use the result unchecked, so a renamed widget
// crashes the test instead of failing an expectation. A handler given to onNextModal has to end
// with the dialog closed, or trigger() does not come back.
class VotingsTest : public MainWindowTest {
protected:
    // Creates a voting through the menu: the name typed in, then fill() on the dialog.
    void create(const QString& name, std::function<void(QDialog*)> fill) {
        // Both the name and the handler are queued before trigger(), which runs the prompt and the
        // dialog inside itself. When the name is refused, fill is not run.
        prompts.answer(name);
        onNextModal(std::move(fill));
        action(QStringLiteral("itmCreateVoting"))->trigger();
    }
    // A null text keeps what the dialog offers for that row, while "" empties the field: tick(d,
    // 3, "Х", "") ends up in the file as "3=Х,".
    static void tick(QDialog* d, int row, const char* main = nullptr, const char* alt = nullptr) {
        d->findChild<QCheckBox*>(QStringLiteral("chkVoting_%1").arg(row))->setChecked(true);
        if (main != nullptr) {
            d->findChild<QLineEdit*>(QStringLiteral("txtMainAnswer_%1").arg(row))
                ->setText(QString::fromUtf8(main));
        }
        if (alt != nullptr) {
            d->findChild<QLineEdit*>(QStringLiteral("txtAlternatives_%1").arg(row))
                ->setText(QString::fromUtf8(alt));
        }
    }
    // The click is handled before this returns, so a caller can look at once whether the dialog
    // stayed open.
    static void click(QDialog* d, const char* button) {
        d->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    }
    // Undecoded bytes, so that line ends, key order and encoding count in a comparison too.
    QByteArray listFile() { return folder.readBytes(QStringLiteral("List.ini")); }
    // Asked apart from the content, since a list emptied by deletions still exists as a file.
    bool listExists() { return QFile::exists(folder.file(QStringLiteral("List.ini"))); }

    // The entries of the list that the open command shows; the dialog is then cancelled.
    QStringList listed() {
        QStringList names;
        // The handler runs within the trigger() below, so its reference to the local list is still
        // valid.
        onNextModal([&names](QDialog* d) {
            auto* list = d->findChild<QListWidget*>(QStringLiteral("lstVoting"));
            for (int i = 0; i < list->count(); ++i) {
                names << list->item(i)->text();
            }
            click(d, "cmdCancel");
        });
        action(QStringLiteral("itmOpenVoting"))->trigger();
        return names;
    }
    // Gives PointCount entries whatever is loaded; a row without a point contributes an empty
    // string, so expected lists have to name the unused rows too.
    QStringList rowCaptions() {
        QStringList captions;
        for (int i = 0; i < PointCount; ++i) {
            captions << text(QStringLiteral("answerName"), i);
        }
        return captions;
    }
};

TEST_F(VotingsTest, CreateOpenCountDeleteRoundTrip) {
    QString caption;
    create(QStringLiteral("Выборы"), [&caption](QDialog* d) {
        caption = d->windowTitle();
        // Both rows keep their offered texts. Main answer and alternatives are joined by commas
        // and the spaces after commas go: "Да" with "Da, Ага, Yes, Согласен" is stored as
        // "0=Да,Da,Ага,Yes,Согласен".
        tick(d, 0);
        tick(d, 1);
        click(d, "cmdYes");
    });
    EXPECT_EQ(caption, QStringLiteral("Выборы"));
    // A new voting stores its rules, all off unless ticked.
    EXPECT_EQ(listFile(), ansi("[Выборы]\r\n0=Да,Da,Ага,Yes,Согласен\r\n1=Нет,Net,Никогда,No\r\n"
                               "OneVotePerNumber=0\r\nRepeatSuffix=0\r\nSentDuringVoting=0\r\n"
                               "LastVotePerNumber=0\r\nVotesPerNumber=0\r\n\r\n"));
    // The key is the row's number, not a running count, so a single ticked row 3 is stored under
    // 3.
    create(QStringLiteral("Второй"), [](QDialog* d) {
        tick(d, 3, "Х", "");
        click(d, "cmdYes");
    });

    // Creating does not open.
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("Имя голосования"));
    EXPECT_FALSE(action(QStringLiteral("itmStart"))->isEnabled());
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Выборы"), QStringLiteral("Второй")}));

    open(QStringLiteral("Выборы"));
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("Выборы"));
    EXPECT_TRUE(action(QStringLiteral("itmStart"))->isEnabled());
    // Answers are upper-cased on loading; the caption shows the first of them and the tooltip the
    // whole list.
    EXPECT_EQ(rowCaptions(),
              (QStringList{QStringLiteral("ДА"), QStringLiteral("НЕТ"), {}, {}, {}}));
    EXPECT_EQ(label(QStringLiteral("answerName"), 0)->toolTip(),
              QStringLiteral("ДА,DA,АГА,YES,СОГЛАСЕН"));
    // Matching ignores case and accepts alternatives as well as the main answer. "no-2" finds NO
    // in row 1 and adds the number after the hyphen, hence a count of 2 there and 1 in row 0.
    simulate(QStringLiteral("согласен"));
    simulate(QStringLiteral("no-2"));
    EXPECT_EQ(text(QStringLiteral("answerCount"), 0), QStringLiteral("1"));
    EXPECT_EQ(text(QStringLiteral("answerCount"), 1), QStringLiteral("2"));

    // No confirmation is queued, so the question about deleting is answered Да.
    choose(QStringLiteral("itmDelete"), QStringLiteral("Выборы"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Второй")});
    // The neighbour's section has to survive the deletion unchanged, including the trailing comma
    // of its empty alternatives.
    EXPECT_EQ(ReadIni(folder.file(QStringLiteral("List.ini")), QStringLiteral("Второй"),
                      QStringLiteral("3"), QString()),
              QStringLiteral("Х,"));
    // Asked first; the open voting it deleted leaves the screen.
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].text,
              QStringLiteral("Удалить голосование «Выборы»? Его сообщения останутся в журнале."));
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("Имя голосования"));
    // With no voting open the rows show asterisks, unlike the empty captions of unused rows in an
    // open voting.
    EXPECT_EQ(rowCaptions(), QStringList(PointCount, QStringLiteral("***********")));
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("0"));
    EXPECT_FALSE(action(QStringLiteral("itmStart"))->isEnabled());

    choose(QStringLiteral("itmDelete"), QStringLiteral("Второй"));
    EXPECT_TRUE(listed().isEmpty());
    // Deleting the last voting leaves the file in place, just without entries.
    EXPECT_TRUE(listExists());
}

TEST_F(VotingsTest, NamePromptOffersTimeName) {
    // The second may change while the prompt is being built, so the time is taken on both sides
    // and either name is accepted.
    const QTime before = QTime::currentTime();
    action(QStringLiteral("itmCreateVoting"))->trigger(); // Cancel
    const QTime after = QTime::currentTime();
    ASSERT_EQ(prompts.inputs.size(), 1u);
    EXPECT_EQ(prompts.inputs[0].prompt, QStringLiteral("Введите имя голосования."));
    EXPECT_EQ(prompts.inputs[0].title, QStringLiteral("Создание нового голосования"));
    // The parts are not padded with zeros: 9:05:03 gives "Голосование953".
    const auto name = [](QTime t) {
        return QStringLiteral("Голосование%1%2%3").arg(t.hour()).arg(t.minute()).arg(t.second());
    };
    EXPECT_TRUE(prompts.inputs[0].defaultText == name(before) ||
                prompts.inputs[0].defaultText == name(after))
        << qPrintable(prompts.inputs[0].defaultText);
    EXPECT_FALSE(listExists());
}

TEST_F(VotingsTest, DialogDefaultsAndTooltips) {
    // The checks sit in the handler because the widgets can be looked up only while the dialog is
    // up. The last two rows offer no texts, and no row is ticked beforehand.
    create(QStringLiteral("Г"), [](QDialog* d) {
        const char* mains[] = {"Да", "Нет", "Не знаю", "", ""};
        const char* alts[] = {"Da, Ага, Yes, Согласен", "Net, Никогда, No", "Ne znau, Может быть",
                              "", ""};
        for (int i = 0; i < PointCount; ++i) {
            auto* check = d->findChild<QCheckBox*>(QStringLiteral("chkVoting_%1").arg(i));
            auto* main = d->findChild<QLineEdit*>(QStringLiteral("txtMainAnswer_%1").arg(i));
            auto* alt = d->findChild<QLineEdit*>(QStringLiteral("txtAlternatives_%1").arg(i));
            EXPECT_FALSE(check->isChecked());
            EXPECT_EQ(main->text(), QString::fromUtf8(mains[i]));
            EXPECT_EQ(alt->text(), QString::fromUtf8(alts[i]));
            EXPECT_EQ(check->toolTip(),
                      QStringLiteral("Отметьте для активации пункта голосования."));
            EXPECT_EQ(main->toolTip(), QStringLiteral("Введите основной ответ."));
            EXPECT_EQ(alt->toolTip(),
                      QStringLiteral("Введите альтернативные ответы (через запятую)."));
        }
        EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("cmdYes"))->text(),
                  QStringLiteral("Принять"));
        EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->text(),
                  QStringLiteral("Отмена"));
        click(d, "cmdCancel");
    });
    EXPECT_FALSE(listExists());
}

TEST_F(VotingsTest, NothingTickedWarnsAndKeepsDialogOpen) {
    bool stillOpen = false;
    create(QStringLiteral("Пустое"), [&stillOpen](QDialog* d) {
        click(d, "cmdYes");
        // Read between the two clicks: the second one closes the dialog, so after create() the
        // difference could not be seen.
        stillOpen = d->isVisible();
        click(d, "cmdCancel");
    });
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Не выбран ни один пункт голосования."));
    // This warning carries the voting's name as its title, while the refusals of brackets are
    // titled "Предупреждение".
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Пустое"));
    EXPECT_EQ(prompts.messages[0].icon, Prompts::Icon::Exclamation);
    EXPECT_FALSE(listExists());
}

TEST_F(VotingsTest, BracketInNameRefusedBeforeDialog) {
    // With a voting already in the file, the byte comparison at the end shows that the refused
    // name neither added to the list nor changed it.
    writeList(QStringLiteral("[Есть]\r\n0=Да,\r\n\r\n"));
    const QByteArray before = listFile();
    bool dialogShown = false;
    create(QStringLiteral("Опрос [1]"), [&dialogShown](QDialog* d) {
        dialogShown = true;
        click(d, "cmdCancel");
    });
    // A dialog would have been answered inside trigger(): exec() returns only then.
    EXPECT_FALSE(dialogShown);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Предупреждение"));
    EXPECT_TRUE(prompts.messages[0].text.contains(QStringLiteral("«[» и «]»")));
    EXPECT_EQ(listFile(), before);
}

// A List.ini that is not a text profile is said to be so before a name is asked, and stays as it
// is.
TEST_F(VotingsTest, DamagedListFileIsNeverAppendedTo) {
    // The length is given because the data holds a zero byte, where a plain C string would end: 5
    // bytes for "[A]" and its line end, 2 for "0=", 4 for the control bytes, 11 in all.
    folder.writeBytes(QStringLiteral("List.ini"), QByteArray("[A]\r\n0=\0\x01\x02\x03", 11));
    const QByteArray before = listFile();
    bool dialogShown = false;
    create(QStringLiteral("Опрос"), [&dialogShown](QDialog* d) {
        dialogShown = true;
        click(d, "cmdCancel");
    });
    EXPECT_FALSE(dialogShown);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(prompts.messages[0].text.contains(QStringLiteral("List.ini")));
    EXPECT_TRUE(prompts.inputs.empty()) << "no name is asked for a file that cannot take it";
    EXPECT_EQ(listFile(), before);
}

TEST_F(VotingsTest, UnstorableAnswersRefusedAndDialogStays) {
    // Two answers carry a bracket; the third is one four-byte UTF-8 character without any, so
    // brackets are not the sole ground for refusal.
    const char* answers[] = {"Да]", "[Нет", "\xF0\x9F\x91\x8D"};
    for (const char* answer : answers) {
        // Messages pile up across passes, so they are cleared to let the count of one below speak
        // for this answer alone.
        prompts.messages.clear();
        bool stillOpen = false;
        create(QStringLiteral("Опрос"), [&](QDialog* d) {
            tick(d, 0);
            // Row 0 is acceptable and row 2 is not: one bad answer has to hold back the whole
            // voting, with nothing written for the good row.
            tick(d, 2, "Может", answer);
            click(d, "cmdYes");
            stillOpen = d->isVisible();
            click(d, "cmdCancel");
        });
        EXPECT_TRUE(stillOpen) << answer;
        ASSERT_EQ(prompts.messages.size(), 1u) << answer;
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Предупреждение"));
        EXPECT_TRUE(prompts.messages[0].text.contains(QString::fromUtf8(answer).trimmed()));
        EXPECT_FALSE(listExists()) << answer;
    }
}

TEST_F(VotingsTest, UnusualNamesAndAnswersReadBackUnchanged) {
    // The outer spaces and the characters = ; # could be trimmed or taken for syntax by an INI
    // reader; the name has to come back whole from the list and on the label.
    const QString name = QStringLiteral(" Выбор №1 — «итоги» = да; #2 ");
    create(name, [](QDialog* d) {
        tick(d, 0, "Ёлка", "ёж, =;, \"x\", 100%");
        // A ticked point with both fields empty is stored as "," and still takes a row when
        // loaded.
        tick(d, 4, "", "");
        click(d, "cmdYes");
    });
    ASSERT_EQ(listed(), QStringList{name});
    open(name);
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), name);
    EXPECT_EQ(window->votes().PointAnswers()[0], QStringLiteral("ЁЛКА,ЁЖ,=;,\"X\",100%"));
    EXPECT_EQ(window->votes().PointAnswers()[4], QStringLiteral(","));
    EXPECT_EQ(rowCaptions(), (QStringList{QStringLiteral("ЁЛКА"), QString(), {}, {}, {}}));
    // Row 1 has an empty caption just like the unused rows below it; its Tag tells that it shows
    // point 4.
    EXPECT_EQ(label(QStringLiteral("answerName"), 1)->property("Tag").toString(),
              QStringLiteral("4"));
    simulate(QStringLiteral("\"x\""));
    EXPECT_EQ(window->votes().PointCounts()[0], 1);
}

TEST_F(VotingsTest, LoadsPointsOneAndThreeIntoTopRows) {
    // Points are packed into the top rows on loading: keys 1 and 3 of the second voting land in
    // rows 0 and 1, and the Tag keeps the key.
    writeList(QStringLiteral("[Один]\r\n0=Да\r\n\r\n[Два]\r\n1=Нет,no\r\n3=может\r\n\r\n"));
    open(QStringLiteral("Один"));
    // Leaves five votes behind, so that the zeros checked after the next opening prove a reset.
    simulate(QStringLiteral("да-5"));
    open(QStringLiteral("Два"));
    EXPECT_EQ(rowCaptions(),
              (QStringList{QStringLiteral("НЕТ"), QStringLiteral("МОЖЕТ"), {}, {}, {}}));
    const char* tags[] = {"1", "3", "", "", ""};
    for (int row = 0; row < PointCount; ++row) {
        EXPECT_EQ(label(QStringLiteral("answerName"), row)->property("Tag").toString(),
                  QString::fromLatin1(tags[row]));
        // A second voting starts from nothing.
        EXPECT_EQ(text(QStringLiteral("answerCount"), row), QStringLiteral("0"));
    }
    EXPECT_EQ(label(QStringLiteral("answerName"), 0)->toolTip(), QStringLiteral("НЕТ,NO"));
    EXPECT_TRUE(label(QStringLiteral("answerName"), 2)->toolTip().isEmpty());
    simulate(QStringLiteral("Может-2"));
    EXPECT_EQ(text(QStringLiteral("answerCount"), 1), QStringLiteral("2"));
    // PointCounts() goes by the point's key and the labels by row: the same two votes appear in
    // row 1 and at index 3.
    EXPECT_EQ(window->votes().PointCounts()[3], 2);
    EXPECT_EQ(window->votes().PointCounts()[0], 0);
}

TEST_F(VotingsTest, LongListCutTo254AndDamagedFileLoadsEmpty) {
    // 3 characters and 297 more make 300; the cut at 254 keeps "Да," and 251 of the repeated
    // letter.
    const QString longList = QStringLiteral("Да,") + QString(297, u'ж');
    writeList(QStringLiteral("[Длинный]\r\n0=") + longList +
              QStringLiteral("\r\nмусор[без]конца\r\n"));
    open(QStringLiteral("Длинный"));
    EXPECT_EQ(window->votes().PointAnswers()[0], longList.left(254).toUpper());
    EXPECT_EQ(label(QStringLiteral("answerName"), 0)->toolTip().size(), 254);

    // A line with a bracket inside is listed, but holds no section to load.
    simulate(QStringLiteral("да"));
    // The list shows that line with its brackets taken out. The vote simulated just before makes
    // the zero total below mean a reset.
    open(QStringLiteral("мусорбезконца"));
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("мусорбезконца"));
    EXPECT_EQ(rowCaptions(), (QStringList{{}, {}, {}, {}, {}}));
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("0"));
}

TEST_F(VotingsTest, OpenDialogCaptionsAndChoosingNothing) {
    writeList(QStringLiteral("[A]\r\n0=1\r\n"));
    QString title;
    QString yes;
    onNextModal([&](QDialog* d) {
        title = d->windowTitle();
        yes = d->findChild<QPushButton*>(QStringLiteral("cmdYes"))->text();
        // The dialog opens with its first entry selected, so without this cmdYes would open A.
        d->findChild<QListWidget*>(QStringLiteral("lstVoting"))->clearSelection();
        click(d, "cmdYes"); // nothing selected
    });
    action(QStringLiteral("itmOpenVoting"))->trigger();
    EXPECT_EQ(title, QStringLiteral("Открыть голосование"));
    EXPECT_EQ(yes, QStringLiteral("Открыть"));
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("Имя голосования"));
    EXPECT_FALSE(action(QStringLiteral("itmStart"))->isEnabled());

    onNextModal([&](QDialog* d) {
        title = d->windowTitle();
        yes = d->findChild<QPushButton*>(QStringLiteral("cmdYes"))->text();
        // An entry is selected on purpose: closing the dialog must ignore it, and the unchanged
        // file shows that nothing was deleted.
        d->findChild<QListWidget*>(QStringLiteral("lstVoting"))->setCurrentRow(0);
        d->close(); // the close box chooses nothing either
    });
    action(QStringLiteral("itmDelete"))->trigger();
    EXPECT_EQ(title, QStringLiteral("Удалить голосование"));
    EXPECT_EQ(yes, QStringLiteral("Удалить"));
    EXPECT_EQ(listFile(), QByteArray("[A]\r\n0=1\r\n"));
}

TEST_F(VotingsTest, DoubleClickChoosesAtOnce) {
    writeList(QStringLiteral("[Первый]\r\n0=а\r\n\r\n[Второй]\r\n0=б\r\n\r\n"));
    // Builds the handler for one entry. It keeps only the pointer to the name, which has to
    // outlive the dialog, as string literals do.
    const auto doubleClick = [](const char* name) {
        return [name](QDialog* d) {
            auto* list = d->findChild<QListWidget*>(QStringLiteral("lstVoting"));
            // front() needs a match, so the name has to be in the list exactly as written.
            QListWidgetItem* item =
                list->findItems(QString::fromUtf8(name), Qt::MatchExactly).front();
            // visualItemRect() is in viewport coordinates, so the mouse events go to the viewport
            // and not to the list itself. The point is taken beforehand because the double click
            // ends the dialog.
            const QPoint at = list->visualItemRect(item).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        };
    };
    onNextModal(doubleClick("Второй"));
    action(QStringLiteral("itmOpenVoting"))->trigger();
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("Второй"));

    onNextModal(doubleClick("Первый"));
    action(QStringLiteral("itmDelete"))->trigger();
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Второй")});
}

TEST_F(VotingsTest, DeleteAnsweredNoKeepsTheVotingAndItsScreen) {
    writeList(QStringLiteral("[A]\r\n0=да\r\n\r\n[B]\r\n0=нет\r\n\r\n"));
    open(QStringLiteral("A"));
    // This answer serves one question only; the later deletion of B finds the queue empty and is
    // confirmed.
    prompts.confirmWith(false);
    choose(QStringLiteral("itmDelete"), QStringLiteral("A"));
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("A"));

    // Deleting another voting leaves the open one on screen.
    choose(QStringLiteral("itmDelete"), QStringLiteral("B"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(label(QStringLiteral("votingName"))->text(), QStringLiteral("A"));
    EXPECT_TRUE(action(QStringLiteral("itmStart"))->isEnabled());
}

TEST_F(VotingsTest, EnterOpensTheFirstEntrySelectedAtOpening) {
    writeList(QStringLiteral("[Первый]\r\n0=а\r\n\r\n[Второй]\r\n0=б\r\n\r\n"));
    // The second pass starts with a voting already open and still expects the first entry to be
    // selected; one step down then leads to the second.
    for (const char* keys : {"", "down"}) {
        onNextModal([keys](QDialog* d) {
            auto* list = d->findChild<QListWidget*>(QStringLiteral("lstVoting"));
            EXPECT_TRUE(list->item(0)->isSelected());
            // Wrapped in QByteArray to compare the text; two char pointers would compare
            // addresses.
            if (QByteArray(keys) == "down") {
                QTest::keyClick(list, Qt::Key_Down);
            }
            QTest::keyClick(list, Qt::Key_Return);
        });
        action(QStringLiteral("itmOpenVoting"))->trigger();
        EXPECT_EQ(label(QStringLiteral("votingName"))->text(),
                  QByteArray(keys) == "down" ? QStringLiteral("Второй") : QStringLiteral("Первый"));
    }
}

TEST_F(VotingsTest, OpenWithoutListShowsEmptyList) {
    // With no List.ini both commands still show their dialog, report nothing and must not create
    // the file.
    EXPECT_TRUE(listed().isEmpty());
    choose(QStringLiteral("itmDelete"), QString());
    EXPECT_FALSE(listExists());
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(VotingsTest, FailedDeleteReportsAndKeepsEveryVoting) {
    // The shortest entry is 16 bytes, so 300 of them take more than 4800, and the list without V7
    // cannot fit into the 512 bytes allowed below.
    QByteArray old;
    for (int i = 0; i < 300; ++i) {
        old += "[V" + QByteArray::number(i) + "]\r\n0=Yes,\r\n\r\n";
    }
    folder.writeBytes(QStringLiteral("List.ini"), old);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default; once it is
    // ignored, the write fails with an error the program can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards without
    // privileges.
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    choose(QStringLiteral("itmDelete"), QStringLiteral("V7"));
    // Put back before any check, because limit and signal handling belong to the whole process and
    // a failing ASSERT leaves the test at once.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // The failed rewrite must leave the old bytes whole, neither cut at 512 nor missing V7.
    EXPECT_EQ(listFile(), old);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(prompts.messages[0].icon, Prompts::Icon::Critical);
}
