#pragma once

#include "frmMain.h"
#include "Pause.h"
#include "QtPrinters.h"
#include "ScriptedPrompts.h"
#include "TempProgramFolder.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QAction>
#include <QApplication>
#include <QDialog>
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

// A main window started in a program folder of its own, its boxes answered by the test.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pause::setScale(0);
        window = std::make_unique<frmMain>();
        ASSERT_TRUE(window->Load());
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
        action(QStringLiteral("mnuMSG"))->trigger();
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<QObject> watches = std::make_unique<QObject>();
    std::unique_ptr<frmMain> window;
};
