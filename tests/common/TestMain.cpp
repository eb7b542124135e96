#include <cstdlib>
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Every test program runs offscreen with a temporary folder of its own, so that markers and
// files of parallel test programs never meet.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/quorvel-test-XXXXXX"));
    if (tmp.isValid()) {
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        // The user's own folders of a desktop session are never touched.
        for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const QString folder = tmp.path() + u'/' + QString::fromLatin1(variable).toLower();
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
            qputenv(variable, folder.toLocal8Bit());
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
