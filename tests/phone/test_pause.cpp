#include "Pause.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTimer>

namespace {

TEST(Pause, IsNeverShorterThanAsked) {
    QElapsedTimer clock;
    clock.start();
    Pause::wait(60);
    EXPECT_GE(clock.elapsed(), 60);
}

TEST(Pause, RunsTheEventsWhileItWaits) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    Pause::wait(20);
    EXPECT_TRUE(ran);
}

// Were the interrupt not to end the pause, this test would hang for an hour and fail by
// the test time-out.
TEST(Pause, AnInterruptEndsThePauseAtOnce) {
    Pause::Interrupt interrupt;
    QTimer::singleShot(0, [&] { interrupt.raise(); });
    EXPECT_FALSE(Pause::wait(3600 * 1000, interrupt));
    EXPECT_TRUE(interrupt.raised());
    // Raised, it ends every later pause before it starts, until cleared.
    EXPECT_FALSE(Pause::wait(3600 * 1000, interrupt));
    interrupt.clear();
    EXPECT_TRUE(Pause::wait(1, interrupt));
}

TEST(Pause, AnInterruptEndsOnlyItsOwnPauses) {
    Pause::Interrupt mine;
    Pause::Interrupt other;
    bool otherEnded = false;
    QTimer::singleShot(0, [&] {
        other.raise();
        otherEnded = true;
    });
    EXPECT_TRUE(Pause::wait(30, mine));
    EXPECT_TRUE(otherEnded);
}

TEST(Pause, TheScaleShortensEveryPause) {
    Pause::setScale(0.0);
    Pause::Interrupt interrupt;
    Pause::wait(3600 * 1000);
    EXPECT_TRUE(Pause::wait(3600 * 1000, interrupt));
    Pause::setScale(1.0);
}

} // namespace
