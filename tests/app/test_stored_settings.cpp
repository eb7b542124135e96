/*
 * Checks how the keys of Quorvel.ini become the typed settings for phones, gateway, web page and
 * store. Each test makes a temporary program folder first, because the readers take no path and
 * find the file through it; the keys are then put there as raw bytes or through Settings::write
 * and read back. Missing keys must give the defaults, and unusable values must fall back or be
 * capped rather than reach the program. Every read is a fresh call, so a later write shows up in
 * the next result.
 */
#include "app/StoredSettings.h"
#include "files/Settings.h"
#include "tests/common/TempProgramFolder.h"

#include <gtest/gtest.h>

namespace {

struct ExchangeCase {
    const char* name;
    QByteArray phoneSection; // the lines of [Phone]
    ExchangeMode exchange;
    int guardDelayMs;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// a dump of the struct's bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(StoredExchange, ReadsTheExchangeAndItsGuardDelay) {
    TempProgramFolder folder;
    // The section is written as raw bytes, so the spaces and odd values of a case reach the parser
    // unchanged.
    folder.writeBytes(QStringLiteral("Quorvel.ini"), "[Phone]\r\n" + GetParam().phoneSection);
    const PhoneSettings settings = StoredSettings::phone();
    EXPECT_EQ(settings.exchange, GetParam().exchange);
    EXPECT_EQ(settings.guardDelayMs, GetParam().guardDelayMs);
}

// Case and surrounding spaces don't matter in the mode, and an unknown word means Fast. The delay
// stays within 0 to 10000 ms: "abc" and -5 give 0, 999999 gives 10000. The case names become part
// of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, StoredExchange,
    ::testing::Values(ExchangeCase{"Defaults", "", ExchangeMode::Fast, 0},
                      ExchangeCase{"Classic", "Exchange=classic\r\nGuardDelay=250\r\n",
                                   ExchangeMode::Classic, 250},
                      ExchangeCase{"AnyCase", "Exchange= Classic \r\n", ExchangeMode::Classic, 0},
                      ExchangeCase{"Fast", "Exchange=fast\r\n", ExchangeMode::Fast, 0},
                      ExchangeCase{"UnknownIsFast", "Exchange=turbo\r\nGuardDelay=abc\r\n",
                                   ExchangeMode::Fast, 0},
                      ExchangeCase{"NegativeDelay", "GuardDelay=-5\r\n", ExchangeMode::Fast, 0},
                      ExchangeCase{"HugeDelayIsCapped", "GuardDelay=999999\r\n", ExchangeMode::Fast,
                                   10000}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither section inherits from the other: the second phone stays Fast although the first is
// classic, and its delay of 100 doesn't reach the first, which keeps 0.
TEST(StoredExchange, EachPhoneHasItsOwnExchange) {
    TempProgramFolder folder;
    folder.writeBytes(QStringLiteral("Quorvel.ini"),
                      "[Phone]\r\nExchange=classic\r\n"
                      "[Phone2]\r\nDevice=/dev/ttyUSB1\r\nGuardDelay=100\r\n");
    const QList<PhoneSettings> phones = StoredSettings::phones();
    ASSERT_EQ(phones.size(), 2);
    EXPECT_EQ(phones[0].exchange, ExchangeMode::Classic);
    EXPECT_EQ(phones[0].guardDelayMs, 0);
    EXPECT_EQ(phones[1].exchange, ExchangeMode::Fast);
    EXPECT_EQ(phones[1].guardDelayMs, 100);
}

TEST(StoredGatewaySettings, OffOnLoopbackWithoutASecretUnlessNamed) {
    TempProgramFolder folder;
    // No ini file has been written yet, so these values come from the defaults alone.
    GatewaySettings defaults = StoredSettings::gateway();
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.address, u"127.0.0.1");
    EXPECT_EQ(defaults.port, 8640);
    EXPECT_TRUE(defaults.secret.isEmpty());
    EXPECT_TRUE(defaults.sendUrl.isEmpty());

    Settings::write(Settings::GatewayEnabled, QStringLiteral("1"));
    Settings::write(Settings::GatewayAddress, QStringLiteral("192.0.2.7"));
    Settings::write(Settings::GatewayPort, QStringLiteral("9000"));
    Settings::write(Settings::GatewaySecret, QStringLiteral("Секрет 1"));
    // The spaces around the URL are dropped on reading, unlike those inside the quoted password
    // below.
    Settings::write(Settings::GatewaySendUrl,
                    QStringLiteral(" http://127.0.0.1:13013/cgi-bin/sendsms "));
    Settings::write(Settings::GatewaySendUser, QStringLiteral("quorvel"));
    Settings::write(Settings::GatewaySendPassword, QStringLiteral("\" пароль \""));
    const GatewaySettings named = StoredSettings::gateway();
    EXPECT_EQ(named.sendUrl, u"http://127.0.0.1:13013/cgi-bin/sendsms");
    EXPECT_EQ(named.sendUser, u"quorvel");
    EXPECT_EQ(named.sendPassword, u" пароль ") << "quotes keep a password's spaces";
    EXPECT_TRUE(named.enabled);
    EXPECT_EQ(named.address, u"192.0.2.7");
    EXPECT_EQ(named.port, 9000);
    EXPECT_EQ(named.secret, u"Секрет 1");

    // A port that is no port falls back to the default rather than to 0 (any port).
    for (const char* port : {"0", "70000", "x", ""}) {
        // The stored port was 9000 before this loop, so getting 8640 also shows that the fallback
        // is the default and not the last good value.
        Settings::write(Settings::GatewayPort, QString::fromLatin1(port));
        EXPECT_EQ(StoredSettings::gateway().port, 8640) << port;
    }
}

// Unlike the gateway, the web page is on by default, so the key is tested by turning it off.
TEST(StoredWebSettings, OnAtLoopbackWithoutATokenUnlessNamed) {
    TempProgramFolder folder;
    const WebSettings defaults = StoredSettings::web();
    EXPECT_TRUE(defaults.enabled);
    EXPECT_EQ(defaults.address, u"127.0.0.1");
    EXPECT_EQ(defaults.port, 8650);
    EXPECT_TRUE(defaults.token.isEmpty());

    Settings::write(Settings::WebEnabled, QStringLiteral("0"));
    Settings::write(Settings::WebAddress, QStringLiteral("0.0.0.0"));
    Settings::write(Settings::WebPort, QStringLiteral("9100"));
    Settings::write(Settings::WebToken, QStringLiteral("зал-2026"));
    const WebSettings named = StoredSettings::web();
    EXPECT_FALSE(named.enabled);
    EXPECT_EQ(named.address, u"0.0.0.0");
    EXPECT_EQ(named.port, 9100);
    EXPECT_EQ(named.token, u"зал-2026");

    // 65536 is one above the highest port and would wrap to 0 if it were cut to 16 bits before the
    // range check.
    for (const char* port : {"0", "65536", "порт", ""}) {
        Settings::write(Settings::WebPort, QString::fromUtf8(port));
        EXPECT_EQ(StoredSettings::web().port, 8650) << port;
    }
}

TEST(StoredStoreSettings, AloneUntilAUrlIsNamed) {
    TempProgramFolder folder;
    const StoreSettings alone = StoredSettings::store();
    EXPECT_FALSE(alone.enabled());
    EXPECT_EQ(alone.role, StoreSettings::Role::Control);
    EXPECT_EQ(alone.warnSeconds, 30);

    // The value has spaces and equals signs of its own and must come back whole.
    Settings::write(Settings::StoreUrl, QStringLiteral("host=db.example sslmode=verify-full"));
    Settings::write(Settings::StoreNode, QStringLiteral("зал-1"));
    Settings::write(Settings::StoreRole, QStringLiteral("intake"));
    Settings::write(Settings::StoreWarnSeconds, QStringLiteral("10"));
    const StoreSettings named = StoredSettings::store();
    EXPECT_TRUE(named.enabled());
    EXPECT_EQ(named.url, u"host=db.example sslmode=verify-full");
    EXPECT_EQ(named.nodeName(), u"зал-1");
    EXPECT_EQ(named.role, StoreSettings::Role::Intake);
    EXPECT_EQ(named.warnSeconds, 10);
    // An empty problem text means the settings are accepted; otherwise the text is printed with
    // the failure.
    EXPECT_TRUE(named.problem().isEmpty()) << named.problem().toStdString();
}

} // namespace
