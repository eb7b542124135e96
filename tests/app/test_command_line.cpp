/*
 * Checks how the program answers its command-line options, first by calling CommandLine::handle()
 * with lists of arguments, then by running the built program. An outcome without a value means
 * that the window starts; otherwise it carries the exit code and the texts for standard output and
 * standard error.
 */
#include "app/CommandLine.h"
#include "app/VersionInfo.h"
#include "tests/common/QtPrinters.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>

namespace {

TEST(CommandLine, HelpVersionAndUsageErrors) {
    struct Case {
        // The arguments without the program's name, so an empty list is a plain start.
        QStringList args;
        std::optional<int> exitCode; // nullopt: the window starts
        QString outStart;
        QString errStart;
    } cases[] = {
        {{}, std::nullopt, {}, {}},
        {{"--help"}, 0, QStringLiteral("Использование: quorvel [ПАРАМЕТР]\n"), {}},
        {{"-h"}, 0, QStringLiteral("Использование: quorvel"), {}},
        {{"--version"}, 0, QStringLiteral("quorvel ") + VersionInfo::Version + u'\n', {}},
        {{"-v"}, 0, QStringLiteral("quorvel ") + VersionInfo::Version + u'\n', {}},
        // The toolkit's own options go on to it.
        {{"-platform", "offscreen"}, std::nullopt, {}, {}},
        {{"--style=Fusion", "-reverse"}, std::nullopt, {}, {}},
        {{"--bogus"},
         2,
         {},
         QStringLiteral("quorvel: неизвестный параметр --bogus\nИспользование:")},
        {{"file.ini"}, 2, {}, QStringLiteral("quorvel: лишний аргумент «file.ini»\n")},
    };
    for (const Case& c : cases) {
        const auto outcome = CommandLine::handle(c.args);
        // Has to be fatal: past this line both optionals are either set or empty together, and the
        // code below dereferences them.
        ASSERT_EQ(outcome.has_value(), c.exitCode.has_value()) << qPrintable(c.args.join(u' '));
        if (!outcome) {
            continue;
        }
        EXPECT_EQ(outcome->exitCode, *c.exitCode) << qPrintable(c.args.join(u' '));
        EXPECT_TRUE(outcome->out.startsWith(c.outStart)) << qPrintable(outcome->out);
        EXPECT_TRUE(outcome->err.startsWith(c.errStart)) << qPrintable(outcome->err);
        // Every text starts with an empty one, so the comparison above cannot notice unexpected
        // output. This one does: a usage error, for example, must leave standard output empty.
        EXPECT_EQ(outcome->out.isEmpty(), c.outStart.isEmpty());
    }
}

// The built program prints and ends without a display and without a window.
TEST(CommandLine, ProgramPrintsWithoutADisplay) {
    for (const char* option : {"--version", "--help"}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(QString::fromLatin1(variable));
        }
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUORVEL_EXECUTABLE), {QString::fromLatin1(option)});
        // The limit of 10 seconds ends the test if the program opens a window and keeps running
        // instead of printing.
        ASSERT_TRUE(program.waitForFinished(10000)) << option;
        EXPECT_EQ(program.exitCode(), 0) << option;
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        // The help names the settings file by its full path, beside the executable, so the
        // expected text is built from the executable's own folder.
        const QString exeFolder = QFileInfo(QStringLiteral(QUORVEL_EXECUTABLE)).absolutePath();
        EXPECT_TRUE(
            QString::fromLatin1(option) == u"--version"
                ? out == QStringLiteral("quorvel ") + VersionInfo::Version + u'\n'
                : out.startsWith(QStringLiteral("Использование: quorvel")) &&
                      out.contains(QStringLiteral("Настройки: %1/Quorvel.ini\n").arg(exeFolder)))
            << qPrintable(out);
    }
}

} // namespace
