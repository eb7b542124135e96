#pragma once

#include <vector>

class QEventLoop;

// Fixed pauses that do not freeze the window: each one runs a local event loop for its time.
namespace Pause {

// Lets its owner end its pauses from outside, at once (the window closing during a phone
// dialogue). Once raised, every pause given to it returns at once until it is cleared.
class Interrupt {
public:
    void raise();
    void clear() { m_raised = false; }
    bool raised() const { return m_raised; }

private:
    friend bool wait(int ms, Interrupt& interrupt);
    bool m_raised = false;
    std::vector<QEventLoop*> m_loops;
};

// Waits ms milliseconds (times the scale) while the window keeps processing its events.
void wait(int ms);
// The same, ended early when interrupt is raised; false when it was.
bool wait(int ms, Interrupt& interrupt);
// Lets pending events run once.
void processEvents();

// Fast tests shorten every fixed pause through this one seam; 1.0 is the real timing.
void setScale(double factor);
double scale();

} // namespace Pause
