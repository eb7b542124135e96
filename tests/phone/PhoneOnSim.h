#pragma once

#include "phone/MobilePhone.h"
#include "phone/Pause.h"
#include "tests/common/QtPrinters.h"
#include "tests/common/ScriptedPrompts.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

// A MobilePhone on the simulated phone's pseudo-terminal, in a program folder of its own, in
// the classic exchange with its 1000 ms command pauses shortened.
class PhoneOnSim : public ::testing::Test {
protected:
    void SetUp() override {
        Pause::setScale(0.01);
        phone.setExchange(ExchangeMode::Classic);
        ASSERT_TRUE(sim.isRunning());
        phone.setDevice(sim.device());
        phone.setPortNumber(QStringLiteral("1"));
        phone.setPortSpeed(QStringLiteral("19200"));
        ASSERT_TRUE(phone.PortOpen());
    }
    void TearDown() override {
        phone.ClosePort();
        Pause::setScale(1.0);
    }

    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SimulatedPhone sim;
    MobilePhone phone;
};

// An SMS-DELIVER from +79001234567 with the 7-bit text "Yes", its service-centre block in
// front; n varies the last digit of the sender, so that listings tell messages apart.
inline QString deliverPdu(int n = 7) {
    return QStringLiteral("07919700000000F0040B91970021436%1F700004210512143002103D9F21C")
        .arg(n % 10);
}

// A second thread beside the test's own, as the window's thread stands beside a phone's worker;
// joined at the latest when it goes.
class OtherThread {
public:
    explicit OtherThread(std::function<void()> fn) : m_thread(std::move(fn)) {}
    ~OtherThread() { join(); }
    void join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::thread m_thread;
};

// Polls until done() holds (a hang is caught by the test time-out).
inline void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
