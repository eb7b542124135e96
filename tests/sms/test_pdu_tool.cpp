/*
 * Runs the PDU command line tool inside the test process through PduTool::run() and compares its
 * exit code, output and error text with a table of cases. A RunCase row reaches one shared test
 * body as googletest's parameter, so a new command needs only a new row. Three exit codes are told
 * apart: 0 for success, 1 for input that cannot be decoded or encoded, 2 for wrong usage. The last
 * test starts the built executable, where the bytes written and the real exit status can be seen.
 */
#include "tests/common/QtPrinters.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/pdu/PduTool.h"

#include <gtest/gtest.h>
#include <QProcess>

namespace {

// Octet by octet: centre 07 91 2143658709F1, first octet 04, sender 0B 91 0189674523F1, then 00
// 00, the time stamp, and length 02 with two packed septets. Digits are stored as swapped pairs,
// so 0189674523F1 reads 10987654321 with F as filler. The time stamp's last octet, 21, swaps to 12
// quarter hours, which is +03:00.
const QString Hi = QStringLiteral("07912143658709F1040B910189674523F1000080203201431521"
                                  "02C834");

struct RunCase {
    const char* name;
    QStringList args;
    int exitCode;
    QString out; // exact; an empty text expects no output
    // A prefix of the error text; when it is empty, nothing at all may be written there.
    QString errStart;
};

// googletest finds this by argument-dependent lookup; without it a failed case would be printed as
// the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class Tool : public ::testing::TestWithParam<RunCase> {
protected:
    TempProgramFolder folder;
};

TEST_P(Tool, OutputAndExitCode) {
    const RunCase& c = GetParam();
    const PduTool::Outcome outcome = PduTool::run(c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.out, c.out);
    // Every string starts with an empty prefix, so without this branch a case that expects no
    // error would accept any error text.
    if (c.errStart.isEmpty()) {
        EXPECT_EQ(outcome.err, QString());
    } else {
        EXPECT_TRUE(outcome.err.startsWith(c.errStart)) << outcome.err.toStdString();
    }
    // A usage error says why and shows one short usage line, not the whole help.
    if (c.exitCode == 2) {
        // The leading line break requires a line with the reason above the usage line.
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("\nUsage: quorvel-pdu ")))
            << outcome.err.toStdString();
        EXPECT_FALSE(outcome.err.contains(QStringLiteral("Exit status")))
            << outcome.err.toStdString();
    }
}

// The number after the dash counts octets without the service centre block: EncodeDefaults has 24
// octets, 8 of them for the centre, so 16. EncodeTooLong is one character more than 255 parts of
// 153 septets, and the part count is a single octet. DecodeEmptyMessage replaces the final 02C834
// with a zero length. DecodeEscapes expects control characters as escapes, which keeps the text on
// one line; its zone octet 29 is 21 with the sign bit set, hence -03:00.
INSTANTIATE_TEST_SUITE_P(
    Commands, Tool,
    ::testing::Values(
        RunCase{"Decode",
                {"decode", Hi},
                0,
                "sender: +10987654321\ntime: 2008-02-23T10:34:51+03:00\ntext: Hi\n",
                ""},
        RunCase{"DecodeSplitOverArguments",
                {"decode", Hi.left(16), Hi.mid(16)},
                0,
                "sender: +10987654321\ntime: 2008-02-23T10:34:51+03:00\ntext: Hi\n",
                ""},
        RunCase{"DecodeEscapes",
                // Text a\b<TAB>c<CR><LF> in UCS2.
                {"decode", "00"
                           "04"
                           "0B910189674523F1"
                           "0008"
                           "80203201431529"
                           "0E"
                           "0061005C0062000900630"
                           "00D000A"},
                0,
                "sender: +10987654321\ntime: 2008-02-23T10:34:51-03:00\ntext: a\\\\b\\tc\\r\\n\n",
                ""},
        RunCase{"DecodeReport",
                {"decode", "0006"
                           "3B"
                           "0B910189674523F1"
                           "80203201431500"
                           "80203201531521"
                           "00"},
                0,
                QStringLiteral("sender: +10987654321\ntime: 2008-02-23T10:34:51+00:00\n"
                               "text: Отчет о доставке: Доставлено +10987654321 Дата: "
                               "23.02.08  10:35:51\n"),
                ""},
        RunCase{"DecodeDamaged", {"decode", "0011"}, 1, "", "error: "},
        RunCase{"DecodeEmptyMessage",
                {"decode", Hi.left(Hi.size() - 6) + "00"},
                0,
                "sender: +10987654321\ntime: 2008-02-23T10:34:51+03:00\ntext: \n",
                ""},
        RunCase{"DecodeNoMessage", {"decode", "00"}, 1, "", "error: "},
        RunCase{"EncodeDefaults",
                {"encode", "+79000000001", "Hi"},
                0,
                "07919700000000F011000B919700000000F10000AA02C834-16\n",
                ""},
        RunCase{"EncodeOptions",
                {"encode", "--report", "--smsc", "+7911", "--validity", "255", "89000000001",
                 QStringLiteral("Да")},
                0,
                "0391971131000B919700000000F10008FF0404140430-18\n",
                ""},
        RunCase{"EncodeTooLong", {"encode", "1", QString(153 * 255 + 1, u'A')}, 1, "", "error: "},
        RunCase{"EncodeTextAfterDoubleDash",
                {"encode", "--", "1", "--report"},
                0,
                "07919700000000F011000191F10000AA08AD96BC0C7FCBE9-16\n",
                ""},
        RunCase{"Help", {"--help"}, 0, PduTool::usage(), ""},
        RunCase{"Nothing", {}, 2, "", "quorvel-pdu: "},
        RunCase{"UnknownCommand", {"show", Hi}, 2, "", "quorvel-pdu: "},
        RunCase{"DecodeWithoutPdu", {"decode"}, 2, "", "quorvel-pdu: "},
        RunCase{"EncodeWithoutText", {"encode", "1"}, 2, "", "quorvel-pdu: "},
        RunCase{"EncodeExtraArgument", {"encode", "1", "Hi", "more"}, 2, "", "quorvel-pdu: "},
        RunCase{"UnknownOption", {"encode", "--fast", "1", "Hi"}, 2, "", "quorvel-pdu: "},
        RunCase{
            "ValidityNotANumber", {"encode", "--validity", "x", "1", "Hi"}, 2, "", "quorvel-pdu: "},
        RunCase{"OptionWithoutValue", {"encode", "1", "Hi", "--smsc"}, 2, "", "quorvel-pdu: "},
        RunCase{"Version", {"--version"}, 0, "quorvel-pdu " QUORVEL_VERSION "\n", ""},
        RunCase{"ValidityAboveRange",
                {"encode", "--validity", "999", "1", "Hi"},
                2,
                "",
                "quorvel-pdu: --validity takes a whole number from 0 to 255, not 999\n"},
        RunCase{"ValidityBelowRange",
                {"encode", "--validity", "-1", "1", "Hi"},
                2,
                "",
                "quorvel-pdu: --validity takes a whole number from 0 to 255, not -1\n"},
        RunCase{"ValidityEdges",
                {"encode", "--validity", "255", "1", "Hi"},
                0,
                "07919700000000F011000191F10000FF02C834-11\n",
                ""},
        RunCase{"DestinationNotANumber",
                {"encode", "abc", "Hi"},
                2,
                "",
                "quorvel-pdu: NUMBER is an optional + and 1 to 20 digits"},
        RunCase{"DestinationTooLong",
                {"encode", QString(21, u'1'), "Hi"},
                2,
                "",
                "quorvel-pdu: NUMBER"},
        RunCase{
            "DestinationCodingAboveRange", {"encode", "1F256", "Hi"}, 2, "", "quorvel-pdu: NUMBER"},
        RunCase{"SmscNotANumber",
                {"encode", "--smsc", "centre", "1", "Hi"},
                2,
                "",
                "quorvel-pdu: --smsc takes a phone number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tool, LongTextGivesOneLinePerPart) {
    // TEST creates no object of the fixture class, so the folder has to be made here.
    TempProgramFolder folder;
    const PduTool::Outcome outcome =
        PduTool::run({"encode", "--report", "+79000000001", QString(170, u'A')});
    // The output ends in a line break, which would otherwise add an empty third item.
    const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // 170 characters split into 153 and 17. The first octet is 51 for the first part and 71 for
    // the second: bit 20, the report request, is set on the last part alone.
    EXPECT_TRUE(lines[0].startsWith("07919700000000F051"));
    EXPECT_TRUE(lines[1].startsWith("07919700000000F071"));
    // The 6-octet header takes the room of 7 septets, and 7 + 17 = 24 septets fill 21 octets; with
    // the 14 octets before them that makes 35.
    EXPECT_TRUE(lines[1].endsWith("-35"));
}

// The built program: UTF-8 on the way out, exit codes as the process returns them.
TEST(ToolProgram, RunsAsAProcess) {
    QProcess tool;
    tool.start(QStringLiteral(QUORVEL_PDU_EXE),
               {"decode", "07912143658709F1040B910189674523F10008802032014315210C041F04400438"
                          "043204350442"});
    // This is also false when the executable could not be started, so the checks below run only on
    // a finished process.
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()),
              QStringLiteral("sender: +10987654321\ntime: 2008-02-23T10:34:51+03:00\n"
                             "text: Привет\n"));

    // Text that is not hexadecimal counts as a damaged PDU, exit code 1, and not as wrong usage.
    // The same QProcess can be started again because the previous run has been waited for.
    tool.start(QStringLiteral(QUORVEL_PDU_EXE), {"decode", "zz"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(tool.readAllStandardError().startsWith("error: "));

    tool.start(QStringLiteral(QUORVEL_PDU_EXE), {"encode"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 2);
}

} // namespace
