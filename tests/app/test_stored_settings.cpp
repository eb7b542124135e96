#include "Settings.h"
#include "StoredSettings.h"
#include "TempProgramFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(StoredGatewaySettings, OffOnLoopbackWithoutASecretUnlessNamed) {
    TempProgramFolder folder;
    GatewaySettings defaults = StoredSettings::gateway();
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.address, u"127.0.0.1");
    EXPECT_EQ(defaults.port, 8640);
    EXPECT_TRUE(defaults.secret.isEmpty());

    Settings::write(Settings::GatewayEnabled, QStringLiteral("1"));
    Settings::write(Settings::GatewayAddress, QStringLiteral("192.0.2.7"));
    Settings::write(Settings::GatewayPort, QStringLiteral("9000"));
    Settings::write(Settings::GatewaySecret, QStringLiteral("Секрет 1"));
    const GatewaySettings named = StoredSettings::gateway();
    EXPECT_TRUE(named.enabled);
    EXPECT_EQ(named.address, u"192.0.2.7");
    EXPECT_EQ(named.port, 9000);
    EXPECT_EQ(named.secret, u"Секрет 1");

    // A port that is no port falls back to the default rather than to 0 (any port).
    for (const char* port : {"0", "70000", "x", ""}) {
        Settings::write(Settings::GatewayPort, QString::fromLatin1(port));
        EXPECT_EQ(StoredSettings::gateway().port, 8640) << port;
    }
}

} // namespace
