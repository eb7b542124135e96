/*
 * Words a StoreStatus as one line: first the lines waiting or the lack of a connection, then the
 * cause in brackets, and nothing at all when neither applies.
 */
#include "store/StoreStatus.h"

QString StoreStatus::englishLine(int warnSeconds) const {
    QString cause;
    switch (problem) {
    case Problem::None:
        break;
    case Problem::Settings:
        cause = detail;
        break;
    case Problem::Unreachable:
        cause = QStringLiteral("the database cannot be reached: ") + detail;
        break;
    case Problem::Password:
        cause = QStringLiteral("the database refused the password (see the password file, "
                               "~/.pgpass or PGPASSFILE): ") +
                detail;
        break;
    case Problem::NewerSchema:
        cause = QStringLiteral("the database's schema is version %1, newer than this program "
                               "knows: nothing is written to it")
                    .arg(newerVersion);
        break;
    case Problem::ForeignJournal:
        cause = detail;
        break;
    case Problem::Failed:
        cause = QStringLiteral("the database refused a statement: ") + detail;
        break;
    }
    QString line;
    // Waiting lines take precedence over "not connected"; the cause is added either way. With 100
    // journal lines, 88 shipped, 40 s stalled and warnSeconds 30, the line reads "store: shared
    // count behind by 12 lines, nothing shipped for 40 s".
    if (behind() > 0) {
        line = QStringLiteral("store: shared count behind by %1 lines").arg(behind());
        if (secondsStalled >= warnSeconds) {
            line += QStringLiteral(", nothing shipped for %1 s").arg(secondsStalled);
        }
    } else if (!cause.isEmpty()) {
        line = QStringLiteral("store: not connected");
    }
    if (!cause.isEmpty()) {
        line += QStringLiteral(" (") + cause + u')';
    }
    return line;
}
