/*
 * Types messages into the simulation command and checks the counts, the labels and the bars that
 * come of them. CountingTest goes through a table of messages against one voting of five points;
 * ResultsTest checks the captions and widths of the bars in both display modes. The last tests use
 * VoteCounter and ResultsLayout without a window, for totals near the 32-bit limit. The window
 * tests share the fixture of MainWindowTest, which starts a new window for each test.
 */
#include "app/Twips.h"
#include "tests/app/FormDriver.h"
#include "voting/ResultsLayout.h"

#include <array>
#include <limits>
#include <QRadioButton>

namespace {

// Points 0..4: ДАЖЕ before ДА with its alternatives, so that ДА must match a whole entry; an
// answer that starts with a hyphen, НЕТ, and a point whose alternative starts with a full stop,
// saved with an empty last alternative (its list ends in an empty entry).
const QString Voting = QStringLiteral("[Тест]\r\n0=Даже\r\n1=Да,Da,Ага\r\n2=-Да\r\n3=Нет,Net\r\n"
                                      "4=Х,.Ю,\r\n\r\n");

// One message with the count typed beside it, and the votes that each of the five points must have
// afterwards. The texts are UTF-8.
struct CountCase {
    const char* name;
    const char* message;
    const char* count; // typed into the second input box
    std::array<qint32, PointCount> expected;
};

// Without this GoogleTest would print the raw bytes of the structure for a failed case.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

// A full stop after the answer cuts off the rest, so "ДА.-5" is one vote, not five, and "ДА-2.7"
// is two. A hyphen after the answer brings a repeat number: zero, a negative number, one past 16
// bits or no number at all counts nothing. Either sign at the very start belongs to the answer.
// Half counts go to the even neighbour: "2,5" gives 2 and "3,5" gives 4.
const CountCase CountCases[] = {
    {"FullStopCutsTheRest", "да.", "1", {0, 1, 0, 0, 0}},
    {"RepeatSuffix", "ДА-3", "1", {0, 3, 0, 0, 0}},
    {"RepeatZeroCountsNothing", "ДА-0", "1", {0, 0, 0, 0, 0}},
    {"NegativeRepeatCountsNothing", "ДА--2", "1", {0, 0, 0, 0, 0}},
    {"HyphenFirstIsPartOfAnswer", "-ДА", "1", {0, 0, 1, 0, 0}},
    {"FullStopFirstIsPartOfAnswer", ".ю", "1", {0, 0, 0, 0, 1}},
    {"FullStopBeforeSuffix", "ДА.-5", "1", {0, 1, 0, 0, 0}},
    {"FractionAfterHyphenCutAtStop", "ДА-2.7", "1", {0, 2, 0, 0, 0}},
    {"SpacesAroundAndMixedCase", "  Да  ", "1", {0, 1, 0, 0, 0}},
    {"WholeEntryOnlyDaDoesNotMatchDazhe", "ДА", "1", {0, 1, 0, 0, 0}},
    {"LongerAnswerMatchesItsOwnPoint", "ДАЖЕ", "1", {1, 0, 0, 0, 0}},
    {"AlternativeAnswer", "ага", "1", {0, 1, 0, 0, 0}},
    {"LatinAlternative", "net-2", "1", {0, 0, 0, 2, 0}},
    {"PrefixOfAnEntryDoesNotMatch", "НЕ", "1", {0, 0, 0, 0, 0}},
    {"SpacesBeforeRepeatNumber", "нет-  4", "1", {0, 0, 0, 4, 0}},
    {"ExponentInRepeat", "да-2e1", "1", {0, 20, 0, 0, 0}},
    {"RepeatAbove16BitsDropped", "да-40000", "1", {0, 0, 0, 0, 0}},
    {"RepeatNotANumberCountsNothing", "да-много", "1", {0, 0, 0, 0, 0}},
    {"EmptyTextNeverVotes", " -5", "1", {0, 0, 0, 0, 0}},
    {"OnlySpacesNeverVote", "   ", "3", {0, 0, 0, 0, 0}},
    {"EachSimulatedMessageStartsFromEnteredText", "да-3", "2", {0, 6, 0, 0, 0}},
    {"CountWithDecimalCommaHalfToEven", "да", "2,5", {0, 2, 0, 0, 0}},
    {"CountHalfRoundsUpToEven", "да", "3,5", {0, 4, 0, 0, 0}},
    {"CountWithDecimalPoint", "да", "2.5", {0, 2, 0, 0, 0}},
    {"CountNotANumber", "да", "два", {0, 0, 0, 0, 0}},
    {"CountZero", "да", "0", {0, 0, 0, 0, 0}},
    {"CountNegative", "да", "-3", {0, 0, 0, 0, 0}},
    {"CountAbove16Bits", "да", "40000", {0, 0, 0, 0, 0}},
};

class CountingTest : public MainWindowTest, public ::testing::WithParamInterface<CountCase> {};

} // namespace

TEST_P(CountingTest, CountsTypedMessageIntoItsRow) {
    const CountCase& c = GetParam();
    // The window is already running when the list is written, so the open command has to read the
    // file afresh.
    writeList(Voting);
    open(QStringLiteral("Тест"));
    simulate(QString::fromUtf8(c.message), QString::fromUtf8(c.count));

    // The total is added up from the expected points, so the total label is checked against the
    // same case without a field of its own.
    qint64 total = 0;
    for (int point = 0; point < PointCount; ++point) {
        EXPECT_EQ(window->votes().PointCounts()[point], c.expected[point]) << "point " << point;
        // Every point is present, so row i shows point i.
        EXPECT_EQ(text(QStringLiteral("answerCount"), point), QString::number(c.expected[point]));
        total += c.expected[point];
    }
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QString::number(total));
}

// The names become parts of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Messages, CountingTest, ::testing::ValuesIn(CountCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Widths are given in twips, with 5000 for a full bar.
struct BarExpect {
    const char* caption;
    double widthTwips;
};

} // namespace

class ResultsTest : public MainWindowTest {
protected:
    void load(const QString& points) {
        writeList(QStringLiteral("[Р]\r\n") + points);
        open(QStringLiteral("Р"));
    }
    // Checks the rows given, from the top, and leaves the others alone. The expected width goes
    // through Twips::toPixels() too, so it is rounded as a pixel width. The bar and its frame both
    // repeat the caption as their tool tip.
    void expectBars(std::initializer_list<BarExpect> bars) {
        int i = 0;
        for (const BarExpect& bar : bars) {
            QLabel* graf = label(QStringLiteral("answerBar"), i);
            EXPECT_EQ(graf->text(), QString::fromUtf8(bar.caption)) << "row " << i;
            EXPECT_EQ(graf->width(), Twips::toPixels(bar.widthTwips)) << "row " << i;
            EXPECT_EQ(graf->toolTip(), graf->text()) << "row " << i;
            EXPECT_EQ(label(QStringLiteral("barFrame"), i)->toolTip(), graf->text()) << "row " << i;
            ++i;
        }
    }
    // Mode 1 shows counts, with the largest as a full bar; mode 2 shows percentages of the total.
    void clickMode(int index) {
        child<QRadioButton>(window.get(), QStringLiteral("displayMode_%1").arg(index))->click();
    }
};

TEST_F(ResultsTest, ValuesScaleToLargestCount) {
    load(QStringLiteral("0=Да\r\n1=Нет\r\n2=Ну\r\n"));
    simulate(QStringLiteral("да-2"));
    simulate(QStringLiteral("нет-4"));
    simulate(QStringLiteral("ну-3"));
    // The largest count, 4, fills the bar: 2 gives 5000 * 2 / 4 = 2500 and 3 gives 3750.
    expectBars({{"2", 2500}, {"4", 5000}, {"3", 3750}, {"0", 0}, {"0", 0}});
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("9"));
}

TEST_F(ResultsTest, PercentagesRoundHalvesToEven) {
    load(QStringLiteral("0=Да\r\n1=Нет\r\n"));
    simulate(QStringLiteral("да"));
    simulate(QStringLiteral("нет-7"));
    clickMode(2);
    // One of eight votes is 12.5%, which goes to the even 12; seven of eight is 87.5%, which goes
    // to 88. The width follows the rounded figure at 50 twips for one percent: 12 * 50 = 600.
    expectBars({{"12%", 600}, {"88%", 4400}, {"0%", 0}, {"0%", 0}, {"0%", 0}});
    // New votes keep the chosen mode.
    simulate(QStringLiteral("да"));
    // Now 2 of 9 is 22.2% and 7 of 9 is 77.8%, so the widths are 22 * 50 = 1100 and 78 * 50 =
    // 3900.
    expectBars({{"22%", 1100}, {"78%", 3900}});
    clickMode(1);
    expectBars({{"2", 5000.0 * 2 / 7}, {"7", 5000}});
}

TEST_F(ResultsTest, EqualThirds) {
    load(QStringLiteral("0=А\r\n1=Б\r\n2=В\r\n"));
    clickMode(2);
    for (const char* message : {"а", "б", "в"}) {
        simulate(QString::fromUtf8(message));
    }
    // The three add up to 99%: the missing percent is not given to any of them.
    expectBars({{"33%", 1650}, {"33%", 1650}, {"33%", 1650}, {"0%", 0}, {"0%", 0}});
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("3"));
}

TEST_F(ResultsTest, AllZeroShowsEmptyBars) {
    load(QStringLiteral("0=Да\r\n1=Нет\r\n"));
    // With no votes both the largest count and the total are zero, so neither mode may divide by
    // them.
    expectBars({{"0", 0}, {"0", 0}, {"0", 0}, {"0", 0}, {"0", 0}});
    clickMode(2);
    expectBars({{"0%", 0}, {"0%", 0}, {"0%", 0}, {"0%", 0}, {"0%", 0}});
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("0"));
}

TEST_F(ResultsTest, PointCountsPast16Bits) {
    load(QStringLiteral("0=Да\r\n"));
    // A single message stays within 16 bits, but the sum may go past them: 2 * 32767 + 1 = 65535.
    simulate(QStringLiteral("да-32767"), QStringLiteral("2"));
    simulate(QStringLiteral("да"));
    EXPECT_EQ(window->votes().PointCounts()[0], 65535);
    EXPECT_EQ(text(QStringLiteral("answerCount"), 0), QStringLiteral("65535"));
    EXPECT_EQ(label(QStringLiteral("totalCount"))->text(), QStringLiteral("65535"));
}

// Counting without a window: the limits that the menu command cannot reach in reasonable time.
TEST(VoteCounterLimits, TotalStopsAt32Bits) {
    VoteCounter counter;
    counter.setAnswers({QStringLiteral("да"), QStringLiteral("нет"), {}, {}, {}});
    const qint64 max = std::numeric_limits<qint32>::max();
    // Stops once less than one more full message is needed: 65538 messages of 32767 give
    // 2147483646, one short of the limit.
    while (counter.total() < max - 32767) {
        counter.countMessage(QStringLiteral("да-32767"));
    }
    // Of this message a single vote still fits, and the one after it adds nothing. A message that
    // passes the limit is thus cut down to the room left, not dropped whole.
    counter.countMessage(QStringLiteral("нет-32767"));
    counter.countMessage(QStringLiteral("нет-32767"));
    EXPECT_EQ(counter.total(), max);
    EXPECT_GT(counter.PointCounts()[1], 0);
    EXPECT_EQ(qint64(counter.PointCounts()[0]) + counter.PointCounts()[1], max);
}

TEST(VoteCounterLimits, PercentOfLargeTotals) {
    EXPECT_EQ(ResultsLayout::percent(1, 200), 0); // 0.5
    EXPECT_EQ(ResultsLayout::percent(3, 200), 2); // 1.5
    // Multiplying this count by 100 does not fit in 32 bits, so the percentage needs wider
    // arithmetic.
    EXPECT_EQ(ResultsLayout::percent(2147483647, 2147483647), 100);
    EXPECT_EQ(ResultsLayout::percent(1073741823, 2147483647), 50); // just below a half
}
