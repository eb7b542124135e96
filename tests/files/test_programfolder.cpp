#include "files/ProgramFolder.h"
#include "tests/common/QtPrinters.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

QString userFolder(const char* variable) {
    return qEnvironmentVariable(variable) + QStringLiteral("/Quorvel");
}

TEST(ProgramFolders, PortableCopyKeepsEverythingBesideItself) {
    QTemporaryDir exe;
    const ProgramFolder::Folders folders = ProgramFolder::foldersFor(exe.path());
    EXPECT_FALSE(folders.installed);
    EXPECT_EQ(folders.config, exe.path());
    EXPECT_EQ(folders.data, exe.path());
}

TEST(ProgramFolders, InstalledCopyUsesTheUserConfigAndDataFolders) {
    // The layout an installation leaves: bin/quorvel beside share/applications/quorvel.desktop,
    // writable or not (root may write anywhere).
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("share/applications"))));
    QFile entry(prefix.filePath(QStringLiteral("share/applications/quorvel.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.close();
    const ProgramFolder::Folders folders =
        ProgramFolder::foldersFor(prefix.filePath(QStringLiteral("bin")));
    EXPECT_TRUE(folders.installed);
    EXPECT_EQ(folders.config, userFolder("XDG_CONFIG_HOME"));
    EXPECT_EQ(folders.data, userFolder("XDG_DATA_HOME"));

    // A bin folder without the desktop entry is a portable copy's.
    EXPECT_FALSE(ProgramFolder::foldersFor(prefix.filePath(QStringLiteral("share"))).installed);
}

TEST(ProgramFolders, ReadOnlyFolderCountsAsInstalled) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    QTemporaryDir exe;
    ASSERT_TRUE(QFile::setPermissions(exe.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const ProgramFolder::Folders folders = ProgramFolder::foldersFor(exe.path());
    QFile::setPermissions(exe.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(folders.installed);
    EXPECT_EQ(folders.config, userFolder("XDG_CONFIG_HOME"));
}

} // namespace
