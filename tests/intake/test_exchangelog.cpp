/*
 * Writes pieces of a phone exchange to a log in a temporary folder and compares the bytes on disk
 * with the expected lines. append gives nothing on success and the reason on failure, so nullopt
 * is the good result throughout. The tests go from the form of one line to rotation at a size
 * limit, then to two threads on one path, and end with paths that cannot be written.
 */
#include "intake/ExchangeLog.h"
#include "tests/common/QtPrinters.h"

#include <atomic>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <thread>

namespace {

// A file that cannot be opened reads as empty, so where absence itself matters the test asks
// QFile::exists.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The offset is fixed at 3 * 3600 s, so the lines end their time with +03:00 whatever zone the
// machine is in.
const QDateTime At(QDate(2026, 3, 1), QTime(10, 5, 7, 250), QTimeZone(3 * 3600));

TEST(ExchangeLog, OneLinePerPieceWithTimeDirectionAndEscapedText) {
    QTemporaryDir dir;
    ExchangeLog log(dir.filePath(ExchangeLog::fileName()));
    EXPECT_EQ(log.append(ExchangeLog::Direction::Sent, QStringLiteral("AT+CMGL=4\r"), At),
              std::nullopt);
    EXPECT_EQ(log.append(ExchangeLog::Direction::Received,
                         QStringLiteral("\r\n+CMGL: 1,0,,23\r\nДа\tнет\\\r\nOK\r\n"), At),
              std::nullopt);
    // In the file the escapes are two characters, a backslash and a letter; the bare \n is the
    // real line end. Raw tabs therefore only separate the three columns.
    EXPECT_EQ(bytesOf(log.path()),
              QStringLiteral("2026-03-01T10:05:07.250+03:00\tsent\tAT+CMGL=4\\r\n"
                             "2026-03-01T10:05:07.250+03:00\treceived\t\\r\\n+CMGL: "
                             "1,0,,23\\r\\nДа\\tнет\\\\\\r\\nOK\\r\\n\n")
                  .toUtf8());
}

TEST(ExchangeLog, RotatesAtTheLimitKeepingOneOldFile) {
    QTemporaryDir dir;
    const QByteArray one =
        ExchangeLog::line(ExchangeLog::Direction::Received, QStringLiteral("OK"), At);
    // Room for three lines, not four.
    ExchangeLog log(dir.filePath(ExchangeLog::fileName()), 3 * one.size() + 1);
    const QString old = log.path() + ExchangeLog::oldSuffix();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(log.append(ExchangeLog::Direction::Received, QStringLiteral("OK"), At),
                  std::nullopt);
    }
    EXPECT_EQ(bytesOf(log.path()), one.repeated(3));
    EXPECT_FALSE(QFile::exists(old));

    // A line here is 42 bytes and the limit 127: three lines take 126, a fourth would need 168, so
    // the full file becomes the old one.
    ASSERT_EQ(log.append(ExchangeLog::Direction::Received, QStringLiteral("OK"), At), std::nullopt);
    EXPECT_EQ(bytesOf(old), one.repeated(3));
    EXPECT_EQ(bytesOf(log.path()), one);

    // The next rotation replaces the old file: never more than one.
    for (int i = 0; i < 3; ++i) {
        // Sent lines are 38 bytes: 42 + 38 + 38 = 118 still fits, the third would make 156 and
        // rotates. The old file thus starts with the OK line and ends with an AT line.
        ASSERT_EQ(log.append(ExchangeLog::Direction::Sent, QStringLiteral("AT"), At), std::nullopt);
    }
    EXPECT_TRUE(bytesOf(old).startsWith(one));
    EXPECT_TRUE(bytesOf(old).endsWith(
        ExchangeLog::line(ExchangeLog::Direction::Sent, QStringLiteral("AT"), At)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// Every phone's worker appends to the same log.txt: a rotation by one must never make the
// other's append fail or cut a line.
TEST(ExchangeLog, WorkersAppendingAtOnceRotateWithoutLosingAWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(ExchangeLog::fileName());
    const QByteArray one =
        ExchangeLog::line(ExchangeLog::Direction::Received, QStringLiteral("+CSQ: 20,99"), At);
    constexpr int Appends = 10000;
    std::atomic<int> failures = 0;
    const auto work = [&] {
        // Each thread has its own log object, so the two share just the path.
        ExchangeLog log(path, 50 * one.size());
        for (int i = 0; i < Appends; ++i) {
            if (log.append(ExchangeLog::Direction::Received, QStringLiteral("+CSQ: 20,99"), At)) {
                ++failures;
            }
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
    for (const QString& file : {path, path + ExchangeLog::oldSuffix()}) {
        const QByteArray bytes = bytesOf(file);
        // Rotation drops earlier lines, so the total cannot be checked, only that what remains is
        // whole lines.
        EXPECT_EQ(bytes.size() % one.size(), 0) << file.toStdString();
        EXPECT_EQ(bytes, one.repeated(bytes.size() / one.size())) << file.toStdString();
    }
}

TEST(ExchangeLog, AFailedWriteComesBackAsItsReason) {
    QTemporaryDir dir;
    // The log's name taken by a folder; and a log in a folder that does not exist.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(ExchangeLog::fileName())));
    for (const QString& path :
         {dir.filePath(ExchangeLog::fileName()), dir.filePath(QStringLiteral("gone/log.txt"))}) {
        ExchangeLog log(path);
        const auto failure = log.append(ExchangeLog::Direction::Sent, QStringLiteral("AT"), At);
        ASSERT_TRUE(failure.has_value()) << qPrintable(path);
        EXPECT_TRUE(failure->startsWith(path + QStringLiteral(": "))) << qPrintable(*failure);
    }
}

} // namespace
