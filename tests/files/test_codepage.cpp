#include "files/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, CyrillicRoundTripsThroughWindows1251) {
    const QString text = QStringLiteral("Голосование Ёё №5 «да»");
    const QByteArray bytes = CodePage::toAnsi(text);
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC3); // Г
    EXPECT_EQ(CodePage::fromAnsi(bytes), text);
}

TEST(CodePage, EveryByteRoundTrips) {
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(CodePage::ansiCode(CodePage::fromAnsiCode(code)), code) << code;
    }
}

TEST(CodePage, UnmappableCharacterBecomesQuestionMark) {
    EXPECT_EQ(CodePage::ansiCode(QChar(0x4E2D)), 63);
}

TEST(CodePage, DetectsUtf8AndWindows1251) {
    using E = CodePage::FileEncoding;
    EXPECT_EQ(CodePage::detectEncoding(QStringLiteral("Да").toUtf8()), E::Utf8);
    EXPECT_EQ(CodePage::detectEncoding("\xEF\xBB\xBF[A]"), E::Utf8WithBom);
    EXPECT_EQ(CodePage::detectEncoding(CodePage::toAnsi(QStringLiteral("Да"))), E::Ansi);
    EXPECT_EQ(CodePage::detectEncoding("plain"), E::Ansi);
}

// «А»» and «Б»» in Windows-1251 are C0 BB and C1 BB: shaped like two-byte UTF-8, but C0 and C1
// only ever lead an overlong form, which UTF-8 forbids.
TEST(CodePage, OverlongLeadBytesAreWindows1251) {
    for (const QString& text : {QStringLiteral("А»"), QStringLiteral("Б»")}) {
        const QByteArray bytes = CodePage::toAnsi(text);
        ASSERT_EQ(bytes.size(), 2);
        EXPECT_EQ(CodePage::detectEncoding(bytes), CodePage::FileEncoding::Ansi);
        EXPECT_EQ(CodePage::decode(bytes, CodePage::detectEncoding(bytes)), text);
    }
}
