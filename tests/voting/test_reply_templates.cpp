/*
 * Follows a reply to a voter from choice to text: the outcome of a message picks a reply kind, the
 * kind's template is kept in the voting's section of the list file, and its placeholders are
 * filled with the answer, the votes and the voting's name. Two tables check filling and refusal on
 * plain strings. The storage tests write a small list file into a temporary folder, store
 * templates through VotingList and read them back, looking at the raw bytes where it matters that
 * nothing was written or that a key stayed.
 */
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "voting/ReplyTemplates.h"

#include <gtest/gtest.h>

namespace {

struct ExpandCase {
    // Becomes part of the test's name, so it must be unique in the table and made of ASCII letters
    // and digits.
    const char* name;
    const char16_t* templateText;
    const char16_t* expected;
};

// GoogleTest finds this by the argument's namespace. Without it a failure would print the struct's
// raw bytes, which are mere pointers.
void PrintTo(const ExpandCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyExpand : public testing::TestWithParam<ExpandCase> {};

TEST_P(ReplyExpand, FillsKnownPlaceholdersOnly) {
    const ExpandCase& c = GetParam();
    // The voting's name holds "{votes}" itself. In the row "All" it must come out as written: a
    // filler that ran over its own result again would turn it into "Финал 3".
    EXPECT_EQ(ReplyText::expand(QString::fromUtf16(c.templateText), QStringLiteral("ДА"), 3,
                                QStringLiteral("Финал {votes}")),
              QString::fromUtf16(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    ReplyTemplates, ReplyExpand,
    testing::Values(ExpandCase{"Plain", u"Спасибо!", u"Спасибо!"},
                    ExpandCase{"All", u"{answer}: {votes} в «{voting}»",
                               u"ДА: 3 в «Финал {votes}»"},
                    ExpandCase{"Repeated", u"{votes}{votes}", u"33"},
                    ExpandCase{"LoneBraces", u"{ {} }", u"{ {} }"},
                    ExpandCase{"UnknownStays", u"{name} {answer}", u"{name} ДА"}),
    [](const testing::TestParamInfo<ExpandCase>& info) { return info.param.name; });

TEST(ReplyTemplates, AnUnknownPlaceholderIsNamed) {
    // Placeholder names are case-sensitive, so {Votes} is unknown although {votes} is not. Only
    // the first unknown one is named, and {x} after it is left out.
    EXPECT_EQ(ReplyText::unknownPlaceholder(QStringLiteral("{answer} {Votes} {x}")),
              std::optional<QString>(QStringLiteral("{Votes}")));
    // Empty braces are plain text and not an unknown placeholder.
    EXPECT_EQ(ReplyText::unknownPlaceholder(QStringLiteral("{answer}, {votes}, {voting} {}")),
              std::nullopt);
}

TEST(ReplyTemplates, EachOutcomeEarnsItsKindOrNone) {
    using Fate = CountOutcome::Fate;
    CountOutcome counted{Fate::Counted, 1, 2};
    EXPECT_EQ(replyKindFor(counted), ReplyKind::Accepted);
    // The fate stays Counted; the flag alone turns the reply from Accepted into Changed.
    counted.replacedEarlier = true;
    EXPECT_EQ(replyKindFor(counted), ReplyKind::Changed);
    EXPECT_EQ(replyKindFor({Fate::RepeatedVote}), ReplyKind::OverLimit);
    EXPECT_EQ(replyKindFor({Fate::NoAnswer}), ReplyKind::NoSuchAnswer);
    // The same fate gave NoSuchAnswer just above. Lateness goes first, so a wrong answer sent
    // after the end is told that the voting is closed.
    CountOutcome late{Fate::NoAnswer};
    late.afterEnd = true;
    EXPECT_EQ(replyKindFor(late), ReplyKind::Closed);
    EXPECT_EQ(replyKindFor({Fate::OutsideTime}), ReplyKind::Closed);
    for (Fate silent : {Fate::Incomplete, Fate::EmptyText, Fate::Undecodable, Fate::DeliveryReport,
                        Fate::NoVotes, Fate::RepeatedMessage, Fate::Replaced}) {
        EXPECT_EQ(replyKindFor({silent}), std::nullopt) << CountFate::text(silent).toStdString();
    }
    // Walking all() means a kind added there is checked too: its name must lead back to the same
    // kind.
    for (ReplyKind kind : ReplyKinds::all()) {
        EXPECT_EQ(ReplyKinds::fromName(ReplyKinds::name(kind)), kind);
    }
}

TEST(ReplyTemplates, AreKeptInTheVotingsSectionAndAbsentMeansNoReply) {
    TempProgramFolder folder;
    const QString list = folder.file(QStringLiteral("List.ini"));
    // The second section is there to show later that storing replies for one voting leaves its
    // neighbour without any.
    folder.writeBytes(QStringLiteral("List.ini"),
                      "[Финал]\r\n0=ДА,\r\n1=НЕТ,\r\n[Другое]\r\n0=A,\r\n");
    EXPECT_FALSE(VotingList::readReplies(list, QStringLiteral("Финал")).any());

    ReplyTemplates replies;
    replies.setText(ReplyKind::Accepted, QStringLiteral("Голос за {answer} учтён"));
    replies.setText(ReplyKind::Closed, QStringLiteral("Голосование закрыто\r\nспасибо"));
    EXPECT_EQ(VotingList::writeReplies(list, QStringLiteral("Финал"), replies), std::nullopt);
    const ReplyTemplates back = VotingList::readReplies(list, QStringLiteral("Финал"));
    EXPECT_EQ(back.text(ReplyKind::Accepted), QStringLiteral("Голос за {answer} учтён"));
    // One line per key: a line break becomes a space.
    EXPECT_EQ(back.text(ReplyKind::Closed), QStringLiteral("Голосование закрыто  спасибо"));
    EXPECT_EQ(back.text(ReplyKind::Changed), QString());
    EXPECT_FALSE(VotingList::readReplies(list, QStringLiteral("Другое")).any());

    // A voting that is not in the list is an error for the writer.
    EXPECT_TRUE(VotingList::writeReplies(list, QStringLiteral("Нет такого"), replies).has_value());
}

struct RefusedCase {
    const char* name;
    const char16_t* templateText;
    const char16_t* reasonHolds; // "" when the template is kept
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyRefused : public testing::TestWithParam<RefusedCase> {};

// What the file could not keep as written is refused before anything is stored.
TEST_P(ReplyRefused, SaysWhy) {
    const RefusedCase& c = GetParam();
    const QString text = QString::fromUtf16(c.templateText);
    const QString why = ReplyText::whyRefused(text, CodePage::FileEncoding::Ansi);
    const QString expected = QString::fromUtf16(c.reasonHolds);
    // A kept template needs an exact comparison: contains() finds an empty string in any text, so
    // a wrong refusal would pass unseen.
    if (expected.isEmpty()) {
        EXPECT_EQ(why, QString());
    } else {
        EXPECT_TRUE(why.contains(expected)) << why.toStdString();
    }
}

// The longest row is twelve sentences of 21 characters with 11 spaces between them, 263 in all,
// which is over the 254 the reason must mention. Braces around a number or a space are text, while
// a Cyrillic word in braces is an unknown placeholder.
INSTANTIATE_TEST_SUITE_P(
    ReplyTemplates, ReplyRefused,
    testing::Values(
        RefusedCase{"Empty", u"", u""},
        RefusedCase{"KnownPlaceholders", u"«{answer}» x{votes}: {voting} { }", u""},
        RefusedCase{"LineBreakIsASpace", u"Спасибо!\nДо встречи", u""},
        RefusedCase{"UnknownPlaceholder", u"Спасибо, {name}!", u"«{name}»"},
        RefusedCase{"CyrillicPlaceholder", u"Спасибо, {имя}!", u"«{имя}»"},
        RefusedCase{"NumberInBracesIsText", u"Голосуйте {1} раз", u""},
        RefusedCase{"Bracket", u"Голос [ДА] учтён", u"«[»"},
        RefusedCase{"NotInWindows1251", u"Спасибо 🎉", u"Windows-1251"},
        RefusedCase{"LongerThanAValue",
                    u"Спасибо за ваш голос! Спасибо за ваш голос! Спасибо за ваш голос! Спасибо "
                    u"за ваш голос! Спасибо за ваш голос! Спасибо за ваш голос! Спасибо за ваш "
                    u"голос! Спасибо за ваш голос! Спасибо за ваш голос! Спасибо за ваш голос! "
                    u"Спасибо за ваш голос! Спасибо за ваш голос!",
                    u"254"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(ReplyTemplates, RulesAndRepliesAreStoredTogetherOrNotAtAll) {
    TempProgramFolder folder;
    const QString list = folder.file(QStringLiteral("List.ini"));
    const QByteArray before = "[Финал]\r\n0=ДА,\r\n1=НЕТ,\r\n";
    folder.writeBytes(QStringLiteral("List.ini"), before);
    VotingRules rules;
    rules.setPerNumber(VotingRules::PerNumber::Last);
    ReplyTemplates replies;
    replies.setText(ReplyKind::Changed, QStringLiteral("Голос изменён на {answer}"));
    // One template that can be stored goes together with one that cannot because of its brackets.
    // The good one and the rules must then stay out of the file as well.
    replies.setText(ReplyKind::Closed, QStringLiteral("Итоги в [эфире]"));
    const auto refused =
        VotingList::writeRulesAndReplies(list, QStringLiteral("Финал"), rules, replies);
    ASSERT_TRUE(refused.has_value());
    // The refusal names the reply at fault, so the operator can tell which of several templates to
    // change.
    EXPECT_TRUE(refused->contains(QStringLiteral("«Ответ: голосование закрыто»")))
        << refused->toStdString();
    // Comparing bytes also catches a half-done write that a reader of the keys would overlook.
    EXPECT_EQ(folder.readBytes(QStringLiteral("List.ini")), before);

    replies.setText(ReplyKind::Closed, QString());
    ASSERT_EQ(VotingList::writeRulesAndReplies(list, QStringLiteral("Финал"), rules, replies),
              std::nullopt);
    EXPECT_EQ(VotingList::readRules(list, QStringLiteral("Финал")), rules);
    EXPECT_EQ(VotingList::readReplies(list, QStringLiteral("Финал")), replies);
    // The templates left empty add no keys; one emptied later keeps its key, empty.
    const QByteArray stored = folder.readBytes(QStringLiteral("List.ini"));
    EXPECT_TRUE(stored.contains("ReplyChanged="));
    EXPECT_FALSE(stored.contains("ReplyAccepted"));
    replies.setText(ReplyKind::Changed, QString());
    ASSERT_EQ(VotingList::writeRulesAndReplies(list, QStringLiteral("Финал"), rules, replies),
              std::nullopt);
    // The line end right after the sign shows that the value is empty. Such a key then reads as no
    // reply, just like a missing one.
    EXPECT_TRUE(folder.readBytes(QStringLiteral("List.ini")).contains("ReplyChanged=\r\n"));
    EXPECT_FALSE(VotingList::readReplies(list, QStringLiteral("Финал")).any());
}

} // namespace
