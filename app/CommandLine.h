#pragma once

#include <optional>
#include <QString>
#include <QStringList>

// The program's own command-line options, looked at before the window system is touched, so
// that --help and --version work without a display.
namespace CommandLine {

struct Outcome {
    int exitCode = 0;
    QString out;
    QString err;
};

// Exit status of a usage error.
inline constexpr int UsageError = 2;

// args without the program name. nullopt: start the window; otherwise print and end.
std::optional<Outcome> handle(const QStringList& args);

QString help();

} // namespace CommandLine
