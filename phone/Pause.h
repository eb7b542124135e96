#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// Fixed pauses of a phone dialogue. They run on the phone's worker thread and block it for
// their time; another thread can end them at once through an Interrupt.
namespace Pause {

// Lets another thread end the pauses of a dialogue at once (the window closing during a
// poll). Once raised, every pause given to it returns at once until it is cleared.
class Interrupt {
public:
    void raise();
    void clear() { m_raised = false; }
    bool raised() const { return m_raised; }

private:
    friend bool wait(int ms, Interrupt& interrupt);
    std::atomic<bool> m_raised{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// Waits ms milliseconds (times the scale).
void wait(int ms);
// The same, ended early when interrupt is raised; false when it was.
bool wait(int ms, Interrupt& interrupt);

// Fast tests shorten every fixed pause through this one seam; 1.0 is the real timing.
void setScale(double factor);
double scale();

} // namespace Pause
