#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Every test program runs offscreen with a temporary folder of its own, so that markers and
// files of parallel test programs never meet.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/quorvel-test-XXXXXX"));
    if (tmp.isValid()) {
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
