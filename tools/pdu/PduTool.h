#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The command-line tool quorvel-pdu, apart from its process: arguments in, output and exit code
// out.
namespace PduTool {

struct Outcome {
    int exitCode = 0;
    QString out; // standard output, UTF-8 when written
    QString err; // standard error
};

// `args` without the program name.
Outcome run(const QStringList& args);

// Backslash, TAB, CR and LF as \\ \t \r \n, so that a value stays on its line.
QString escape(const QString& text);
// ISO 8601 with the offset written out (+00:00, never Z); "" for an invalid time.
QString isoTime(const QDateTime& time);

QString usage();

} // namespace PduTool
