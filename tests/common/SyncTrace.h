#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The order of flushes, phone deletions and HTTP answers of a program run with the sync-trace
// library preloaded (tests/common/sync_trace.cpp).
namespace SyncTrace {

// The environment that loads the library and writes its lines into tracePath.
inline QProcessEnvironment environment(const QString& tracePath) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUORVEL_SYNC_TRACE_LIBRARY));
    env.insert(QStringLiteral("QUORVEL_SYNC_TRACE"), tracePath);
    // Under AddressSanitizer the library comes before its runtime, which is fine here.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    return env;
}

struct Order {
    int events = 0;       // deletions or answers seen
    int withoutFlush = 0; // of them, those with no flush of the journal since the one before
};

// Each event (e.g. "delete", "answer200") must follow a flush of the journal at journalPath
// since the event before it.
inline Order check(const QString& tracePath, const QString& journalPath, const QString& event) {
    Order order;
    QFile file(tracePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return order;
    }
    bool flushed = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line == QStringLiteral("fsync ") + journalPath) {
            flushed = true;
        } else if (line.trimmed() == event) {
            ++order.events;
            order.withoutFlush += flushed ? 0 : 1;
            flushed = false;
        }
    }
    return order;
}

} // namespace SyncTrace
