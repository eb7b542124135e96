/*
 * Checks how the counting rules of a voting are kept in the list file and how the results of a
 * voting are exported to CSV. The rule tests put raw section text into a temporary folder, read it
 * with readRules, store rules with writeRules and compare values or exact bytes. The export tests
 * feed messages through setVoting, begin, add and end in that order, write a summary file and a
 * message file, then parse both back into rows. Tests that touch the disk make their own folder,
 * so they share only the constant start time.
 */
#include "files/INIFuncs.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "voting/ResultsExport.h"
#include "voting/VotingList.h"
#include "voting/VotingRules.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTimeZone>

namespace {

// RFC 4180 read back independently of the writer: quoted fields, doubled quotes, CR LF rows.
QList<QStringList> parseCsv(const QString& text) {
    // One pass with a single bit of state: inside quotes, commas and line breaks are plain text,
    // outside they end a field or a row.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing quote. For the input "a""b"
            // the first inner quote sees another one after it, adds one quote to the field and
            // skips the second, giving a"b; in the other order the field would close early.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u',') {
            row << field;
            // Only the pair CR LF ends a row. A lone CR or LF outside quotes falls through to the
            // last branch and becomes part of the field, so a writer using bare line feeds would
            // show up as too few rows.
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    Q_UNUSED(any);
    // Flushes a last row that has no CR LF. Text ending in CR LF leaves both the field and the row
    // empty here, so no extra row appears; an empty text gives no rows at all.
    if (!field.isEmpty() || !row.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

QString readUtf8WithBom(const QString& path) {
    QFile file(path);
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion cannot be used in a function
    // that returns a value. If the file does not open, the text comes back empty, parses to no
    // rows, and the row count assertion in the calling test stops it before any indexing.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "a spreadsheet needs the BOM for Cyrillic";
    return QString::fromUtf8(bytes.mid(3));
}

// A fixed offset of 3 * 3600 seconds, so the expected times ending in +03:00 do not depend on the
// time zone of the machine running the tests.
const QDateTime T0(QDate(2026, 3, 1), QTime(10, 0), QTimeZone(3 * 3600));

} // namespace

TEST(VotingRulesFile, SectionsWithoutRuleKeysCountAsBeforeAndNewOnesStoreEveryRule) {
    TempProgramFolder folder;
    const QString list = folder.file(VotingList::FileName);
    VotingList::PointInputs points;
    points[0] = VotingList::PointInput{QStringLiteral("Да"), QStringLiteral("Ага")};
    // The second section is made by the same functions that build a new voting: the answers first,
    // then the rule lines, which belong to the section only because they follow it directly.
    const QString created = VotingList::sectionText(QStringLiteral("Новое"), points) +
                            VotingList::rulesText(VotingRules::forNewVoting());
    folder.writeBytes(VotingList::FileName,
                      QStringLiteral("[Старое]\r\n0=Да,\r\n\r\n").toUtf8() + created.toUtf8());

    // A section without rule keys reads as a default VotingRules, in which repeatSuffix is on.
    // Changing that default would change how votings stored without these keys are counted.
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Старое")), VotingRules{});
    EXPECT_TRUE(VotingList::readRules(list, QStringLiteral("Старое")).repeatSuffix);
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Новое")), VotingRules::forNewVoting());

    const VotingRules ticked{true, false, true};
    // The name is given in lower case on purpose: writeRules finds the section regardless of case,
    // while withoutVoting, used further down, matches the exact case.
    ASSERT_EQ(VotingList::writeRules(list, QStringLiteral("старое"), ticked), std::nullopt);
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Старое")), ticked);
    // The points and the other voting are as they were; the listing still shows two votings.
    EXPECT_EQ(ReadIni(list, QStringLiteral("Старое"), QStringLiteral("0"), QString()),
              QStringLiteral("Да,"));
    const QString text = QString::fromUtf8(folder.readBytes(VotingList::FileName));
    EXPECT_EQ(VotingList::names(text),
              (QStringList{QStringLiteral("Старое"), QStringLiteral("Новое")}));
    // New keys go right after the last key line of the section, before the blank line that
    // separates it from the next one.
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Старое]\r\n0=Да,\r\nOneVotePerNumber=1\r\n")));
    // Deleting a voting takes its rules along.
    EXPECT_FALSE(VotingList::withoutVoting(text, QStringLiteral("Старое")).contains(u'1'));

    const QByteArray before = folder.readBytes(VotingList::FileName);
    // An unknown name is reported as a failure and does not create a section; the byte comparison
    // that follows proves the file was not rewritten.
    EXPECT_NE(VotingList::writeRules(list, QStringLiteral("Нет такого"), ticked), std::nullopt);
    EXPECT_EQ(folder.readBytes(VotingList::FileName), before);
}

// A value that cannot be understood gives the default of its rule, not off: "yes" leaves
// repeatSuffix on because on is its default. Spaces around a value are ignored, so " 1 " still
// switches a rule on, and the missing key leaves sentDuringVoting off.
TEST(VotingRulesFile, ValuesThatAreNeitherZeroNorOneKeepTheOldMeaning) {
    TempProgramFolder folder;
    folder.writeBytes(VotingList::FileName,
                      "[A]\r\n0=X,\r\nRepeatSuffix=yes\r\nOneVotePerNumber= 1 \r\n");
    const VotingRules rules = VotingList::readRules(folder.file(VotingList::FileName), "A");
    EXPECT_TRUE(rules.repeatSuffix);
    EXPECT_TRUE(rules.oneVotePerNumber);
    EXPECT_FALSE(rules.sentDuringVoting);
}

namespace {

struct PerNumberCase {
    const char* name;
    const char* keys; // the rule lines of the section
    VotingRules::PerNumber rule;
    // Expected votesPerNumber after reading; 0 means that no limit is in force, also when another
    // rule has overruled the limit in the file.
    int limit;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case name instead of
// the raw bytes of the struct.
void PrintTo(const PerNumberCase& c, std::ostream* os) {
    *os << c.name;
}

class PerNumberRule : public testing::TestWithParam<PerNumberCase> {};

} // namespace

// The rule of a number's votes as a section holds it, and stored back: at most one of the three
// on, whatever the file held.
TEST_P(PerNumberRule, ReadsWithItsPrecedenceAndStoresOneRule) {
    const PerNumberCase& c = GetParam();
    TempProgramFolder folder;
    const QString list = folder.file(VotingList::FileName);
    folder.writeBytes(VotingList::FileName, QByteArray("[A]\r\n0=X,\r\n") + c.keys);
    const VotingRules rules = VotingList::readRules(list, "A");
    EXPECT_EQ(rules.perNumber(), c.rule);
    EXPECT_EQ(rules.votesPerNumber, c.limit);
    // Adds up the three switches to show that reading clears the losing rules. With all three keys
    // in the file the result is 1 + 0 + 0, since the limit of 4 is dropped to 0; with no rule the
    // sum is 0.
    EXPECT_EQ(int(rules.oneVotePerNumber) + int(rules.lastVotePerNumber) +
                  int(rules.votesPerNumber > 0),
              c.rule == VotingRules::PerNumber::Every ? 0 : 1);

    // Storing what was just read and reading it again must give equal rules, also where the
    // section already held conflicting or invalid keys.
    ASSERT_EQ(VotingList::writeRules(list, "A", rules), std::nullopt);
    EXPECT_EQ(VotingList::readRules(list, "A"), rules);
}

// Limits from 1 to 9999 count. Zero, a negative number, a word and 10000 all mean no limit; 10000
// is not cut down to 9999. When several keys are on, one vote per number wins, then the limit,
// then the last vote. The case names become part of the test names, so they must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    VotingRulesFile, PerNumberRule,
    testing::Values(
        PerNumberCase{"None", "", VotingRules::PerNumber::Every, 0},
        PerNumberCase{"Last", "LastVotePerNumber=1\r\n", VotingRules::PerNumber::Last, 0},
        PerNumberCase{"Limit", "VotesPerNumber= 5 \r\n", VotingRules::PerNumber::UpTo, 5},
        PerNumberCase{"LimitZeroIsNone", "VotesPerNumber=0\r\n", VotingRules::PerNumber::Every, 0},
        PerNumberCase{"NegativeLimitIsNone", "VotesPerNumber=-3\r\n", VotingRules::PerNumber::Every,
                      0},
        PerNumberCase{"WordIsNone", "VotesPerNumber=три\r\n", VotingRules::PerNumber::Every, 0},
        PerNumberCase{"PastTheLargestIsNone", "VotesPerNumber=10000\r\n",
                      VotingRules::PerNumber::Every, 0},
        PerNumberCase{"LargestLimit", "VotesPerNumber=9999\r\n", VotingRules::PerNumber::UpTo,
                      9999},
        PerNumberCase{"OneVoteBeforeAll",
                      "LastVotePerNumber=1\r\nVotesPerNumber=4\r\nOneVotePerNumber=1\r\n",
                      VotingRules::PerNumber::First, 0},
        PerNumberCase{"LimitBeforeLast", "LastVotePerNumber=1\r\nVotesPerNumber=4\r\n",
                      VotingRules::PerNumber::UpTo, 4}),
    [](const testing::TestParamInfo<PerNumberCase>& info) { return info.param.name; });

// Zero is a valid tolerance and spaces are ignored, but a negative number, a word or a number that
// is too large gives the default instead of the nearest allowed value.
TEST(VotingRulesFile, TimeToleranceSetting) {
    EXPECT_EQ(timeToleranceSeconds(QStringLiteral("60")), 60);
    EXPECT_EQ(timeToleranceSeconds(QStringLiteral(" 0 ")), 0);
    EXPECT_EQ(timeToleranceSeconds(QStringLiteral("-5")), DefaultTimeToleranceSeconds);
    EXPECT_EQ(timeToleranceSeconds(QStringLiteral("минута")), DefaultTimeToleranceSeconds);
    EXPECT_EQ(timeToleranceSeconds(QStringLiteral("99999999")), DefaultTimeToleranceSeconds);
}

TEST(ResultsExportFiles, ReadBackFieldByFieldWithCyrillicAndQuotes) {
    TempProgramFolder folder;
    VotingResults results;
    // The name and the first answer hold commas and quotes to exercise the quoting of the writer.
    // The empty point between the two answers must not produce a row in the summary.
    results.setVoting(QStringLiteral("Вопрос \"дня\", итог"),
                      {QStringLiteral("Да,Da,\"Ага\""), QString(), QStringLiteral("Нет,Net"),
                       QString(), QString()},
                      VotingRules{});
    results.begin(T0);
    // One message object is reused, so fields not set again carry over: all four messages have the
    // same times, and the last two share a sender.
    TakenMessage m;
    m.sender = QStringLiteral("+79001234567");
    m.takenAt = T0.addSecs(30);
    m.serviceCentreTime = T0.addSecs(25);
    m.text = QStringLiteral("да-3");
    results.add(m);
    m.sender = QStringLiteral("Банк");
    m.text = QStringLiteral("Скажу \"нет\",\nи всё");
    results.add(m);
    m.sender = QStringLiteral("+79007654321");
    m.text = QStringLiteral("=1+2");
    results.add(m);
    m.text = QStringLiteral("нет");
    results.add(m);
    results.end(T0.addSecs(600));

    const auto files = ResultsExport::fileNames(folder.path(), results.name());
    ASSERT_EQ(ResultsExport::writeCsvFiles(results, files), std::nullopt);

    const QList<QStringList> summary = parseCsv(readUtf8WithBom(files.results));
    // Stops the test before a short list is indexed, and allows further rows after the ones
    // checked here.
    ASSERT_GE(summary.size(), 11);
    EXPECT_EQ(summary[0], (QStringList{"Ответ", "Альтернативы", "Голосов", "Процент"}));
    // The suffix in "да-3" gives three votes, and "нет" gives one, so the shares are 3 of 4 and 1
    // of 4. Answers are shown in upper case, and the alternatives stay together in one field
    // although they contain a comma.
    EXPECT_EQ(summary[1], (QStringList{"ДА", "DA,\"АГА\"", "3", "75"}));
    EXPECT_EQ(summary[2], (QStringList{"НЕТ", "NET", "1", "25"}));
    // The blank line between the two tables parses as a row with one empty field, not as an empty
    // row.
    EXPECT_EQ(summary[3], QStringList{QString()});
    EXPECT_EQ(summary[4], (QStringList{"Голосование", "Вопрос \"дня\", итог"}));
    EXPECT_EQ(summary[5], (QStringList{"Начало", "2026-03-01T10:00:00+03:00"}));
    EXPECT_EQ(summary[6], (QStringList{"Окончание", "2026-03-01T10:10:00+03:00"}));
    EXPECT_EQ(summary[7], (QStringList{"Голосов", "4"}));
    EXPECT_EQ(summary[8], (QStringList{"Сообщений", "4"}));
    // Four messages came from three senders, because "=1+2" and "нет" share a number. The message
    // from "Банк" and the formula match no answer, which makes the two not counted.
    EXPECT_EQ(summary[9], (QStringList{"Участников", "3"}));
    EXPECT_EQ(summary[10], (QStringList{"Не учтено", "2"}));

    const QList<QStringList> rows = parseCsv(readUtf8WithBom(files.messages));
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], (QStringList{"Время приема", "Время центра SMS", "Отправитель", "Текст",
                                    "Ответ", "Голосов", "Причина"}));
    EXPECT_EQ(rows[1], (QStringList{"2026-03-01T10:00:30+03:00", "2026-03-01T10:00:25+03:00",
                                    "+79001234567", "да-3", "ДА", "3", "учтено"}));
    EXPECT_EQ(rows[2][2], QStringLiteral("Банк"));
    EXPECT_EQ(rows[2][3], QStringLiteral("Скажу \"нет\",\nи всё"));
    EXPECT_EQ(rows[2][6], QStringLiteral("нет такого ответа"));
    // A formula stays text in a spreadsheet.
    EXPECT_EQ(rows[3][3], QStringLiteral("'=1+2"));
    EXPECT_EQ(rows[4][4], QStringLiteral("НЕТ"));
}

// With the last-vote rule the later "нет" takes back all three votes of "да-3". The answer that
// lost them stays in the summary with 0, and the share is worked out from the one vote left, so it
// is 100.
TEST(ResultsExportFiles, UnderTheLastVoteAReplacedVoteGivesNothing) {
    TempProgramFolder folder;
    VotingResults results;
    VotingRules rules;
    rules.setPerNumber(VotingRules::PerNumber::Last);
    results.setVoting(QStringLiteral("В"), {QStringLiteral("Да"), QStringLiteral("Нет")}, rules);
    results.begin(T0);
    TakenMessage m;
    m.sender = QStringLiteral("+79001234567");
    m.takenAt = T0.addSecs(30);
    m.serviceCentreTime = T0.addSecs(25);
    m.text = QStringLiteral("да-3");
    results.add(m);
    m.text = QStringLiteral("нет");
    results.add(m);
    results.end(T0.addSecs(600));

    const auto files = ResultsExport::fileNames(folder.path(), results.name());
    ASSERT_EQ(ResultsExport::writeCsvFiles(results, files), std::nullopt);
    const QList<QStringList> summary = parseCsv(readUtf8WithBom(files.results));
    ASSERT_GE(summary.size(), 11);
    EXPECT_EQ(summary[1], (QStringList{"ДА", "", "0", "0"}));
    EXPECT_EQ(summary[2], (QStringList{"НЕТ", "", "1", "100"}));
    EXPECT_EQ(summary[8], (QStringList{"Сообщений", "2"}));
    EXPECT_EQ(summary[10], (QStringList{"Не учтено", "1"}));
    const QList<QStringList> rows = parseCsv(readUtf8WithBom(files.messages));
    ASSERT_EQ(rows.size(), 3);
    // Skips the two times and the sender, leaving text, answer, votes and reason. The replaced
    // message keeps its row, but its answer is cleared and its votes are 0.
    EXPECT_EQ(rows[1].mid(3), (QStringList{"да-3", "", "0", "заменен более поздним голосом"}));
    EXPECT_EQ(rows[2].mid(3), (QStringList{"нет", "НЕТ", "1", "учтено"}));
}

TEST(ResultsExportFiles, FileNamesStayInTheChosenFolder) {
    const auto files =
        ResultsExport::fileNames(QStringLiteral("/tmp/out"), QStringLiteral("../../etc/passwd"));
    // Separators become underscores and leading dots are dropped, so a voting name cannot lead out
    // of the folder. A name with nothing left, such as "..", falls back to "voting".
    EXPECT_EQ(files.results, QStringLiteral("/tmp/out/_.._etc_passwd-results.csv"));
    EXPECT_EQ(ResultsExport::safeFileName(QStringLiteral("..")), QStringLiteral("voting"));
    EXPECT_EQ(ResultsExport::safeFileName(QStringLiteral("Итог: 1/2")),
              QStringLiteral("Итог_ 1_2"));
}

TEST(ResultsExportFiles, AFolderThatCannotBeWrittenIsReported) {
    TempProgramFolder folder;
    VotingResults results;
    results.setVoting(QStringLiteral("В"), {QStringLiteral("Да")}, VotingRules{});
    // Neither level of this folder exists. The export must not pass over that silently: it returns
    // a message that contains the path.
    const auto files =
        ResultsExport::fileNames(folder.file(QStringLiteral("missing/deeper")), results.name());
    const auto failure = ResultsExport::writeCsvFiles(results, files);
    ASSERT_NE(failure, std::nullopt);
    EXPECT_TRUE(failure->contains(QStringLiteral("missing"))) << failure->toStdString();
}

TEST(VotingRulesFile, AListFileThatIsNoProfileIsLeftAsItWasAndTheWriteFails) {
    TempProgramFolder folder;
    QByteArray binary("[A]\r\n0=X,\r\n");
    // The zero byte is appended as a character and the rest with an explicit length, because a
    // plain string literal would end at the zero.
    binary.append('\0').append("\x01\x02", 2);
    folder.writeBytes(VotingList::FileName, binary);
    const auto failure = VotingList::writeRules(folder.file(VotingList::FileName), "A",
                                                VotingRules{true, true, true});
    EXPECT_NE(failure, std::nullopt);
    EXPECT_EQ(folder.readBytes(VotingList::FileName), binary);
    // Several keys in one rewrite: all or none.
    folder.writeBytes(VotingList::FileName, "[A]\r\n0=X,\r\n");
    // Keys the section does not have yet are added at its end in the order given.
    ASSERT_EQ(WriteIniValues(folder.file(VotingList::FileName), "A", {{"k1", "1"}, {"k2", "2"}}),
              std::nullopt);
    EXPECT_EQ(folder.readBytes(VotingList::FileName), "[A]\r\n0=X,\r\nk1=1\r\nk2=2\r\n");
}
