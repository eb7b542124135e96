#pragma once

#include "journal/ReceivedJournal.h"
#include "tests/store/PgCluster.h"

#include <functional>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

// What the tests of the shared store share: a message as a gateway hands it over, waiting for a
// condition, the journal's lines as they are in the file.
namespace StoreTestKit {

inline TakenMessage gatewayMessage(const QString& id, const QString& text,
                                   const QString& voting = QStringLiteral("Show"),
                                   const QString& sender = QString()) {
    TakenMessage m;
    m.takenAt = QDateTime::currentDateTime();
    m.votingName = voting;
    m.source = TakenMessage::Source::Gateway;
    m.origin = QStringLiteral("fake");
    m.identity = id;
    m.sender = sender.isEmpty() ? QStringLiteral("+7900") + id : sender;
    m.serviceCentreTime = m.takenAt;
    m.text = text;
    return m;
}

inline QList<JournalRecord> gatewayRecords(int from, int count, const QString& text,
                                           const QString& voting = QStringLiteral("Show")) {
    QList<JournalRecord> records;
    for (int k = from; k < from + count; ++k) {
        records.append({JournalRecord::Type::Message,
                        gatewayMessage(QStringLiteral("id-%1").arg(k), text, voting)});
    }
    return records;
}

// Polls (letting queued calls of this thread run) until the condition holds or ms pass.
inline bool waitFor(const std::function<bool()>& condition, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

inline QList<QByteArray> fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

} // namespace StoreTestKit

// Starts a cluster for the test, or skips it where PostgreSQL is not installed.
#define QUORVEL_START_CLUSTER(cluster)                                                             \
    do {                                                                                           \
        if (const QString why = PgCluster::missing(); !why.isEmpty()) {                            \
            GTEST_SKIP() << why.toStdString();                                                     \
        }                                                                                          \
        ASSERT_TRUE((cluster).start()) << (cluster).error().toStdString();                         \
    } while (false)
