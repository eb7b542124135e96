#pragma once

// quorvel-verify run as an auditor runs it, for the tests of the signed record. The test target
// defines QUORVEL_VERIFY as the tool's path.
#include <QProcess>
#include <QString>
#include <QStringList>

struct VerifyRun {
    int exitCode = -1; // -1: it did not end by itself (a crash, or still running after a minute)
    QString out;
    QString err;
};

inline VerifyRun verify(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(QUORVEL_VERIFY), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
