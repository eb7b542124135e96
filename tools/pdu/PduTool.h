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

QString usage();

} // namespace PduTool
