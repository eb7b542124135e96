#include "phone/Pause.h"
#include "tests/common/QtPrinters.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <thread>

namespace {

TEST(Pause, IsNeverShorterThanAsked) {
    QElapsedTimer clock;
    clock.start();
    Pause::wait(60);
    EXPECT_GE(clock.elapsed(), 60);
    Pause::Interrupt interrupt;
    clock.restart();
    EXPECT_TRUE(Pause::wait(60, interrupt));
    EXPECT_GE(clock.elapsed(), 60);
}

// Were the interrupt not to end the pause, this test would hang for an hour and fail by
// the test time-out.
TEST(Pause, AnInterruptFromAnotherThreadEndsThePauseAtOnce) {
    Pause::Interrupt interrupt;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        interrupt.raise();
    });
    EXPECT_FALSE(Pause::wait(3600 * 1000, interrupt));
    other.join();
    EXPECT_TRUE(interrupt.raised());
    // Raised, it ends every later pause before it starts, until cleared.
    EXPECT_FALSE(Pause::wait(3600 * 1000, interrupt));
    interrupt.clear();
    EXPECT_TRUE(Pause::wait(1, interrupt));
}

TEST(Pause, AnInterruptEndsOnlyItsOwnPauses) {
    Pause::Interrupt mine;
    Pause::Interrupt other;
    other.raise();
    EXPECT_TRUE(Pause::wait(30, mine));
    EXPECT_FALSE(Pause::wait(30, other));
}

TEST(Pause, TheScaleShortensEveryPause) {
    Pause::setScale(0.0);
    Pause::Interrupt interrupt;
    Pause::wait(3600 * 1000);
    EXPECT_TRUE(Pause::wait(3600 * 1000, interrupt));
    Pause::setScale(1.0);
}

} // namespace
