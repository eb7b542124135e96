#include "files/LineText.h"

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QTimeZone>

TEST(LineText, EscapesWhatWouldBreakALine) {
    EXPECT_EQ(LineText::escaped(QStringLiteral("a\\b\tc\rd\ne")),
              QStringLiteral("a\\\\b\\tc\\rd\\ne"));
    EXPECT_EQ(LineText::escaped(QStringLiteral("Да, «нет»")), QStringLiteral("Да, «нет»"));
}

TEST(LineText, TimeCarriesItsOffset) {
    const QDate day(2024, 3, 1);
    const QTime time(23, 59, 0);
    EXPECT_EQ(LineText::isoWithOffset(QDateTime(day, time, QTimeZone(-(5 * 3600 + 1800)))),
              QStringLiteral("2024-03-01T23:59:00-05:30"));
    EXPECT_EQ(LineText::isoWithOffset(QDateTime(day, time, Qt::UTC)),
              QStringLiteral("2024-03-01T23:59:00+00:00"));
    // Local time, which Qt writes without its offset, reads back as the same instant.
    const QDateTime local = QDateTime(QDate::currentDate(), QTime(12, 0, 0));
    const QString text = LineText::isoWithOffset(local);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$")).match(text).hasMatch())
        << text.toStdString();
    EXPECT_EQ(QDateTime::fromString(text, Qt::ISODate).toUTC(), local.toUTC());
}

TEST(LineText, InvalidTimeIsEmptyAndHalfHoursShow) {
    EXPECT_EQ(LineText::isoWithOffset(QDateTime(QDate(2008, 2, 23), QTime(10, 35),
                                                Qt::OffsetFromUTC, -(9 * 3600 + 30 * 60))),
              "2008-02-23T10:35:00-09:30");
    EXPECT_EQ(LineText::isoWithOffset(QDateTime()), "");
}
