#include "journal/JournalReader.h"
#include "journal/MessageIdentity.h"
#include "journal/ReceivedJournal.h"
#include "tests/app/FormDriver.h"

#include <QDir>
#include <QProgressBar>
#include <QTimeZone>

namespace {

const QString List = QStringLiteral("[Фильм]\r\n0=Да,Yes\r\n1=Нет\r\n\r\n[Другое]\r\n0=Да\r\n");
const QDateTime At(QDate(2026, 3, 1), QTime(10, 0), QTimeZone(3 * 3600));

TakenMessage phoneMessage(const QString& voting, const QString& identity, const QString& text) {
    TakenMessage m;
    m.takenAt = At;
    m.votingName = voting;
    m.origin = QStringLiteral("1");
    m.msgId = QStringLiteral("11");
    m.identity = identity;
    m.sender = QStringLiteral("+79001234567");
    m.text = text;
    return m;
}

class JournalCounts : public MainWindowTest {
protected:
    std::array<QString, 2> rows() { return {text("answerCount", 0), text("answerCount", 1)}; }
    int resets() {
        int n = 0;
        JournalReader reader(folder.file(ReceivedJournal::fileName()));
        reader.readMore(
            [&n](const JournalRecord& r) { n += r.type == JournalRecord::Type::Reset ? 1 : 0; });
        return n;
    }
    ReceivedJournal journal{folder.file(ReceivedJournal::fileName())};
};

// Opening a voting shows the counts of its current run as the journal has them: a line of the
// first format, a repeat, another voting's message and the run before a reset mark included.
TEST_F(JournalCounts, OpeningAVotingShowsTheCountsOfItsRun) {
    writeList(List);
    folder.writeBytes(ReceivedJournal::fileName(),
                      (QStringLiteral("2026-03-01T09:00:00+03:00\tФильм\t11\t+7900\t\tНЕТ\t") +
                       QStringLiteral("07919700000000F0040B919700674523F10008421030120000210604"
                                      "1D04150422\n"))
                          .toUtf8());
    ASSERT_TRUE(journal.append(
        phoneMessage(QStringLiteral("Фильм"), QStringLiteral("A"), QStringLiteral("да"))));
    ASSERT_TRUE(journal.appendReset(QStringLiteral("Другое"), At));
    ASSERT_TRUE(journal.append(
        phoneMessage(QStringLiteral("Фильм"), QStringLiteral("A"), QStringLiteral("да"))));
    ASSERT_TRUE(journal.append(
        phoneMessage(QStringLiteral("Фильм"), QStringLiteral("B"), QStringLiteral("yes-2"))));
    ASSERT_TRUE(journal.append(
        phoneMessage(QStringLiteral("Другое"), QStringLiteral("C"), QStringLiteral("да"))));

    open(QStringLiteral("Фильм"));
    EXPECT_EQ(rows(), (std::array<QString, 2>{"3", "1"}));
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("4"));

    open(QStringLiteral("Другое"));
    EXPECT_EQ(text("answerCount", 0), QStringLiteral("1"));
}

TEST_F(JournalCounts, TypedInMessagesAreJournalledAndCountAgainAfterAReopen) {
    writeList(List);
    open(QStringLiteral("Фильм"));
    simulate(QStringLiteral("да"), QStringLiteral("2"));
    simulate(QStringLiteral("нет-3"));
    EXPECT_EQ(rows(), (std::array<QString, 2>{"2", "3"}));

    open(QStringLiteral("Другое"));
    open(QStringLiteral("Фильм"));
    EXPECT_EQ(rows(), (std::array<QString, 2>{"2", "3"}));
    int simulated = 0;
    JournalReader reader(journal.path());
    reader.readMore([&simulated](const JournalRecord& r) {
        simulated += r.message.source == TakenMessage::Source::Simulated ? 1 : 0;
    });
    EXPECT_EQ(simulated, 3);
}

// «Сбросить результаты» asks first; the new run starts from 0 and the old one stays on record.
TEST_F(JournalCounts, ResetAsksFirstAndStartsANewRun) {
    writeList(List);
    EXPECT_FALSE(action(QStringLiteral("itmResetResults"))->isEnabled());
    open(QStringLiteral("Фильм"));
    ASSERT_TRUE(action(QStringLiteral("itmResetResults"))->isEnabled());
    simulate(QStringLiteral("да"), QStringLiteral("4"));

    prompts.confirmations = {false};
    action(QStringLiteral("itmResetResults"))->trigger();
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_TRUE(prompts.questions[0].text.contains(QStringLiteral("«Фильм»")));
    EXPECT_EQ(prompts.questions[0].title, QStringLiteral("Сбросить результаты"));
    EXPECT_EQ(rows(), (std::array<QString, 2>{"4", "0"}));
    EXPECT_EQ(resets(), 0);

    prompts.confirmations = {true};
    action(QStringLiteral("itmResetResults"))->trigger();
    EXPECT_EQ(rows(), (std::array<QString, 2>{"0", "0"}));
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("0"));
    EXPECT_EQ(resets(), 1);

    simulate(QStringLiteral("нет"));
    open(QStringLiteral("Фильм"));
    EXPECT_EQ(rows(), (std::array<QString, 2>{"0", "1"}));
}

// The voting dialogs read List.ini with the limits of every profile read: a binary file lists
// no votings, the operator is told, and «Удалить» leaves it as it was.
TEST_F(JournalCounts, BinaryVotingListIsReportedAndLeftAlone) {
    const QByteArray binary("[Фильм]\r\n\x00\x01\x02[x]\x7f", 17);
    folder.writeBytes(QStringLiteral("List.ini"), binary);
    for (const char* command : {"itmOpenVoting", "itmDelete"}) {
        prompts.messages.clear();
        action(QString::fromLatin1(command))->trigger();
        ASSERT_EQ(prompts.messages.size(), 1u) << command;
        EXPECT_TRUE(prompts.messages[0].text.startsWith(
            QStringLiteral("Список голосований List.ini не прочитан: это не текстовый файл")))
            << prompts.messages[0].text.toStdString();
    }
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")), binary);
    EXPECT_FALSE(action(QStringLiteral("itmStart"))->isEnabled());
}

} // namespace

// A run the journal leaves open (the program ended without «Закончить») is ended in the journal
// when the voting is opened, so that a later reading judges the times of its messages as this
// one does, and a later «Начать» starts a period of its own.
TEST_F(JournalCounts, ARunLeftOpenIsEndedInTheJournalWhenOpened) {
    writeList(QStringLiteral("[Фильм]\r\n0=Да\r\nSentDuringVoting=1\r\n[Другое]\r\n0=Да\r\n"));
    const QString film = QStringLiteral("Фильм");
    const QDateTime now = QDateTime::currentDateTime();
    TakenMessage inTime = phoneMessage(film, QStringLiteral("A"), QStringLiteral("да"));
    inTime.takenAt = now.addSecs(-3000);
    inTime.serviceCentreTime = inTime.takenAt;
    ASSERT_TRUE(
        journal.append({JournalRecord::mark(JournalRecord::Type::Start, film, now.addSecs(-3600)),
                        {JournalRecord::Type::Message, inTime}}));

    const auto marks = [this] {
        QList<JournalRecord::Type> found;
        JournalReader reader(journal.path());
        reader.readMore([&found](const JournalRecord& r) {
            if (r.isMark()) {
                found << r.type;
            }
        });
        return found;
    };
    const QList<JournalRecord::Type> startAndEnd{JournalRecord::Type::Start,
                                                 JournalRecord::Type::End};
    open(film);
    EXPECT_EQ(text("answerCount", 0), QStringLiteral("1"));
    EXPECT_EQ(marks(), startAndEnd);
    // Opened again, the run is closed already: nothing more is written, the counts stay.
    open(QStringLiteral("Другое"));
    open(film);
    EXPECT_EQ(text("answerCount", 0), QStringLiteral("1"));
    EXPECT_EQ(marks(), startAndEnd);
}

// A journal the program never wrote: opening a voting says so and offers to set it aside;
// refused, the voting cannot start and the file stays as it was; accepted, a new journal starts.
TEST_F(JournalCounts, AJournalThatIsNotOursIsOfferedToBeSetAside) {
    writeList(List);
    const QByteArray foreign = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n", 18);
    folder.writeBytes(ReceivedJournal::fileName(), foreign);
    prompts.confirmWith(false);
    open(QStringLiteral("Фильм"));
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_TRUE(prompts.questions[0].text.contains(folder.file(ReceivedJournal::fileName())));
    EXPECT_TRUE(
        label(QStringLiteral("statusBar"))->text().contains(QStringLiteral("нельзя начать")));
    action(QStringLiteral("itmStart"))->trigger();
    EXPECT_FALSE(window->isVotingRunning());
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_TRUE(
        prompts.messages.back().text.startsWith(QStringLiteral("Голосование нельзя начать")));
    simulate(QStringLiteral("да"));
    EXPECT_EQ(folder.readBytes(ReceivedJournal::fileName()), foreign);

    prompts.confirmWith(true);
    open(QStringLiteral("Фильм"));
    EXPECT_TRUE(label(QStringLiteral("statusBar"))->text().contains(QStringLiteral("отложен")));
    const QStringList aside =
        QDir(folder.path()).entryList({QStringLiteral("Received-*.txt")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(folder.readBytes(aside[0]), foreign);
    simulate(QStringLiteral("да"));
    EXPECT_EQ(window->votes().total(), 1);
}

// A large journal is read on its own thread: the window shows how far it got, the voting
// commands wait for it, and then the counts are those of opening at once.
TEST_F(JournalCounts, ALargeJournalOpensOffTheWindowsThread) {
    writeList(List);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(journal.append(
            phoneMessage(QStringLiteral("Фильм"), QString::number(i),
                         i % 3 == 0 ? QStringLiteral("нет") : QStringLiteral("да"))));
    }
    window->setBackgroundOpenBytes(0);
    open(QStringLiteral("Фильм"));
    auto* progress = window->findChild<QProgressBar*>(QStringLiteral("openProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(action(QStringLiteral("itmStart"))->isEnabled());
    EXPECT_FALSE(action(QStringLiteral("itmOpenVoting"))->isEnabled());
    ASSERT_TRUE(
        waitFor([&] { return !window->session().isOpening() && !progress->isVisible(); }, 10000));
    EXPECT_EQ(rows(), (std::array<QString, 2>{"200", "100"}));
    EXPECT_TRUE(action(QStringLiteral("itmStart"))->isEnabled());
    EXPECT_TRUE(action(QStringLiteral("itmOpenVoting"))->isEnabled());
    EXPECT_TRUE(action(QStringLiteral("itmExport"))->isEnabled());
}
