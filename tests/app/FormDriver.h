#pragma once

#include "app/frmMain.h"
#include "intake/PhoneWorker.h"
#include "phone/Pause.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/ScriptedPrompts.h"
#include "tests/common/TempProgramFolder.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

// Runs fn on the next modal dialog once it is shown (the caller then opens it with exec()).
// The watch ends with its owner, so that a dialog that never came cannot catch a later one.
inline void onNextModal(QObject* owner, std::function<void(QDialog*)> fn) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            fn(dialog);
        }
    });
    timer->start(5);
}

template <typename T> T* child(QObject* parent, const QString& name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << qPrintable(name);
    return found;
}

// Runs the window's events until done() holds; false after the time-out, which only catches a
// hang.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 120000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The connection attempt runs on the phone's thread; this waits for its end.
inline bool waitForConnectionCheck(const frmMain& window) {
    return waitFor([&window] { return !window.isConnecting(); });
}

inline const QString AbsentPort = QStringLiteral("no-such-port");

// A main window started in a program folder of its own, its boxes answered by the test.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pause::setScale(0);
        // A device that is never there, whatever serial ports this machine has.
        folder.writeBytes(QStringLiteral("Quorvel.ini"),
                          (QStringLiteral("[Phone]\r\nDevice=") + folder.file(AbsentPort) +
                           QStringLiteral("\r\n"))
                              .toUtf8());
        window = std::make_unique<frmMain>();
        ASSERT_TRUE(window->Load());
        ASSERT_TRUE(waitForConnectionCheck(*window));
        // The start-up failure's box; MainWindow.StartsWithMarkerAndFailedConnectionReported
        // looks at it.
        startupMessages = prompts.messages;
        prompts.messages.clear();
    }
    void TearDown() override {
        watches.reset();
        if (window) {
            window->close();
        }
        window.reset();
        Pause::setScale(1);
    }

    QAction* action(const QString& name) { return child<QAction>(window.get(), name); }
    QLabel* label(const QString& name) { return child<QLabel>(window.get(), name); }
    QLabel* label(const QString& name, int index) {
        return label(name + u'_' + QString::number(index));
    }
    QString text(const QString& name, int index) { return label(name, index)->text(); }

    void writeList(const QString& text) {
        folder.writeBytes(QStringLiteral("List.ini"), text.toUtf8());
    }

    void onNextModal(std::function<void(QDialog*)> fn) {
        ::onNextModal(watches.get(), std::move(fn));
    }

    // Chooses name in the open or delete dialog that the action shows ("" chooses nothing).
    void choose(const QString& actionName, const QString& name) {
        onNextModal([name](QDialog* dialog) {
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstVoting"));
            const auto items = list->findItems(name, Qt::MatchExactly);
            if (!name.isEmpty() && !items.isEmpty()) {
                list->setCurrentItem(items.front());
            }
            QMetaObject::invokeMethod(dialog->findChild<QWidget*>(QStringLiteral("cmdYes")),
                                      "click");
        });
        action(actionName)->trigger();
    }
    void open(const QString& name) { choose(QStringLiteral("itmOpenVoting"), name); }

    // The simulation command: a text typed in, count times.
    void simulate(const QString& message, const QString& count = QStringLiteral("1")) {
        prompts.answer(message);
        prompts.answer(count);
        action(QStringLiteral("simulateMessage"))->trigger();
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::vector<ScriptedPrompts::Shown> startupMessages;
    std::unique_ptr<QObject> watches = std::make_unique<QObject>();
    std::unique_ptr<frmMain> window;
};
