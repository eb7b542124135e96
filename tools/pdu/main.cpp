/*
 * Passes the arguments to PduTool::run, writes both texts as UTF-8, by length rather than up to a
 * zero byte, and returns its exit code.
 */
#include "tools/pdu/PduTool.h"

#include <cstdio>
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const PduTool::Outcome outcome = PduTool::run(app.arguments().mid(1));
    const QByteArray out = outcome.out.toUtf8();
    const QByteArray err = outcome.err.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    return outcome.exitCode;
}
